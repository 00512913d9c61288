#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class EventSource;
class TimelineModel;

// Feeds the timeline's model: frames and filters its rows in steps from the
// event loop, so the window answers between them; takes a live record's new
// events in a few times a second; and closes the rows a live record leaves
// open once their silence has passed.
class TimelineFeed : public QObject
{
    Q_OBJECT

public:
    TimelineFeed(TimelineModel *model, QObject *parent);

    // The source the model reads (null: none).
    void setSource(EventSource *source);
    // One step now; another is queued while work remains.
    void work();
    // Frames and filters until done.
    void finish();
    // The source has new events: a step now, or once the pace allows.
    void take();

signals:
    // A step was done: the rows, or how far they are, changed.
    void stepped();
    // New events of the source were taken in.
    void taken();

private:
    void takeNow();
    void settleOpenRows();

    TimelineModel *m_model;
    QPointer<EventSource> m_source;
    QTimer m_workStep;
    // Paces how often a live record's new events are taken in.
    QTimer m_livePace;
    QElapsedTimer m_lastTaken;
    // While a live record's last rows are open and nothing comes, looks
    // again whether their silence has passed.
    QTimer m_settleStep;
};
