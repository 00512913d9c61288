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

bool openInPlace(FdDevice *file, const QString &path, QString *why)
{
    // Not O_TRUNC: what is there is emptied only once it is known to be a
    // regular file. O_NONBLOCK: a FIFO with no reader is refused at once
    // (ENXIO) instead of holding the open up until one comes.
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // ELOOP (a link), ENXIO (a FIFO or socket), EISDIR: said by what is there.
        const QString refused = refusal(path);
        *why = refused.isEmpty() ? reason(error) : refused;
        return false;
    }
    struct stat st
    {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        *why = QStringLiteral("is not a regular file");
    else if (::ftruncate(fd, 0) != 0)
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

QString reason(int error)
{
    if (error == ENOSPC)
        return QStringLiteral("disk full");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace UserFile
