/*
 * Connects the timeline table to the bookmarks kept by the current source. The constructor's
 * actions and shortcuts call editAt, removeAt and goTo on the table's current row, and the
 * bookmark list, made on the first showList, calls goToEvent and editOf. Bookmarks are keyed by a
 * row's first event, and rows are found again through the model's rowOfEvent. A bookmark whose row
 * is not shown is passed over or reported in the status line.
 */
#include "timelinebookmarks.h"

#include "bookmarklist.h"
#include "eventsource.h"
#include "timelinemodel.h"

#include <QAction>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>

#include <climits>

TimelineBookmarks::TimelineBookmarks(QWidget *window, TimelineModel *model, QTableView *view, QPushButton *listButton,
                                     QLabel *status, GoToRow goToRow)
    : QObject(window)
    , m_window(window)
    , m_model(model)
    , m_view(view)
    , m_status(status)
    , m_goToRow(std::move(goToRow))
{
    m_edit = new QAction(QStringLiteral("Bookmark..."), window);
    m_edit->setObjectName(QStringLiteral("bookmarkRow"));
    m_edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    // Ctrl+B is a widget shortcut of the table it is added to, so it fires only while the table
    // has focus.
    m_edit->setShortcutContext(Qt::WidgetShortcut);
    m_view->addAction(m_edit);
    connect(m_edit, &QAction::triggered, this, [this] { editAt(m_view->currentIndex().row()); });
    m_remove = new QAction(QStringLiteral("Remove Bookmark"), window);
    m_remove->setObjectName(QStringLiteral("removeBookmark"));
    connect(m_remove, &QAction::triggered, this, [this] { removeAt(m_view->currentIndex().row()); });
    connect(listButton, &QPushButton::clicked, this, &TimelineBookmarks::showList);
    // QShortcut's default context is the window, so F2 and Shift+F2 work wherever focus is in it.
    connect(new QShortcut(QKeySequence(Qt::Key_F2), window), &QShortcut::activated, this, [this] { goTo(+1); });
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F2), window), &QShortcut::activated, this,
            [this] { goTo(-1); });
}

void TimelineBookmarks::setSource(EventSource *source)
{
    m_source = source;
    if (m_list)
        m_list->setSource(source);
}

void TimelineBookmarks::addTo(QMenu &menu) const
{
    const QModelIndex current = m_view->currentIndex();
    m_edit->setEnabled(current.isValid());
    // Remove is enabled only when the current row's first event itself carries a bookmark; a
    // bookmark on a later event of the same row does not count.
    m_remove->setEnabled(current.isValid() && m_source
                         && m_source->bookmarks().contains(m_model->rowAt(current.row()).firstEvent));
    menu.addAction(m_edit);
    menu.addAction(m_remove);
}

bool TimelineBookmarks::editAt(int row)
{
    if (!m_source || row < 0 || row >= m_model->rowCount())
        return false;
    return editOf(m_model->rowAt(row).firstEvent, row);
}

bool TimelineBookmarks::editOf(qint64 event, int row)
{
    if (!m_source || event < 0 || event >= m_source->readableCount())
        return false;
    Bookmarks &marks = m_source->bookmarks();
    // When no row is given it is looked up; a negative result means the event's row is hidden, and
    // the texts then leave out the row number.
    if (row < 0)
        row = m_model->rowOfEvent(event);
    QInputDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("bookmarkNote"));
    dialog.setWindowTitle(marks.contains(event) ? QStringLiteral("Edit Bookmark") : QStringLiteral("Bookmark"));
    dialog.setLabelText(row >= 0 ? QStringLiteral("Note on row %1:").arg(row + 1) : QStringLiteral("Note:"));
    dialog.setTextValue(marks.note(event));
    dialog.setMinimumWidth(400);
    // Only an accepted dialog writes the note.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    marks.set(event, dialog.textValue());
    m_status->setText(row >= 0 ? QStringLiteral("Bookmarked row %1").arg(row + 1) : QStringLiteral("Bookmarked"));
    return true;
}

void TimelineBookmarks::removeAt(int row)
{
    if (m_source && row >= 0 && row < m_model->rowCount())
        m_source->bookmarks().remove(m_model->rowAt(row).firstEvent);
}

void TimelineBookmarks::showList()
{
    if (!m_list) {
        m_list = new BookmarkList(m_model, m_window);
        m_list->setSource(m_source);
        connect(m_list, &BookmarkList::activated, this, &TimelineBookmarks::goToEvent);
        connect(m_list, &BookmarkList::editRequested, this, [this](qint64 event) { editOf(event); });
    }
    m_list->show();
    m_list->raise();
    m_list->activateWindow();
}

bool TimelineBookmarks::goToEvent(qint64 event)
{
    const int row = m_model->rowOfEvent(event);
    if (row < 0) {
        m_status->setText(QStringLiteral("The bookmarked row is not shown"));
        return false;
    }
    m_goToRow(row);
    return true;
}

bool TimelineBookmarks::goTo(int direction)
{
    if (!m_source)
        return false;
    const Bookmarks &marks = m_source->bookmarks();
    const QModelIndex current = m_view->currentIndex();
    // From the current row's edge on, so bookmarks inside it are passed over.
    const TimelineRow r = current.isValid() ? m_model->rowAt(current.row()) : TimelineRow();
    // `first` is where the search wraps to: next(-1) and previous(LLONG_MAX) start from beyond
    // either end of the bookmarks.
    const qint64 first = direction > 0 ? marks.next(-1) : marks.previous(LLONG_MAX);
    qint64 event = !current.isValid() ? first : direction > 0 ? marks.next(r.lastEvent) : marks.previous(r.firstEvent);
    bool wrapped = false;
    // The loop stops after count+1 tries, or at a second negative event after wrapping, so
    // bookmarks whose rows are all hidden end it. Take bookmarks at events 5 and 9, a current row
    // covering events 4 to 6, and direction +1. The search starts at next(6)=9. If 9's row is
    // hidden, next(9) is negative, so the search wraps to 5 and goes to that shown row.
    for (qsizetype tries = 0; tries <= marks.count(); ++tries) {
        if (event < 0) {
            if (wrapped)
                break;
            wrapped = true;
            event = first;
        }
        const int row = m_model->rowOfEvent(event);
        if (row >= 0) {
            m_goToRow(row);
            return true;
        }
        event = direction > 0 ? marks.next(event) : marks.previous(event);
    }
    m_status->setText(QStringLiteral("No bookmarked row shown"));
    return false;
}
