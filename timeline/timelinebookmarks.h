#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class BookmarkList;
class EventSource;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;
class TimelineModel;

// Bookmarks on the timeline's rows, kept with the source's events: the note
// editor (Ctrl+B on the current row), removing, going to the next and
// previous bookmarked row shown (F2, Shift+F2) and their list beside the
// window. What they did shows in the window's status line.
class TimelineBookmarks : public QObject
{
    Q_OBJECT

public:
    // Makes `row` of the table the current one, in view.
    using GoToRow = std::function<void(int row)>;
    // The shortcuts and dialogs are `window`'s; `listButton` shows the
    // list.
    TimelineBookmarks(QWidget *window, TimelineModel *model, QTableView *view, QPushButton *listButton, QLabel *status,
                      GoToRow goToRow);

    // The bookmarks of `source` (null: none).
    void setSource(EventSource *source);

    // The note editor for row `row`, or for the bookmark of `event`; false
    // when cancelled.
    bool editAt(int row);
    bool editOf(qint64 event, int row = -1);
    void removeAt(int row);
    // +1 the next, -1 the previous bookmarked row shown, round past the end
    // once; false when none is shown.
    bool goTo(int direction);
    // Goes to the row of `event`; false when it is not shown.
    bool goToEvent(qint64 event);
    // The list of the bookmarks, made when first shown.
    void showList();
    BookmarkList *list() const { return m_list; }

    // "Bookmark..." and "Remove Bookmark" for the current row.
    QAction *editAction() const { return m_edit; }
    QAction *removeAction() const { return m_remove; }
    // Adds both to a row's context menu, enabled as the current row allows.
    void addTo(QMenu &menu) const;

private:
    QWidget *m_window;
    TimelineModel *m_model;
    QTableView *m_view;
    QLabel *m_status;
    GoToRow m_goToRow;
    QPointer<EventSource> m_source;
    QAction *m_edit = nullptr;
    QAction *m_remove = nullptr;
    BookmarkList *m_list = nullptr;
};
