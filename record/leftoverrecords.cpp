#include "leftoverrecords.h"

#include "pcapng.h"
#include "userfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Pcapng::ByteOrderMagic;
using Pcapng::EnhancedPacketType;
using Pcapng::InterfaceType;
using Pcapng::SectionHeaderType;

constexpr qint64 SectionHeaderMinimum = 28;
constexpr qint64 InterfaceMinimum = 20;
constexpr qint64 BlockMinimum = 12;
// Read of each record to check its header and find its port: the header and
// the first events, which a session writes before any data.
constexpr qint64 HeadBytes = 8192;
constexpr qint64 CopyChunk = qint64(1) << 20;
const QString PortOpened = QStringLiteral("Port opened: ");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An open descriptor, closed (and so its lock let go) when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    // Closes it now, saying whether the close went well (a copy's last
    // writes can fail only here on some file systems).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

quint32 field(const QByteArray &head, qint64 at, bool bigEndian)
{
    const auto *p = reinterpret_cast<const uchar *>(head.constData() + at);
    return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

// The length of the block at `at` when `head` holds it whole: a length of at
// least `minimum`, a multiple of four, and the same length again at its end.
// 0 when not.
qint64 wholeBlock(const QByteArray &head, qint64 at, bool bigEndian, qint64 minimum)
{
    if (at + BlockMinimum > head.size())
        return 0;
    const qint64 length = field(head, at + 4, bigEndian);
    if (length < minimum || length % 4 != 0 || at + length > head.size())
        return 0;
    return field(head, at + length - 4, bigEndian) == length ? length : 0;
}

// The length of the section header and interface description that `head`
// begins with, as every pcapng reader needs them; 0 when it does not begin
// with them.
qint64 headerLength(const QByteArray &head, bool *bigEndian)
{
    if (head.size() < SectionHeaderMinimum + InterfaceMinimum || field(head, 0, false) != SectionHeaderType)
        return 0;
    // The block type reads the same in either order; the magic tells which.
    if (field(head, 8, false) == ByteOrderMagic)
        *bigEndian = false;
    else if (field(head, 8, true) == ByteOrderMagic)
        *bigEndian = true;
    else
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const quint16 major = *bigEndian ? qFromBigEndian<quint16>(p + 12) : qFromLittleEndian<quint16>(p + 12);
    const qint64 section = wholeBlock(head, 0, *bigEndian, SectionHeaderMinimum);
    if (major != 1 || section == 0)
        return 0;
    const qint64 interface = wholeBlock(head, section, *bigEndian, InterfaceMinimum);
    if (interface == 0 || field(head, section, *bigEndian) != InterfaceType)
        return 0;
    return section + interface;
}

QString portFromHead(const QByteArray &head, qint64 from, bool bigEndian)
{
    if (bigEndian)
        return QString(); // not one of the program's own, which are little-endian
    for (qint64 at = from, length; (length = wholeBlock(head, at, false, BlockMinimum)) > 0; at += length) {
        if (field(head, at, false) != EnhancedPacketType)
            continue;
        const QString comment = Pcapng::packetComment(head.mid(at, length));
        if (comment.startsWith(PortOpened))
            return comment.mid(PortOpened.size()).section(QLatin1Char(','), 0, 0).trimmed();
    }
    return QString();
}

// A left-over record opened, locked against every other run while this
// lasts.
struct Opened
{
    Fd fd;
    struct stat st
    {};
    QByteArray head;
    qint64 headerLength = 0;
    bool bigEndian = false;
};

bool openLeftover(const QString &path, Opened *r)
{
    // Without blocking on a pipe or a device's open, and without following a
    // link to who knows where: only a regular file in the folder itself.
    r->fd.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    const int fd = r->fd.get();
    if (fd < 0 || ::fstat(fd, &r->st) != 0 || !S_ISREG(r->st.st_mode))
        return false;
    // A running program holds its own record's lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Blocks are whole words: a file cut short mostly ends off one.
    if (r->st.st_size % 4 != 0)
        return false;
    r->head.resize(qsizetype(qMin<qint64>(HeadBytes, r->st.st_size)));
    qint64 done = 0;
    while (done < r->head.size()) {
        const ssize_t n = ::pread(fd, r->head.data() + done, size_t(r->head.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    r->head.truncate(qsizetype(done));
    r->headerLength = headerLength(r->head, &r->bigEndian);
    return r->headerLength > 0;
}

// The mode a new file gets here: what the umask leaves of 0666. Read, not
// set and set back, which would race with files made on other threads.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mode_t(0666 & ~mask);
}

// Puts `from` in place as `to`; gives 0 or the error. With `replace` a file
// of that name is replaced in one step; without, such a file stays and the
// answer is EEXIST.
int place(const QByteArray &from, const QByteArray &to, bool replace)
{
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without that kind of rename: a new link fails as well
    // when the name is taken.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST || errno == EXDEV || errno == ENOENT)
        return errno;
    // Nor links (a FAT stick): look first.
    struct stat st
    {};
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Copies the record to a new file beside `to`, whole and on disk, and gives
// that file's name; empty with `error` set when it fails (nothing is left).
QByteArray copyBeside(int from, const QByteArray &to, const std::atomic<bool> *cancel, int *error)
{
    const qsizetype slash = to.lastIndexOf('/');
    QByteArray temporary
        = (slash < 0 ? QByteArray() : to.left(slash + 1)) + '.' + (slash < 0 ? to : to.mid(slash + 1)) + ".XXXXXX";
    Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0) {
        *error = errno;
        return QByteArray();
    }
    std::vector<char> buffer(CopyChunk);
    *error = 0;
    for (off_t at = 0; *error == 0;) {
        if (cancel && cancel->load()) {
            *error = ECANCELED;
            break;
        }
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            *error = errno;
        if (n <= 0)
            break;
        for (ssize_t written = 0; written < n && *error == 0;) {
            const ssize_t w = ::write(out.get(), buffer.data() + written, size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                *error = w < 0 ? errno : EIO;
            else
                written += w;
        }
        at += n;
    }
    // On disk before the record it copies is removed.
    if (*error == 0 && (::fchmod(out.get(), newFileMode()) != 0 || ::fsync(out.get()) != 0))
        *error = errno;
    if (!out.close() && *error == 0)
        *error = errno;
    if (*error != 0) {
        ::unlink(temporary.constData());
        return QByteArray();
    }
    return temporary;
}

// `target`, or with n > 0 "name-n.pcapng" beside it.
QString numbered(const QString &target, int n)
{
    if (n == 0)
        return target;
    const QString suffix = QStringLiteral(".pcapng");
    if (target.endsWith(suffix))
        return target.chopped(suffix.size()) + QStringLiteral("-%1").arg(n) + suffix;
    return target + QStringLiteral("-%1").arg(n);
}

QString notLeftover(const QString &spool)
{
    return QStringLiteral("%1 is no longer a session record left behind").arg(spool);
}

} // namespace

QList<LeftoverRecord> LeftoverRecords::scan(const QString &directory)
{
    QList<LeftoverRecord> found;
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return found;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1String("session-")) && name.endsWith(QLatin1String(".pcapng")))
            names << name;
    }
    ::closedir(dir);
    names.sort();
    const QDir in(directory);
    for (const QString &name : std::as_const(names)) {
        if (std::optional<LeftoverRecord> r = inspect(in.absoluteFilePath(name)))
            found << *r;
    }
    return found;
}

std::optional<LeftoverRecord> LeftoverRecords::inspect(const QString &path)
{
    Opened opened;
    if (!openLeftover(path, &opened))
        return std::nullopt;
    LeftoverRecord r;
    r.path = path;
    r.size = opened.st.st_size;
    r.lastWritten
        = QDateTime::fromMSecsSinceEpoch(qint64(opened.st.st_mtim.tv_sec) * 1000 + opened.st.st_mtim.tv_nsec / 1000000);
    r.port = portFromHead(opened.head, opened.headerLength, opened.bigEndian);
    return r;
}

bool LeftoverRecords::save(const QString &spool, const QString &target, Existing existing, QString *savedAs,
                           QString *error, const std::atomic<bool> *cancel)
{
    Opened record;
    if (!openLeftover(spool, &record)) {
        *error = notLeftover(spool);
        return false;
    }
    const bool replace = existing == Existing::Replace;
    const QByteArray source = QFile::encodeName(spool);
    QByteArray copy; // the copy beside the target, when it is on another file system
    QString to;
    int failed = 0;
    for (int n = 0;; ++n) {
        if (n == 1000) {
            failed = EEXIST;
            break;
        }
        to = numbered(target, n);
        const QByteArray name = QFile::encodeName(to);
        struct stat st
        {};
        if (::stat(name.constData(), &st) == 0 && st.st_dev == record.st.st_dev && st.st_ino == record.st.st_ino) {
            if (!replace)
                continue; // the name is taken, by the record itself
            // Its own name, or another link to it: "replacing" it would lose it.
            *error = QStringLiteral("%1 is that session record itself; choose another name").arg(to);
            return false;
        }
        // Replaced, a link would go rather than what it leads to, but a link
        // or a FIFO is not the file the user asked to replace.
        if (const QString refused = replace ? UserFile::refusal(to) : QString(); !refused.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(to, refused);
            return false;
        }
        failed = place(copy.isEmpty() ? source : copy, name, replace);
        if (failed == EXDEV && copy.isEmpty()) {
            copy = copyBeside(record.fd.get(), name, cancel, &failed);
            if (copy.isEmpty())
                break;
            failed = place(copy, name, replace);
        }
        if (failed != EEXIST || replace)
            break;
    }
    if (failed != 0) {
        if (!copy.isEmpty())
            ::unlink(copy.constData());
        *error
            = failed == ECANCELED ? QStringLiteral("cancelled") : QStringLiteral("%1: %2").arg(to, systemError(failed));
        return false;
    }
    *savedAs = to;
    if (copy.isEmpty()) {
        // Moved as it is: the spool's own mode (for the user alone) gives
        // way to what a file the user saves gets.
        ::fchmod(record.fd.get(), newFileMode());
        return true;
    }
    if (::unlink(source.constData()) != 0) {
        *error = QStringLiteral("saved to %1, but %2 could not be removed: %3").arg(to, spool, systemError(errno));
        return false;
    }
    return true;
}

bool LeftoverRecords::discard(const QString &spool, QString *error)
{
    Opened record;
    if (!openLeftover(spool, &record)) {
        *error = notLeftover(spool);
        return false;
    }
    if (::unlink(QFile::encodeName(spool).constData()) != 0) {
        *error = QStringLiteral("%1: %2").arg(spool, systemError(errno));
        return false;
    }
    return true;
}
