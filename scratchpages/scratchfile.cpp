#include "scratchfile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openUnlinkedFile(const QString &folder, const char *namePrefix)
{
    const QByteArray dir = QFile::encodeName(folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These are how a kernel or file system without O_TMPFILE refuses it;
    // any other error would stop a named file as well.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray name = dir + '/' + namePrefix + "-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

bool makePrivateFolder(const QString &folder)
{
    QByteArray path = QFile::encodeName(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    // Each missing folder from the top down, so that none is ever open to
    // others, not even for a moment.
    struct stat st
    {};
    for (qsizetype at = 0; at >= 0;) {
        at = path.indexOf('/', at + 1);
        const QByteArray part = at < 0 ? path : path.left(at);
        if (::stat(part.constData(), &st) != 0 && ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link the user put there: where it leads is theirs to arrange.
        if (::stat(path.constData(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 07700);
    return true;
}

QString folderError(const QString &folder, int error)
{
    return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}
