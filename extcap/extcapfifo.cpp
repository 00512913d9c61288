/*
 * ExtcapFifo is a write-only QIODevice over a fifo that never blocks on writing. writeData only
 * appends to a memory buffer, and drain() later pushes that buffer into the non-blocking
 * descriptor, reporting whether the fifo is full, closed by its reader, or failed. openForWriting
 * must succeed before anything is written. close() drops both the descriptor and any bytes still
 * waiting.
 */
#include "extcapfifo.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often the wait for a fifo's reader looks again: opening a fifo without
// waiting fails until a reader is there, and a blocking open would not end
// on a signal that came just before it began.
constexpr int ReaderPollMs = 50;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no fifo");
}

QString notAFifo(const QString &path, mode_t mode)
{
    return QStringLiteral("%1 is %2, not a fifo: the capture is written only into a fifo its reader made, "
                          "and nothing else is touched")
        .arg(path, kindOf(mode));
}

} // namespace

ExtcapFifo::ExtcapFifo(QObject *parent)
    : QIODevice(parent)
{}

ExtcapFifo::~ExtcapFifo()
{
    close();
}

QString ExtcapFifo::refusal(const QString &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link, even one to a fifo, is refused as a link; a
    // path that does not exist passes here and fails at open.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // opening it says why not
    return S_ISFIFO(st.st_mode) ? QString() : notAFifo(path, st.st_mode);
}

ExtcapFifo::Wait ExtcapFifo::openForWriting(const QString &path, int stopFd, int timeoutMs)
{
    // Reopening first drops the old descriptor and any bytes still waiting for it.
    close();
    m_error.clear();
    if (const QString why = refusal(path); !why.isEmpty()) {
        m_error = why;
        return Wait::Failed;
    }
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer waited;
    waited.start();
    int fd = -1;
    for (;;) {
        // Not following a link, and never creating or truncating: only a
        // fifo that is there already is written to.
        fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            break;
        if (errno == EINTR)
            continue;
        // A non-blocking write-only open of a fifo fails with ENXIO while no reader has it open,
        // so that error means try again.
        if (errno != ENXIO) { // ENXIO: no reader yet
            m_error = QStringLiteral("%1 cannot be opened: %2").arg(path, systemError(errno));
            return Wait::Failed;
        }
        // Each pause is the poll interval or the time left, whichever is shorter: with timeoutMs
        // 120 and 100 ms gone, it waits 20 ms. With -1 it waits 50 ms each turn, for as long as it
        // takes.
        int wait = ReaderPollMs;
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - waited.elapsed();
            if (left <= 0)
                return Wait::TimedOut;
            wait = int(std::min<qint64>(wait, left));
        }
        pollfd stop = {stopFd, POLLIN, 0};
        // The poll on stopFd is also the pause, so a signal byte ends the wait at once.
        if (::poll(&stop, 1, wait) == 1 && (stop.revents & POLLIN))
            return Wait::Stopped;
    }
    // It may have been swapped for something else since it was looked at.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        m_error = notAFifo(path, st.st_mode);
        ::close(fd);
        return Wait::Failed;
    }
    m_fd = fd;
    // Unbuffered, so every write reaches writeData straight away instead of sitting in QIODevice's
    // own buffer.
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return Wait::Opened;
}

void ExtcapFifo::letReaderGo(const QString &path, int stopFd, int timeoutMs)
{
    ExtcapFifo fifo;
    // The temporary is closed when it goes out of scope, so a reader that got in sees end of
    // stream; the result of the wait does not matter.
    fifo.openForWriting(path, stopFd, timeoutMs);
}

ExtcapFifo::Drain ExtcapFifo::drain()
{
    while (m_taken < m_waiting.size()) {
        const ssize_t n = ::write(m_fd, m_waiting.constData() + m_taken, size_t(m_waiting.size() - m_taken));
        if (n > 0) {
            m_taken += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The taken bytes are cut off only when the fifo is full: of 10000 waiting with 4096
            // taken, 5904 remain and m_taken is back to 0.
            m_waiting.remove(0, m_taken);
            m_taken = 0;
            return Drain::Full;
        }
        // EPIPE comes back instead of a killing signal only because SIGPIPE is ignored.
        if (n < 0 && errno == EPIPE)
            return Drain::ReaderGone;
        // A write that takes no bytes and gives no error counts as EIO.
        m_error = systemError(n < 0 ? errno : EIO);
        return Drain::Failed;
    }
    m_waiting.clear();
    m_taken = 0;
    return Drain::Done;
}

bool ExtcapFifo::waitWritable(int stopFd, int timeoutMs) const
{
    pollfd p[2] = {{m_fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    int n;
    while ((n = ::poll(p, 2, timeoutMs)) < 0 && errno == EINTR) {
    }
    // POLLERR counts as writable, so the next drain meets EPIPE. A timeout or a stop byte gives
    // false.
    return n > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLOUT | POLLERR));
}

bool ExtcapFifo::readerGone() const
{
    if (m_fd < 0)
        return false;
    pollfd p = {m_fd, POLLOUT, 0};
    // On a fifo's write end, POLLERR means the reader has closed its end.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

void ExtcapFifo::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_waiting.clear();
    m_taken = 0;
    if (isOpen())
        QIODevice::close();
}

qint64 ExtcapFifo::readData(char *, qint64)
{
    return -1;
}

qint64 ExtcapFifo::writeData(const char *data, qint64 size)
{
    if (m_fd < 0)
        return -1;
    // Nothing is written to the descriptor here; the bytes wait until drain().
    m_waiting.append(data, size);
    return size;
}
