#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Waits, without blocking the event loop, for the bytes queued for a port to
// go out before it closes: over when none are left, or when the port has
// taken none for StallMs (a far end that does not read, a handshake holding
// the line), or when the port can no longer take any. What is left then is
// told, so that an end never drops output without a word.
class OutputDrain : public QObject
{
    Q_OBJECT

public:
    // How long the port may take nothing before the wait gives up.
    static constexpr int StallMs = 5000;
    // How often the queue is looked at.
    static constexpr int PollMs = 20;

    // `pending` gives the bytes still queued; a negative value: the port can
    // no longer send them (it closed or was lost). `stallMs`: how long the
    // port may take nothing (longer where sending is paced). `totalMs`: the
    // longest the whole wait may last, so a slow line that still takes bytes
    // cannot hold it for hours; 0 for no limit.
    explicit OutputDrain(std::function<qint64()> pending, int stallMs = StallMs, int totalMs = 0,
                         QObject *parent = nullptr);

    void start();
    bool isRunning() const { return m_poll.isActive(); }
    // Ends the wait now (a second request to stop): what is queued is left.
    void giveUp();
    // Starts and runs the event loop until the wait is over; the bytes left.
    qint64 wait();

    // The bytes left at the end, and why they did not go ("the port took
    // none for 5 s").
    qint64 left() const { return m_left; }
    QString reason() const { return m_reason; }
    // "1024 bytes were not sent: the port took none for 5 s"; empty when all went.
    QString notSentText() const;

signals:
    // The wait is over: every byte went (left 0) or `left` did not.
    void finished(qint64 left);

private:
    void check();
    void end(qint64 left, const QString &reason);

    std::function<qint64()> m_pending;
    int m_stallMs = StallMs;
    QTimer m_poll;
    int m_totalMs = 0;
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceStart;
    qint64 m_lastSeen = 0;
    qint64 m_left = 0;
    QString m_reason;
};
