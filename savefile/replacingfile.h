#pragma once

#include "fddevice.h"

#include <QByteArray>
#include <QString>

// A whole file saved at a path the user gives, put in place only once it is
// complete: it is written under a temporary name in the same folder and
// renamed over the path by commit(). Until then a file already there stays
// whole, and it is never touched when writing fails, is cancelled or the
// program ends. The path is refused as UserFile::refusal says, when opened and
// again just before the rename (which replaces a link planted in between
// itself, never what it leads to).
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &path);
    // Without a commit, the temporary file goes and the path is as it was.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // false, with the reason in *why, when the path is refused or no file
    // can be made beside it.
    bool open(QString *why);
    // Where the contents are written, once open.
    QIODevice *device() { return &m_file; }
    // Puts the file in place, on disk, and closes it; refused (the temporary
    // gone) when a write to it failed.
    bool commit(QString *why);

    // Saves `bytes` as the whole file at `path` (open, write, commit); false,
    // with the reason in *why, when any step fails.
    static bool save(const QString &path, const QByteArray &bytes, QString *why);

private:
    void discard();

    QString m_path;
    QByteArray m_temporary;
    FdDevice m_file;
};
