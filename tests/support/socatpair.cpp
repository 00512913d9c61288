/*
 * Makes two linked pseudo-terminals with a socat child process and gives raw, non-blocking access
 * to either end through RawTty. start launches socat, which creates symbolic links at two paths,
 * and polls until both links exist; deviceA and deviceB resolve those links to the terminal nodes.
 * RawTty reads and writes against deadlines and waits through waitForDevice, which runs a short
 * event loop when the thread has one, so other objects on that thread keep working. writeAtRandom
 * interleaves random chunks across several ends.
 */
#include "socatpair.h"

#include "testbytes.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Lets the thread's event loop run while a helper waits for the device, so a
// control on the same thread keeps moving data; a thread without an event
// loop simply waits on the descriptor.
void waitForDevice(int fd, QSocketNotifier::Type type, QDeadlineTimer deadline)
{
    // Each wait lasts 1 to 100 ms, so the caller rechecks its deadline often; 250 ms left gives a
    // 100 ms slice, and an expired deadline gives 1 ms.
    const int slice = int(qBound(qint64(1), deadline.remainingTime(), qint64(100)));
    if (QThread::currentThread()->eventDispatcher()) {
        QEventLoop loop;
        QSocketNotifier notifier(fd, type);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer::singleShot(slice, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        // The poll result is not checked because the caller retries the read or write anyway.
        pollfd p{fd, short(type == QSocketNotifier::Read ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, slice);
    }
}

} // namespace

SocatPair::SocatPair() = default;

SocatPair::~SocatPair()
{
    // Asks socat to end, and kills it if it has not ended within three seconds.
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        if (!m_socat.waitForFinished(3000)) {
            m_socat.kill();
            m_socat.waitForFinished(3000);
        }
    }
}

bool SocatPair::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty();
}

bool SocatPair::start(int timeoutMs)
{
    return start(QString(), QString(), timeoutMs);
}

bool SocatPair::start(const QString &pathA, const QString &pathB, int timeoutMs)
{
    m_error.clear();
    if (!available()) {
        m_error = QStringLiteral("socat is not installed");
        return false;
    }
    // Keeps socat's log, and the links unless they are placed elsewhere.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make a temporary directory: ") + m_dir->errorString();
        return false;
    }
    // Empty paths put the links in the temporary directory, as a and b.
    m_pathA = pathA.isEmpty() ? m_dir->filePath(QStringLiteral("a")) : pathA;
    m_pathB = pathB.isEmpty() ? m_dir->filePath(QStringLiteral("b")) : pathB;
    m_socat.setStandardOutputFile(QProcess::nullDevice());
    // socat's -d -d diagnostics go to socat.log, which start quotes when the links never appear.
    m_socat.setStandardErrorFile(m_dir->filePath(QStringLiteral("socat.log")));
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0,link=") + m_pathA,
                   QStringLiteral("pty,raw,echo=0,link=") + m_pathB});
    if (!m_socat.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("socat did not start: ") + m_socat.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // The links appear only some time after socat starts; the loop checks every 5 ms and gives up
    // if socat exits or the deadline passes.
    while (!(QFileInfo::exists(m_pathA) && QFileInfo::exists(m_pathB))) {
        if (m_socat.state() == QProcess::NotRunning || deadline.hasExpired()) {
            QFile log(m_dir->filePath(QStringLiteral("socat.log")));
            m_error = QStringLiteral("socat did not make the pseudo-terminals");
            if (log.open(QIODevice::ReadOnly))
                m_error += QStringLiteral(": ") + QString::fromLocal8Bit(log.readAll().trimmed());
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

bool SocatPair::isRunning() const
{
    return m_socat.state() == QProcess::Running;
}

QString SocatPair::deviceA() const
{
    // canonicalFilePath follows the link to the terminal node and gives an empty string once the
    // link is gone.
    return QFileInfo(m_pathA).canonicalFilePath();
}

QString SocatPair::deviceB() const
{
    return QFileInfo(m_pathB).canonicalFilePath();
}

void SocatPair::kill()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    m_socat.kill();
    m_socat.waitForFinished(5000);
    // A pulled adapter's node goes with it. Killed, socat leaves its links
    // behind, pointing at pseudo-terminal numbers the system soon gives to
    // other programs' terminals, which an open through them would reach.
    for (const QString &path : {m_pathA, m_pathB}) {
        // Only symbolic links are removed, so a real file at a path the caller chose is left
        // alone.
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
    }
}

RawTty::~RawTty()
{
    close();
}

bool RawTty::open(const QString &path)
{
    close();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal; O_NONBLOCK makes reads
    // and writes return EAGAIN instead of blocking, which the loops below depend on.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = path + QStringLiteral(": ") + systemError(errno);
        return false;
    }
    termios tio;
    // Raw mode is applied only when the attributes can be read; a failed tcgetattr or tcsetattr
    // still counts as opened.
    if (::tcgetattr(m_fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1; // so that an empty non-blocking read says EAGAIN, and 0 means hang-up
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    return true;
}

void RawTty::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // -1 marks the descriptor as closed, so close can be called twice and open calls it first.
    m_fd = -1;
}

bool RawTty::writeAll(const QByteArray &bytes, int timeoutMs)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("not open");
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN, EINTR and a zero-byte write fall through to the deadline check and a wait; any
        // other error stops the write with its text.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            m_error = systemError(errno);
            return false;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("timed out after %1 of %2 bytes").arg(done).arg(bytes.size());
            return false;
        }
        waitForDevice(m_fd, QSocketNotifier::Write, deadline);
    }
    return true;
}

QByteArray RawTty::readExactly(qint64 count, int timeoutMs)
{
    QByteArray result;
    if (m_fd < 0)
        return result;
    // Returns whatever arrived by the deadline, up to count; a short result means a timeout, end
    // of file or error, and only the last two set m_error.
    result.reserve(count);
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[65536];
    while (result.size() < count) {
        const ssize_t n = ::read(m_fd, buffer, size_t(qMin<qint64>(sizeof buffer, count - result.size())));
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        // With VMIN at 1, a read of 0 means the other end hung up rather than that no data was
        // there.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_error = n == 0 ? QStringLiteral("end of file") : systemError(errno);
            break;
        }
        if (deadline.hasExpired())
            break;
        waitForDevice(m_fd, QSocketNotifier::Read, deadline);
    }
    return result;
}

QByteArray RawTty::readAvailable()
{
    QByteArray result;
    if (m_fd < 0)
        return result;
    char buffer[65536];
    // Reads until the non-blocking descriptor has nothing left, and stops on an error or hang-up
    // too; it never waits.
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, n);
    }
    return result;
}

// Each end's stream is 2000 + 700 k bytes, so three ends get 2000, 2700 and 3400, and each stream
// has its own seed so the streams differ.
QList<QByteArray> writeAtRandom(const std::vector<std::unique_ptr<RawTty>> &far, quint32 seed)
{
    const int n = int(far.size());
    QRandomGenerator random(seed);
    QList<QByteArray> bytes;
    QList<qsizetype> done(n, 0);
    for (int k = 0; k < n; ++k)
        bytes << randomBytes(2000 + 700 * k, seed + quint32(k));
    for (;;) {
        QList<int> left;
        for (int k = 0; k < n; ++k) {
            if (done[k] < bytes[k].size())
                left << k;
        }
        if (left.isEmpty())
            break;
        // Picks a random unfinished end and writes 1 to 300 bytes of it, or fewer when its stream
        // is nearly done.
        const int k = left[int(random.bounded(quint32(left.size())))];
        const qsizetype chunk = qMin<qsizetype>(1 + random.bounded(300u), bytes[k].size() - done[k]);
        // A failed write returns an empty list instead of the streams.
        if (!far[size_t(k)]->writeAll(bytes[k].mid(done[k], chunk)))
            return {};
        done[k] += chunk;
        // Each end its own pace.
        if (random.bounded(4u) == 0) {
            QEventLoop pause;
            QTimer::singleShot(int(random.bounded(1u + 3u * quint32(k))), &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
    // Gives back each end's whole stream, so the reading side can compare what arrived against it.
    return bytes;
}
