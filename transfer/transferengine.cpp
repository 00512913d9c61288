/*
 * Holds what every XMODEM/YMODEM engine shares: one single-shot timer for waits, a clock for the
 * elapsed time, the try and CAN counters, and the one way to finish. Subclasses supply take() and
 * timedOut(). Once m_finished is set, input, timeouts and further cancels are ignored.
 */
#include "transferengine.h"

#include "xmodemblock.h"

#include <limits>

TransferEngine::TransferEngine(const TransferOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_finished)
            timedOut();
    });
    m_clock.start();
}

void TransferEngine::feed(QByteArrayView bytes)
{
    if (!m_finished && !bytes.isEmpty())
        take(bytes);
}

void TransferEngine::cancel(const QString &why)
{
    if (!m_finished)
        fail(why, true);
}

void TransferEngine::abort(const QString &why)
{
    if (!m_finished)
        fail(why, false);
}

TransferProgress TransferEngine::progress() const
{
    TransferProgress progress = m_progress;
    progress.elapsedMs = m_clock.elapsed();
    return progress;
}

void TransferEngine::wait(int ms)
{
    m_timer.start(qMax(1, ms));
}

int TransferEngine::answerWaitMs(qint64 bytes) const
{
    // For example, a 10000 ms timeout and 1029 bytes at 960 bytes a second give 10000 + 1071 =
    // 11071 ms.
    const qint64 onLine = m_options.bytesPerSecond > 0 ? bytes * 1000 / m_options.bytesPerSecond : 0;
    return int(qMin<qint64>(m_options.timeoutMs + onLine, std::numeric_limits<int>::max()));
}

void TransferEngine::succeed(const QString &message)
{
    end(true, message);
}

void TransferEngine::fail(const QString &message, bool tellFarEnd)
{
    if (tellFarEnd)
        send(QByteArray(Xmodem::CancelCount, Xmodem::Can));
    end(false, message);
}

void TransferEngine::end(bool ok, const QString &message)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    emit progressed();
    emit finished(ok, message);
}

bool TransferEngine::farCancelled(char byte)
{
    // The sequence CAN, another byte, CAN counts 1, 0, 1, so it is not a cancel.
    m_cans = byte == Xmodem::Can ? m_cans + 1 : 0;
    return m_cans >= 2;
}

bool TransferEngine::retry(const QString &giveUp)
{
    ++m_progress.retries;
    // m_tries counts the tries on one thing until resetTries(); with retries at 10 the eleventh
    // call fails. m_progress.retries keeps the total.
    if (++m_tries > m_options.retries) {
        fail(giveUp, true);
        return false;
    }
    emit progressed();
    return true;
}
