#include "portstatelabel.h"

PortStateLabel::PortStateLabel(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("portState"));
    // A long reason must not widen the window: the label gives way and the
    // tool tip keeps the whole text.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setState(PortState());
}

void PortStateLabel::setState(const PortState &state)
{
    m_state = state;
    const QString text = PortStateText(state);
    setText(text);
    if (state.open && !state.sharedWith.isEmpty())
        setToolTip(text
                   + QStringLiteral("\nThe device is also open in %1: what it receives is split between the "
                                    "programs, so the input pane may miss bytes that arrived.")
                         .arg(state.sharedWith));
    else
        setToolTip(state.problem.isEmpty() ? text : state.problem);
}
