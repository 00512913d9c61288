#include "portstatelabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

PortStateLabel::PortStateLabel(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("portState"));
    // A long reason must not widen the window: the label gives way and the
    // tool tip keeps the whole text.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The status bar draws a passing message right up to this label's edge,
    // clipped there: a clear gap on each side keeps the message's last word
    // and the red notes beside it from reading as part of the port's state.
    const int gap = fontMetrics().horizontalAdvance(QStringLiteral("MM"));
    setContentsMargins(gap, 0, gap / 2, 0);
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
        setToolTip(state.problem.isNull() ? text : state.problem.text());
}

QString PortStateLabel::fitted(const PortState &state, const QFontMetrics &metrics, int width)
{
    const QString text = PortStateText(state);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const qsizetype at = state.device.isEmpty() ? -1 : text.indexOf(state.device);
    if (at >= 0) {
        const QString before = text.left(at);
        const QString after = text.mid(at + state.device.size());
        const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        // A by-id name is told apart by its maker at the start and its serial
        // number and interface at the end: the middle is what may go.
        if (room >= metrics.horizontalAdvance(QStringLiteral("/dev…0")))
            return before + metrics.elidedText(state.device, Qt::ElideMiddle, room) + after;
        // Too narrow for any of the path: the port, the mode and the time
        // still say more than its first letters would.
        const QString gone = QStringLiteral("…");
        if (room >= metrics.horizontalAdvance(gone))
            return before + gone + after;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QString PortStateLabel::shownText() const
{
    return fitted(m_state, fontMetrics(), contentsRect().width());
}

void PortStateLabel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}
