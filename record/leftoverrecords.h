#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// A session record that a run which did not end properly left behind.
struct LeftoverRecord
{
    QString path;
    qint64 size = 0;
    QDateTime lastWritten;
    QString port; // the device of the record's first port opening; empty if none
};

// Finds the session records left behind in the spool folder, and saves or
// discards them. A file there is taken for one only when it is a regular
// file (no link is followed, and no pipe or device is waited on), no running
// program holds its lock, and it begins with a whole pcapng section header
// and interface description. Anything else is left alone: it is not the
// program's to offer or to delete.
class LeftoverRecords
{
public:
    // The left-over records in `directory`, by name.
    static QList<LeftoverRecord> scan(const QString &directory);
    // `path` as a left-over record, or nothing when it is not one (now).
    static std::optional<LeftoverRecord> inspect(const QString &path);

    enum class Existing {
        Replace,    // a file of the target's name is replaced (the user agreed)
        NumberAnew, // else "name-1.pcapng", "name-2.pcapng", ... is taken
    };
    // Moves the record at `spool` to `target`: renamed when both are on one
    // file system, else copied to a file beside the target that is renamed
    // into place once whole, and only then is the record removed. Nothing at
    // the target is removed before the move has succeeded, and a target that
    // is the record itself is refused. The saved file's mode follows the
    // umask, as any new file's does. `cancel` stops a copy, leaving the
    // record as it was. `savedAs` gets the file's final name.
    static bool save(const QString &spool, const QString &target, Existing existing, QString *savedAs, QString *error,
                     const std::atomic<bool> *cancel = nullptr);
    // Deletes the record at `spool`, if it still is a left-over record.
    static bool discard(const QString &spool, QString *error);
};
