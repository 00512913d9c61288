#pragma once

#include "transferoptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// How far a transfer has come, for a progress window or a log.
struct TransferProgress
{
    QString file;       // the file now (its name)
    int fileNumber = 0; // 1 for the first
    int fileCount = 0;  // 0 while not known (a batch being received)
    qint64 bytes = 0;   // file bytes through, every file so far
    qint64 total = -1;  // every file's bytes; -1 while not known
    qint64 blocks = 0;  // blocks acknowledged
    qint64 retries = 0; // blocks sent again, NAKs and timeouts, all told
    qint64 elapsedMs = 0;
};

// One XMODEM or YMODEM transfer as a state machine: bytes from the far end
// come in through feed(), what to send goes out through output(), and the
// waits are timers of its own. It knows nothing of ports or windows, so the
// same engine runs under the window, a script and a run without a window.
class TransferEngine : public QObject
{
    Q_OBJECT

public:
    explicit TransferEngine(const TransferOptions &options, QObject *parent = nullptr);

    // Begins; finished() may come at once (a file that cannot be read).
    virtual void start() = 0;
    // Bytes the far end sent, in order.
    void feed(QByteArrayView bytes);
    // Ends the transfer here and tells the far end (CAN CAN ...): finished()
    // with `why`.
    void cancel(const QString &why);
    // Ends it without a word to the far end, which can no longer be reached
    // (the port closed).
    void abort(const QString &why);

    bool isFinished() const { return m_finished; }
    const TransferOptions &options() const { return m_options; }
    TransferProgress progress() const;

signals:
    void output(const QByteArray &bytes);
    void progressed();
    // ok: the transfer is complete; message says what went over, or why it
    // failed.
    void finished(bool ok, const QString &message);

protected:
    virtual void take(QByteArrayView bytes) = 0;
    virtual void timedOut() = 0;

    void send(const QByteArray &bytes) { emit output(bytes); }
    void send(char byte) { emit output(QByteArray(1, byte)); }
    // (Re)arms the one timer: timedOut() after `ms` unless armed again.
    void wait(int ms);
    // The wait for an answer to `bytes` just written: the timeout plus the
    // time they take on the line.
    int answerWaitMs(qint64 bytes) const;
    void succeed(const QString &message);
    // Fails; with `tellFarEnd` the far end is sent CANs first.
    void fail(const QString &message, bool tellFarEnd);
    // A CAN from the far end: true on the second one in a row; any other
    // byte starts the count again.
    bool farCancelled(char byte);
    // One more try on the same thing; false (after failing with `giveUp`)
    // once the retries are spent.
    bool retry(const QString &giveUp);
    void resetTries() { m_tries = 0; }

    TransferOptions m_options;
    TransferProgress m_progress;

private:
    void end(bool ok, const QString &message);

    QElapsedTimer m_clock;
    QTimer m_timer;
    int m_tries = 0;
    int m_cans = 0;
    bool m_finished = false;
};
