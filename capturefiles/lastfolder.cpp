/*
 * Keeps the start folder of file dialogs in the settings under Key. Remember stores the folder of
 * a path; Get returns it while it is still a folder other than `avoid`, else the documents
 * location if that exists, else home.
 */
#include "lastfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace LastFolder {

namespace {

bool sameFolder(const QString &a, const QString &b)
{
    // Compared canonically, so a link to the avoided folder, or a path through "..", still counts
    // as the same folder.
    return !b.isEmpty() && QFileInfo(a).canonicalFilePath() == QFileInfo(b).canonicalFilePath();
}

} // namespace

QString Get(const QSettings *settings, const QString &avoid)
{
    if (settings) {
        const QString last = settings->value(QLatin1String(Key)).toString();
        if (!last.isEmpty() && QFileInfo(last).isDir() && !sameFolder(last, avoid))
            return last;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void Remember(QSettings *settings, const QString &path, bool isFolder)
{
    if (!settings || path.isEmpty())
        return;
    const QFileInfo info(path);
    settings->setValue(QLatin1String(Key), isFolder ? info.absoluteFilePath() : info.absolutePath());
}

} // namespace LastFolder
