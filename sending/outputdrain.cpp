/*
 * Polls a byte-count callback every PollMs until the count reaches zero, turns negative, stops
 * falling for the stall time or outlasts the total limit. end() stops the timer, records the bytes
 * left and the reason, and emits finished. isRunning is the timer's active state, so ending the
 * wait is also what stops further checks. start() must run first; wait() wraps start() in a local
 * event loop.
 */
#include "outputdrain.h"

#include <QEventLoop>

#include <utility>

OutputDrain::OutputDrain(std::function<qint64()> pending, int stallMs, int totalMs, QObject *parent)
    : QObject(parent)
    , m_pending(std::move(pending))
    , m_stallMs(stallMs)
    , m_totalMs(totalMs)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &OutputDrain::check);
}

void OutputDrain::start()
{
    m_left = 0;
    m_reason.clear();
    // A negative first reading is stored as 0, so a port that is already closed reports 0 bytes
    // left.
    m_lastSeen = qMax<qint64>(0, m_pending());
    m_sinceProgress.start();
    m_sinceStart.start();
    m_poll.start();
    // Checking at once ends an empty queue without a poll interval, which is why wait() tests
    // isRunning before exec.
    check();
}

void OutputDrain::giveUp()
{
    if (isRunning())
        end(m_lastSeen, QStringLiteral("the run was stopped while they waited"));
}

qint64 OutputDrain::wait()
{
    QEventLoop loop;
    connect(this, &OutputDrain::finished, &loop, &QEventLoop::quit);
    start();
    if (isRunning())
        loop.exec();
    return m_left;
}

QString OutputDrain::notSentText() const
{
    if (m_left <= 0)
        return QString();
    return QStringLiteral("%1 bytes were not sent: %2").arg(m_left).arg(m_reason);
}

void OutputDrain::check()
{
    if (!isRunning())
        return;
    const qint64 now = m_pending();
    if (now == 0) {
        end(0, QString());
        return;
    }
    if (now < 0) {
        // What was queued when the port could still be asked.
        end(m_lastSeen, QStringLiteral("the port closed"));
        return;
    }
    // Only a falling count restarts the stall timer; a count that holds, or rises because more was
    // written, is not progress.
    if (now < m_lastSeen)
        m_sinceProgress.restart();
    m_lastSeen = now;
    if (m_sinceProgress.hasExpired(m_stallMs))
        end(now, QStringLiteral("the port took none for %1 s").arg((m_stallMs + 999) / 1000));
    else if (m_totalMs > 0 && m_sinceStart.hasExpired(m_totalMs))
        end(now, QStringLiteral("the port was still taking them after %1 s").arg((m_totalMs + 999) / 1000));
}

void OutputDrain::end(qint64 left, const QString &reason)
{
    m_poll.stop();
    m_left = left;
    m_reason = reason;
    emit finished(left);
}
