#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

class EventSource;
class QPushButton;
class QTreeWidget;
class TimelineModel;

// The bookmarks of a timeline's source as a list beside it: each one's row
// (as the rows are cut and filtered now), time and note. Activating one asks
// the timeline to go to its row; the list follows the bookmarks and the rows
// as they change.
class BookmarkList : public QDialog
{
    Q_OBJECT

public:
    BookmarkList(TimelineModel *model, QWidget *parent);

    // Shows the bookmarks of `source` (null: none).
    void setSource(EventSource *source);
    // Fills the list again now.
    void refresh();
    // The event of the bookmark chosen in the list, or -1.
    qint64 currentEvent() const;

    QTreeWidget *list = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;

signals:
    // The user chose the bookmark of `event`: to go to, to edit, to remove.
    void activated(qint64 event);
    void editRequested(qint64 event);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshLater();

    TimelineModel *m_model;
    QPointer<EventSource> m_source;
    // Rows come in batches: the list is filled once they pause.
    QTimer m_refresh;
    qsizetype m_unshown = 0;
};
