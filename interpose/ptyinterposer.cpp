#include "ptyinterposer.h"

#include "ptytermios.h"

#include <QFileInfo>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <initializer_list>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A read of the master brings what its line discipline holds (4 KiB) at
// most, and a terminal holds about 12 KiB each way in all, so the kernel's
// work comes in 4 KiB steps whatever is asked: what is left to this side is
// to add no steps, wake-ups or copies of its own. A wake reads what the
// terminal holds, into one buffer, and hands it on as one block of its
// exact size (one copy here); a full buffer is handed on at once, and after
// this much in one wake the window's own events run.
constexpr qsizetype ReadBlock = 64 * 1024;
constexpr qsizetype ReadsUpTo = 1024 * 1024;

// Whether `link` is a link such as open() makes (the user's own symbolic
// link to a pseudo-terminal) whose terminal is gone: the run that made it was
// killed before it could remove it. Its terminal's number is free for any
// other program's next terminal, so the link must not stay: a program that
// opened it would talk to a stranger. A terminal made after the link is such
// a stranger, not the link's own.
bool isLeftBehind(const QByteArray &link, const struct stat &linkStat)
{
    if (!S_ISLNK(linkStat.st_mode) || linkStat.st_uid != ::getuid())
        return false;
    char target[256] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    const QByteArrayView pts("/dev/pts/");
    if (n <= pts.size() || !QByteArrayView(target, n).startsWith(pts))
        return false;
    for (ssize_t i = pts.size(); i < n; ++i)
        if (target[i] < '0' || target[i] > '9')
            return false;
    struct stat terminal;
    if (::stat(target, &terminal) != 0)
        return errno == ENOENT;
    const auto after = [](const timespec &a, const timespec &b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    return S_ISCHR(terminal.st_mode) && after(terminal.st_ctim, linkStat.st_mtim);
}

} // namespace

PtyInterposer::PtyInterposer(QObject *parent)
    : QObject(parent)
{}

PtyInterposer::~PtyInterposer()
{
    close();
}

QString PtyInterposer::defaultLinkPath()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStringLiteral("/tmp/portlark-%1").arg(::getuid());
    else
        base += QStringLiteral("/portlark");
    // Private to the user: nobody else may put a link of their own here. A
    // folder of that name that someone else made (or opened to others) is
    // not used; a fresh one of a name of its own is.
    const QByteArray folder = QFile::encodeName(base);
    ::mkdir(folder.constData(), 0700);
    struct stat st;
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 022)) {
        QByteArray fresh = folder + "-XXXXXX";
        if (!::mkdtemp(fresh.data()))
            return base + QStringLiteral("/tty");
        base = QFile::decodeName(fresh);
    }
    return base + QStringLiteral("/tty");
}

bool PtyInterposer::open(const QString &linkPath, const PortSettings &initial, QString *why)
{
    if (isOpen()) {
        *why = QStringLiteral("already interposing at %1").arg(m_link);
        return false;
    }
    if (linkPath.isEmpty()) {
        *why = QStringLiteral("no path given for the pseudo-terminal");
        return false;
    }
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st;
    if (::lstat(link.constData(), &st) == 0 && isLeftBehind(link, st))
        ::unlink(link.constData());
    if (::lstat(link.constData(), &st) == 0) {
        *why = QStringLiteral("%1 already exists; Portlark does not replace it (remove it or choose another path)")
                   .arg(linkPath);
        return false;
    }
    const QString folder = QFileInfo(linkPath).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        *why = QStringLiteral("%1: the folder %2 does not exist").arg(linkPath, folder);
        return false;
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *why = QStringLiteral("cannot make a pseudo-terminal: %1").arg(systemError(errno));
        return false;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        *why = QStringLiteral("cannot make a pseudo-terminal: %1").arg(systemError(errno));
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    bool carried = false;
    int on = 1;
    if (slave < 0 || !PtyTermios::prepare(slave, initial, &carried) || ::ioctl(master, TIOCPKT, &on) != 0
        || ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        *why = QStringLiteral("cannot set up the pseudo-terminal %1: %2")
                   .arg(QString::fromLocal8Bit(name), systemError(errno));
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        return false;
    }
    if (::symlink(name, link.constData()) != 0) {
        const int error = errno;
        *why = error == EEXIST ? QStringLiteral("%1 already exists; Portlark does not replace it").arg(linkPath)
                               : QStringLiteral("%1: %2").arg(linkPath, systemError(error));
        ::close(slave);
        ::close(master);
        return false;
    }

    m_master = master;
    m_slave = slave;
    m_link = linkPath;
    m_slavePath = QString::fromLocal8Bit(name);
    m_formatCarried = carried;
    PtyTermios::read(m_slave, &m_settings);
    m_out.clear();
    m_outAt = 0;
    m_outBytes = 0;
    m_taken = 0;
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyInterposer::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyInterposer::writeMaster);
    m_resume = new QTimer(this);
    m_resume->setSingleShot(true);
    m_resume->setInterval(50);
    connect(m_resume, &QTimer::timeout, this, [this] {
        if (m_readNotifier)
            m_readNotifier->setEnabled(m_reading);
    });
    m_readNotifier->setEnabled(m_reading);
    return true;
}

void PtyInterposer::close()
{
    if (!isOpen())
        return;
    // Closing may be asked for from within their own signals.
    for (QObject *o : std::initializer_list<QObject *>{m_readNotifier, m_writeNotifier, m_resume}) {
        if (auto *n = qobject_cast<QSocketNotifier *>(o))
            n->setEnabled(false);
        o->deleteLater();
    }
    m_resume->stop();
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_resume = nullptr;
    // The path may have been replaced since by someone else's file: only
    // our own link goes.
    const QByteArray link = QFile::encodeName(m_link);
    char target[256] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QString::fromLocal8Bit(target, n) == m_slavePath)
        ::unlink(link.constData());
    ::close(m_slave);
    ::close(m_master);
    m_slave = m_master = -1;
    m_out.clear();
    m_outAt = 0;
    m_outBytes = 0;
}

void PtyInterposer::setReading(bool on)
{
    m_reading = on;
    if (m_readNotifier && !m_resume->isActive())
        m_readNotifier->setEnabled(on);
}

void PtyInterposer::readMaster()
{
    // The buffer's first byte is spare: each read's own first byte (packet
    // mode's header) lands on the last byte already held, which is kept
    // aside and put back, so that the bytes of several reads follow each
    // other and go on in one block of their exact size.
    m_readBuffer.resize(ReadBlock + 1);
    char *const buffer = m_readBuffer.data();
    qsizetype held = 0;
    auto handOn = [&] {
        if (held > 0)
            emit received(QByteArray(buffer + 1, std::exchange(held, 0)));
    };
    for (qsizetype taken = 0; taken < ReadsUpTo && m_reading;) {
        char *const at = buffer + held;
        const char kept = *at;
        const ssize_t n = ::read(m_master, at, size_t(ReadBlock + 1 - held));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            // No terminal on the other side (cannot happen while the slave
            // stays open here, but a read that fails must not spin): listen
            // again a little later.
            m_readNotifier->setEnabled(false);
            m_resume->start();
            break;
        }
        // Packet mode: the first byte says what the read holds.
        const char header = *at;
        *at = kept;
        if (header == TIOCPKT_DATA) {
            held += n - 1;
            taken += n - 1;
            if (held == ReadBlock) {
                handOn();
                if (!isOpen())
                    return;
            }
            // Read on only while the terminal holds more now. A read that
            // finds it empty waits for the kernel's worker to bring the
            // program's next bytes, a sleep and a wake-up of its own per
            // 4 KiB; poll says when they are there at no such cost.
            int more = 0;
            if (::ioctl(m_master, FIONREAD, &more) != 0 || more <= 0)
                break;
            continue;
        }
        if (header & TIOCPKT_IOCTL) {
            // Bytes written before the change go out before it takes effect.
            handOn();
            checkSettings();
            if (!isOpen())
                return;
        }
    }
    handOn();
}

void PtyInterposer::checkSettings()
{
    if (!isOpen())
        return;
    PtyTermios::keepReporting(m_slave);
    PortSettings now;
    if (!PtyTermios::read(m_slave, &now) || now == m_settings)
        return;
    m_settings = now;
    emit settingsChanged(now);
}

void PtyInterposer::write(const QByteArray &bytes)
{
    if (!isOpen() || bytes.isEmpty())
        return;
    // Kept as given (shared, not copied), behind what already waits.
    m_out.push_back(bytes);
    m_outBytes += bytes.size();
    if (m_out.size() == 1)
        writeMaster();
    // What waits may wait long (up to the program's whole share): it keeps
    // no more memory than its bytes, however large the block it came in.
    if (!m_out.empty() && m_out.back().capacity() > 2 * m_out.back().size() + 4096)
        m_out.back().squeeze();
}

void PtyInterposer::writeMaster()
{
    while (!m_out.empty()) {
        const QByteArray &front = m_out.front();
        const size_t wanted = size_t(front.size() - m_outAt);
        const ssize_t n = ::write(m_master, front.constData() + m_outAt, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_outAt += n;
        m_outBytes -= n;
        m_taken += n;
        if (m_outAt == front.size()) {
            m_out.pop_front();
            m_outAt = 0;
        }
        // A write that took less than it was given found the terminal full:
        // asking again now would only be told so.
        if (size_t(n) < wanted)
            break;
    }
    // The terminal is full until the program reads: wait for room.
    m_writeNotifier->setEnabled(!m_out.empty());
}
