#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The fifo Wireshark reads a capture from, written without ever blocking:
// what the writer makes waits here until the fifo takes it, so a reader that
// stops reading never holds the program in a write where it could not hear
// SIGTERM or SIGINT.
class ExtcapFifo : public QIODevice
{
    Q_OBJECT

public:
    enum class Wait {
        Opened,   // the reader is there
        Stopped,  // `stopFd` became readable first (a signal came)
        TimedOut, // no reader came in time
        Failed,   // not a fifo, or it cannot be opened: errorText() says why
    };
    enum class Drain {
        Done,       // the fifo has taken everything
        Full,       // it takes no more now: wait until it is writable
        ReaderGone, // Wireshark stopped reading and closed its end
        Failed,     // errorText() says why
    };

    explicit ExtcapFifo(QObject *parent = nullptr);
    ~ExtcapFifo() override;

    // Why `path` cannot be a capture's fifo (it is a regular file, a link,
    // anything but a fifo), or empty. Nothing is opened.
    static QString refusal(const QString &path);

    // Opens `path`, which must be a fifo, for writing, waiting for its
    // reader until `timeoutMs` (-1: no limit) or until `stopFd` is readable.
    Wait openForWriting(const QString &path, int stopFd, int timeoutMs);

    // Lets a reader that waits in its open of the fifo at `path` go, as
    // soon as it comes (within `timeoutMs`, or until `stopFd` is readable):
    // the fifo is opened and closed again, and the reader meets the end of
    // an empty stream. A capture that cannot begin does so, or Wireshark
    // would wait for it, never showing why, until it is stopped.
    static void letReaderGo(const QString &path, int stopFd, int timeoutMs);

    // Hands the fifo what it can take of the bytes waiting, without waiting.
    Drain drain();
    // Waits up to `timeoutMs` for the fifo to take more, or for `stopFd`;
    // true when it can.
    bool waitWritable(int stopFd, int timeoutMs) const;
    // Whether the reader has closed its end.
    bool readerGone() const;

    int descriptor() const { return m_fd; }
    qint64 waiting() const { return m_waiting.size() - m_taken; }
    QString errorText() const { return m_error; }

    bool isSequential() const override { return true; }
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    int m_fd = -1;
    QByteArray m_waiting;
    qsizetype m_taken = 0; // the bytes of m_waiting the fifo has taken
    QString m_error;
};
