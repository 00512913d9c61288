/*
 * Keeps, per terminal window, a callback that takes bytes as a macro, and builds the context menu
 * of the timeline's rows, which offers "Keep as Macro..." only when the timeline window's parent
 * widget has such a callback. The callbacks sit in one static hash keyed by the terminal object,
 * and each entry is removed when its terminal is destroyed. showAt and keepSelectionAsMacro each
 * look the keeper up afresh, so a keeper set or dropped after this menu was built is still taken
 * into account.
 */
#include "timelinerowmenu.h"

#include "timelinebookmarks.h"

#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QTableView>

namespace {
// Who keeps bytes as a macro, per terminal window.
QHash<const QObject *, TimelineRowMenu::KeepBytes> &macroKeepers()
{
    static QHash<const QObject *, TimelineRowMenu::KeepBytes> keepers;
    return keepers;
}
} // namespace

void TimelineRowMenu::setKeepAsMacro(QWidget *terminal, KeepBytes keep)
{
    // Connects to destroyed only on a terminal's first registration, so repeated calls do not pile
    // up handlers; the insert below replaces any earlier keeper.
    if (!macroKeepers().contains(terminal))
        QObject::connect(terminal, &QObject::destroyed, [terminal] { macroKeepers().remove(terminal); });
    macroKeepers().insert(terminal, std::move(keep));
}

TimelineRowMenu::TimelineRowMenu(QWidget *window, QTableView *view, TimelineBookmarks *bookmarks,
                                 SelectedBytes selected, QLabel *status)
    : QObject(window)
    , m_window(window)
    , m_view(view)
    , m_bookmarks(bookmarks)
    , m_selected(std::move(selected))
    , m_status(status)
{
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &TimelineRowMenu::showAt);
}

void TimelineRowMenu::showAt(const QPoint &at)
{
    QMenu menu(m_window);
    if (macroKeepers().contains(m_window->parentWidget())) {
        QAction *keep
            = menu.addAction(QStringLiteral("Keep as Macro..."), this, &TimelineRowMenu::keepSelectionAsMacro);
        keep->setObjectName(QStringLiteral("keepAsMacro"));
        const QList<QByteArray> rows = m_selected();
        // Enabled only if at least one selected row has bytes: a selection made only of line-event
        // rows, whose bytes are all empty, leaves the action greyed out.
        keep->setEnabled(std::any_of(rows.begin(), rows.end(), [](const QByteArray &b) { return !b.isEmpty(); }));
        menu.addSeparator();
    }
    m_bookmarks->addTo(menu);
    menu.exec(m_view->viewport()->mapToGlobal(at));
}

bool TimelineRowMenu::keepSelectionAsMacro()
{
    // Looked up again here because this method is public and can be called without the menu having
    // checked for a keeper.
    const auto keeper = macroKeepers().constFind(m_window->parentWidget());
    if (keeper == macroKeepers().cend())
        return false;
    // Line-event rows hold no bytes and add nothing.
    const QByteArray bytes = m_selected().join();
    if (bytes.isEmpty()) {
        m_status->setText(QStringLiteral("No bytes selected"));
        return false;
    }
    (*keeper)(bytes);
    return true;
}
