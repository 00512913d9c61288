#pragma once

#include "sessionwriter.h"
#include "triggerwatch.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <limits>
#include <memory>
#include <optional>

class FdDevice;
class ReplacingFile;
class SessionRecord;

// A capture file that triggers start, stop or cut out of the session
// record: from the start condition's hit (less `pre`) until the stop
// condition's hit (plus `post`), or, for a snapshot, exactly the events
// stamped within [hit - pre, hit + post] of the first hit, written once
// the post time has passed. The cut goes by the events' own stamps; the
// part before the hit is read back from the record, which keeps it anyway.
class TriggerCapture : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        Armed,     // waiting for the start condition (or, stop alone, capturing)
        Capturing, // writing until the stop condition
        Waiting,   // a snapshot that has fired, waiting for its post time
        Done,      // the file is complete
        Failed,
    };

    struct Plan
    {
        std::optional<TriggerCondition> start; // none: capture from firstEvent
        std::optional<TriggerCondition> stop;  // none: until the end
        bool snapshot = false;                 // start's hit gives both ends
        // A snapshot without a condition: of the moment given (the record's
        // clock), as if it had been hit then.
        std::optional<qint64> around;
        TriggerFraming framing;
        qint64 preNs = 0;
        qint64 postNs = 0;
        QString path;
        SessionWriter::Options options;
        qint64 firstEvent = 0;
    };

    explicit TriggerCapture(SessionRecord &record, QObject *parent = nullptr);
    ~TriggerCapture() override;

    // Starts watching (and, with no start condition, writing); false with
    // why when the file cannot be written.
    bool arm(const Plan &plan, QString *why);
    // Stops watching and ends a file being written (complete up to now).
    // False, with why, when writing failed, or a snapshot or start never
    // fired and no file was written.
    bool finish(QString *why);

    State state() const { return m_state; }
    bool isActive() const
    {
        return m_state == State::Armed || m_state == State::Capturing || m_state == State::Waiting;
    }
    // The hit that started the capture (or the snapshot's), once it came.
    std::optional<TriggerHit> startHit() const { return m_startHit; }
    // For the status line: armed, fired at when, saved where, failed why.
    QString statusText() const;
    // Events written to the file.
    qint64 eventsWritten() const { return m_writer ? m_writer->eventsDone() - m_first : m_written; }

    // Where watches keep their frames: beside the record's spool.
    static QString scratchFolder(const SessionRecord &record);
    // The first committed event stamped at or after `time`.
    static qint64 firstAtOrAfter(const SessionRecord &record, qint64 time);

signals:
    // The state or what the status says changed.
    void changed();
    // The file is complete (Done).
    void saved(const QString &path);
    void failed(const QString &why);

private:
    void pump();
    bool open(qint64 first, QString *why);
    void fire(const TriggerHit &hit);
    // Writes up to the end bound; ends the file when it has been reached.
    void writeOn(qint64 now);
    bool complete(qint64 end, QString *why);
    void fail(const QString &why);
    QString timeText(qint64 time) const;

    SessionRecord &m_record;
    Plan m_plan;
    State m_state = State::Idle;
    std::unique_ptr<TriggerWatch> m_startWatch;
    std::unique_ptr<TriggerWatch> m_stopWatch;
    std::optional<TriggerHit> m_startHit;
    std::optional<TriggerHit> m_stopHit;
    std::unique_ptr<ReplacingFile> m_replacing;
    std::unique_ptr<FdDevice> m_file;
    std::unique_ptr<SessionWriter> m_writer;
    qint64 m_first = 0;
    qint64 m_written = 0;
    qint64 m_endTime = std::numeric_limits<qint64>::max();
    QString m_error;
    QTimer m_timer;
};
