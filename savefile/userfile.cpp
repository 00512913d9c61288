#include "userfile.h"

#include "fddevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserFile {

QString refusal(const QString &path)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // nothing there, or nothing to tell before trying
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    return QString();
}

namespace {

// Takes `fd`, just opened at `path` by open(2), into `file` once it is known
// to be a regular file: emptied when it holds anything, blocking again.
// Closes it and says why when it cannot be written.
bool takeOpened(FdDevice *file, int fd, QString *why)
{
    struct stat st
    {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        *why = QStringLiteral("is not a regular file");
    // A file already empty is left as it is: ext4 takes truncating a file
    // to nothing as the start of its replacement and writes the whole file
    // out when it is closed, which for a capture of hundreds of megabytes
    // (every file of a ring) is a burst of disk work nobody asked for.
    else if (st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        error = errno;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0)
        *why = reason(error);
    if (error != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    file->openFd(fd);
    return true;
}

int openRetrying(const QString &path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do
        fd = ::open(name.constData(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool openInPlace(FdDevice *file, const QString &path, QString *why)
{
    // Not O_TRUNC: what is there is emptied only once it is known to be a
    // regular file. O_NONBLOCK: a FIFO with no reader is refused at once
    // (ENXIO) instead of holding the open up until one comes.
    const int fd = openRetrying(path, 0);
    if (fd < 0) {
        const int error = errno;
        // ELOOP (a link), ENXIO (a FIFO or socket), EISDIR: said by what is there.
        const QString refused = refusal(path);
        *why = refused.isEmpty() ? reason(error) : refused;
        return false;
    }
    return takeOpened(file, fd, why);
}

bool createNew(FdDevice *file, const QString &path, QString *why)
{
    // O_EXCL: whatever is there, a link to nowhere included, stays as it is,
    // and a second writer making the same name at the same moment is refused
    // by the system itself rather than by a look taken before.
    const int fd = openRetrying(path, O_EXCL);
    if (fd < 0) {
        *why = errno == EEXIST ? QStringLiteral("is there already") : reason(errno);
        return false;
    }
    return takeOpened(file, fd, why);
}

QString reason(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("disk full");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace UserFile
