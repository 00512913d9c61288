#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class EventSource;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class RecordSearchJob;
class TimelineModel;

// The timeline's find row: searches the whole source for the find box's
// text or hex in the background, shows the count of matches once typing
// pauses, and goes to the next or previous row shown that holds one.
class TimelineSearch : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QLineEdit *text = nullptr;
        QComboBox *kind = nullptr;
        QCheckBox *ignoreCase = nullptr;
        QPushButton *previous = nullptr;
        QPushButton *next = nullptr;
        QLabel *matches = nullptr;
    };
    // Makes `row` of the table the current one, in view.
    using GoToRow = std::function<void(int row)>;
    // The find shortcuts work anywhere in `window`; matches are looked for
    // from `view`'s current row of `model` on.
    TimelineSearch(QWidget *window, const Controls &controls, TimelineModel *model, QTableView *view, GoToRow goToRow);

    RecordSearchJob *job() const { return m_job; }
    // Searches `source` from now on (null: none); a search under way stops.
    void setSource(EventSource *source);
    // Shows the count for the rows now shown, and counts anew in the source
    // once typing pauses when the box holds something.
    void recount();
    // +1 goes to the next match, -1 to the previous; 0 counts the matches
    // without going to one.
    void find(int direction);
    // The rows were cut anew: the next search starts afresh.
    void forget() { m_searchedKind = -1; }
    // Adds the source's new events to the search done.
    void catchUp();

signals:
    // A search has gone through the whole source.
    void finished();

private:
    void onFindChanged();
    void onSearchFinished();
    void goToMatch(int direction);
    void showMatchCount();

    Controls m_find;
    TimelineModel *m_model;
    QTableView *m_view;
    GoToRow m_goToRow;
    QPointer<EventSource> m_source;
    RecordSearchJob *m_job = nullptr;
    QString m_searchedText;
    int m_searchedKind = -1;
    bool m_searchedIgnoringCase = false;
    int m_pendingDirection = 0;
    // Counting starts once typing pauses, not for every key.
    QTimer m_delay;
};
