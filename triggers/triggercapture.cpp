/*
 * Writes a capture file cut out of the session record around trigger hits. arm() sets up the
 * watches, or fires at once for a snapshot of a moment. pump() is driven by the record's
 * eventsAppended signal and a 100 ms timer, and moves the capture through Armed, Capturing or
 * Waiting. fire() opens the file at the first event within preNs of the hit, and writeOn() streams
 * events (snapshots hold off) until the end time has passed. complete() or fail() then tear down
 * the watches, writer and files, and finish() forces an end from outside.
 */
#include "triggercapture.h"

#include "fddevice.h"
#include "lineobserver.h"
#include "replacingfile.h"
#include "sessionrecord.h"
#include "userfile.h"

#include <QDateTime>
#include <QFileInfo>

TriggerCapture::TriggerCapture(SessionRecord &record, QObject *parent)
    : QObject(parent)
    , m_record(record)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &TriggerCapture::pump);
    connect(&m_record, &SessionRecord::eventsAppended, this, &TriggerCapture::pump);
}

TriggerCapture::~TriggerCapture()
{
    // Whoever listens may be going too: the file is completed quietly.
    blockSignals(true);
    if (isActive())
        finish(nullptr);
}

QString TriggerCapture::scratchFolder(const SessionRecord &record)
{
    return record.spoolPath().isEmpty() ? QString() : QFileInfo(record.spoolPath()).absolutePath();
}

// Binary search over the committed events, which relies on their stamps being in non-decreasing
// order; it returns committedCount() when all are earlier. Stamps 10, 20, 20, 30 with time 20 give
// 1; with time 35 they give 4.
qint64 TriggerCapture::firstAtOrAfter(const SessionRecord &record, qint64 time)
{
    qint64 lo = 0;
    qint64 hi = record.committedCount();
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (record.event(mid).time < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

bool TriggerCapture::arm(const Plan &plan, QString *why)
{
    if (isActive()) {
        *why = QStringLiteral("a trigger is already armed");
        return false;
    }
    m_plan = plan;
    m_startHit.reset();
    m_stopHit.reset();
    m_error.clear();
    m_written = 0;
    // max() stands for no end yet; writeOn() and finish() treat it as unbounded.
    m_endTime = std::numeric_limits<qint64>::max();
    m_writer.reset();
    m_file.reset();
    m_replacing.reset();
    // A file that cannot be written is told now, not when the trigger fires
    // hours later: a snapshot's file is made (beside its name) at once.
    if (plan.start && plan.snapshot) {
        m_replacing = std::make_unique<ReplacingFile>(plan.path);
        if (!m_replacing->open(why)) {
            m_replacing.reset();
            return false;
        }
    } else if (plan.start) {
        const QString refusal = UserFile::refusal(plan.path);
        const QFileInfo folder(QFileInfo(plan.path).absolutePath());
        if (!refusal.isEmpty() || !folder.isDir() || !folder.isWritable()) {
            *why = refusal.isEmpty() ? QStringLiteral("cannot write in %1").arg(folder.filePath()) : refusal;
            return false;
        }
    }
    // Flushed so that committedCount() covers everything received; the watches begin at that
    // event.
    m_record.flush();
    const qint64 now = m_record.committedCount();
    m_startWatch.reset();
    m_stopWatch.reset();
    // A snapshot of a moment fires right here with a hit at event -1. If the file cannot be
    // opened, that becomes a refusal and the state goes to Idle rather than Failed.
    if (plan.snapshot && plan.around) {
        m_state = State::Armed;
        fire({-1, *plan.around, 0, false, 0});
        if (m_state == State::Failed) {
            *why = m_error;
            m_state = State::Idle;
            return false;
        }
        m_timer.start();
        // Pumped at once, so a window that already lies wholly in the past can be completed
        // without waiting for the timer.
        pump();
        return true;
    }
    if (plan.start) {
        m_startWatch = std::make_unique<TriggerWatch>(*plan.start, plan.framing);
        m_startWatch->reset(&m_record, now, scratchFolder(m_record));
    } else {
        // With no start condition the file opens now, and writing starts from plan.firstEvent.
        if (!open(plan.firstEvent, why))
            return false;
    }
    // With a start condition, the stop watch is created only by fire(), after the start hit.
    if (plan.stop && !plan.start) {
        m_stopWatch = std::make_unique<TriggerWatch>(*plan.stop, plan.framing);
        m_stopWatch->reset(&m_record, now, scratchFolder(m_record));
    }
    m_state = plan.start ? State::Armed : State::Capturing;
    m_timer.start();
    emit changed();
    pump();
    return true;
}

bool TriggerCapture::open(qint64 first, QString *why)
{
    QIODevice *device = nullptr;
    if (m_plan.snapshot) {
        // Whole or not at all: a snapshot appears once its window is in.
        if (!m_replacing) {
            m_replacing = std::make_unique<ReplacingFile>(m_plan.path);
            if (!m_replacing->open(why)) {
                m_replacing.reset();
                return false;
            }
        }
        device = m_replacing->device();
    } else {
        m_file = std::make_unique<FdDevice>();
        if (!UserFile::openInPlace(m_file.get(), m_plan.path, why)) {
            m_file.reset();
            return false;
        }
        device = m_file.get();
    }
    m_first = first;
    m_writer = std::make_unique<SessionWriter>(m_record, device, m_plan.options);
    if (!m_writer->begin(first)) {
        *why = m_writer->errorString();
        m_writer.reset();
        return false;
    }
    return true;
}

void TriggerCapture::fire(const TriggerHit &hit)
{
    m_startHit = hit;
    QString why;
    // The pre time is counted back on the events' own stamps. A hit at 10e9 ns with preNs of 5e9
    // starts at the first event stamped at or after 5e9, read back from the record.
    if (!open(firstAtOrAfter(m_record, hit.time - m_plan.preNs), &why)) {
        fail(why);
        return;
    }
    if (m_plan.snapshot) {
        // The window's end in record time; writeOn() completes the file once it has passed.
        m_endTime = hit.time + m_plan.postNs;
        m_state = State::Waiting;
    } else {
        m_state = State::Capturing;
        if (m_plan.stop) {
            // The stop condition is looked for after the event that started.
            m_stopWatch = std::make_unique<TriggerWatch>(*m_plan.stop, m_plan.framing);
            m_stopWatch->reset(&m_record, hit.event + 1, scratchFolder(m_record));
        }
    }
    emit changed();
}

void TriggerCapture::pump()
{
    if (!isActive())
        return;
    const qint64 now = LineObserver::now();
    // Armed: the start watch reads new events first and, if still quiet, settles; only a hit moves
    // on to fire().
    if (m_state == State::Armed) {
        m_startWatch->update();
        if (!m_startWatch->fired())
            m_startWatch->settle(now - TriggerWatch::CommitLagNs);
        if (!m_startWatch->fired())
            return;
        fire(*m_startWatch->fired());
        // fire() may have failed and ended the capture.
        if (!isActive())
            return;
    }
    if (m_stopWatch && !m_stopHit) {
        m_stopWatch->update();
        if (!m_stopWatch->fired())
            m_stopWatch->settle(now - TriggerWatch::CommitLagNs);
        if (m_stopWatch->fired()) {
            m_stopHit = m_stopWatch->fired();
            // The end becomes the stop hit plus the post time; writing carries on up to it.
            m_endTime = m_stopHit->time + m_plan.postNs;
            emit changed();
        }
    }
    writeOn(now);
}

void TriggerCapture::writeOn(qint64 now)
{
    const qint64 committed = m_record.committedCount();
    const bool bounded = m_endTime != std::numeric_limits<qint64>::max();
    // The end is the first event stamped after m_endTime, so events exactly at m_endTime are kept.
    // With m_endTime 30 and stamps 10, 20, 30, 40, end is 3.
    const qint64 end = bounded ? firstAtOrAfter(m_record, m_endTime + 1) : committed;
    // The end is reached when an event beyond it has come, or when so long
    // has passed that none stamped before it can still be on its way.
    const bool reached = bounded && (end < committed || now - TriggerWatch::CommitLagNs > m_endTime);
    if (reached) {
        QString why;
        if (!complete(end, &why))
            fail(why);
        return;
    }
    // A snapshot is written once its window is whole.
    if (m_plan.snapshot)
        return;
    // Streams what is committed so far, and lets the writer settle with the current time; a
    // failure of either fails the capture.
    if (!m_writer->write(end) || !m_writer->settle(now))
        fail(m_writer->errorString());
}

bool TriggerCapture::complete(qint64 end, QString *why)
{
    m_timer.stop();
    m_startWatch.reset();
    m_stopWatch.reset();
    bool ok = m_writer->write(end) && m_writer->finish();
    if (!ok)
        *why = m_writer->errorString();
    // Kept before the writer goes, since eventsWritten() reads m_written once m_writer is null.
    m_written = m_writer->eventsDone() - m_first;
    m_writer.reset();
    if (m_replacing) {
        // commit is called only when every write and the finish succeeded.
        if (ok)
            ok = m_replacing->commit(why);
        m_replacing.reset();
    }
    m_file.reset();
    // On failure the state and the failed() signal are left to the caller, which calls fail().
    if (!ok)
        return false;
    m_state = State::Done;
    emit changed();
    emit saved(m_plan.path);
    return true;
}

void TriggerCapture::fail(const QString &why)
{
    m_timer.stop();
    m_startWatch.reset();
    m_stopWatch.reset();
    m_writer.reset();
    m_replacing.reset();
    m_file.reset();
    m_error = why;
    m_state = State::Failed;
    emit changed();
    emit failed(why);
}

bool TriggerCapture::finish(QString *why)
{
    QString failure;
    bool ok = true;
    // The conditions see everything committed before the end is decided.
    m_record.flush();
    // pump() may itself complete or fail the capture, so the state is read only after it.
    pump();
    // Never fired: nothing was written, the state returns to Idle rather than Failed, and false
    // comes back with the reason.
    if (m_state == State::Armed) {
        m_timer.stop();
        m_startWatch.reset();
        m_replacing.reset();
        m_state = State::Idle;
        failure = QStringLiteral("the trigger never fired; nothing written");
        ok = false;
    } else if (m_state == State::Capturing || m_state == State::Waiting) {
        m_record.flush();
        // Whatever of the window there is: the run ends before its end.
        const qint64 end = m_endTime == std::numeric_limits<qint64>::max() ? m_record.committedCount()
                                                                           : firstAtOrAfter(m_record, m_endTime + 1);
        ok = complete(end, &failure);
        if (!ok)
            fail(failure);
    }
    if (why)
        *why = failure;
    emit changed();
    return ok;
}

QString TriggerCapture::timeText(qint64 time) const
{
    // wallTimeNs() maps the record's clock to wall-clock nanoseconds; dividing by 1e6 gives the
    // milliseconds QDateTime takes.
    return QDateTime::fromMSecsSinceEpoch(m_record.wallTimeNs(time) / 1000000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TriggerCapture::statusText() const
{
    const QString what = m_plan.start ? m_plan.start->text : m_plan.stop ? m_plan.stop->text : QString();
    switch (m_state) {
    case State::Idle:
        return QString();
    case State::Armed:
        return QStringLiteral("Trigger armed: %1").arg(what);
    case State::Capturing:
        // A stop hit while capturing means the post time is being counted down.
        if (m_stopHit)
            return QStringLiteral("Trigger fired at %1: capturing to %2 until %3 s after")
                .arg(timeText(m_stopHit->time), m_plan.path)
                .arg(double(m_plan.postNs) / 1e9);
        if (m_startHit)
            return QStringLiteral("Trigger fired at %1: capturing to %2").arg(timeText(m_startHit->time), m_plan.path);
        return QStringLiteral("Capturing to %1 until: %2").arg(m_plan.path, what);
    case State::Waiting:
        return QStringLiteral("Trigger fired at %1: saving %2 s after it")
            .arg(timeText(m_startHit->time))
            .arg(double(m_plan.postNs) / 1e9);
    case State::Done:
        return QStringLiteral("Trigger capture saved: %1 (%2 events)").arg(m_plan.path).arg(m_written);
    case State::Failed:
        return QStringLiteral("Trigger capture failed: %1").arg(m_error);
    }
    return QString();
}
