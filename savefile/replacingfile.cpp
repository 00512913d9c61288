#include "replacingfile.h"

#include "userfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReplacingFile::ReplacingFile(const QString &path)
    : m_path(path)
{}

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::open(QString *why)
{
    discard();
    const QString refused = UserFile::refusal(m_path);
    if (!refused.isEmpty()) {
        *why = refused;
        return false;
    }
    struct stat existing
    {};
    const bool replaces = ::lstat(QFile::encodeName(m_path).constData(), &existing) == 0;
    // Beside the path, so the rename stays on one file system; hidden, so a
    // folder view does not show it while it is written.
    const QFileInfo info(m_path);
    const QByteArray stem = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName());
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; fd < 0 && error == EEXIST && attempt < 100; ++attempt) {
        m_temporary = stem + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // 0666 less the umask, as any new file the user saves.
        fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        m_temporary.clear();
        *why = UserFile::reason(error);
        return false;
    }
    // A file replaced keeps its permissions.
    if (replaces)
        ::fchmod(fd, existing.st_mode & 07777);
    m_file.openFd(fd);
    return true;
}

bool ReplacingFile::commit(QString *why)
{
    if (!m_file.isOpen()) {
        *why = QStringLiteral("not open");
        return false;
    }
    QString failed;
    if (m_file.hasFailed())
        failed = m_file.errorString();
    // On disk before it stands in for the file that was there.
    else if (::fdatasync(m_file.handle()) != 0)
        failed = UserFile::reason(errno);
    else if (failed = UserFile::refusal(m_path);
             failed.isEmpty() && ::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        failed = UserFile::reason(errno);
    if (!failed.isEmpty()) {
        *why = failed;
        discard();
        return false;
    }
    m_temporary.clear();
    m_file.close();
    return true;
}

void ReplacingFile::discard()
{
    m_file.close();
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
}

bool ReplacingFile::save(const QString &path, const QByteArray &bytes, QString *why)
{
    ReplacingFile file(path);
    QString failed;
    bool ok = file.open(&failed);
    if (ok && file.device()->write(bytes) != bytes.size()) {
        failed = file.device()->errorString();
        ok = false;
    }
    ok = ok && file.commit(&failed);
    if (!ok && why)
        *why = failed;
    return ok;
}
