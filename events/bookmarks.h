#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

// The notes a user put on a source's events: a bookmark belongs to the event
// that holds its row's first byte, so it stays on that spot however the rows
// are cut. Saved files carry each note as its packet's comment, and an opened
// file's packet comments come back as bookmarks. Read from any thread (a save
// runs beside the window); changed from one.
class Bookmarks : public QObject
{
    Q_OBJECT

public:
    // Event index to note (a note may be empty, never null).
    using Notes = QMap<qint64, QString>;

    using QObject::QObject;

    // Bookmarks `event` with `note`, or changes its note.
    void set(qint64 event, const QString &note);
    // Takes in many at once (an opened file's), with one changed() signal.
    void setAll(const Notes &notes);
    void remove(qint64 event);
    void clear();

    bool contains(qint64 event) const;
    // The note, empty for a bookmark without words, null for no bookmark.
    QString note(qint64 event) const;
    qsizetype count() const;
    // All of them as they are now: a copy that later changes leave alone.
    Notes snapshot() const;
    // The first bookmarked event after `event` (before it), or -1.
    qint64 next(qint64 event) const;
    qint64 previous(qint64 event) const;

signals:
    void changed();

private:
    mutable QMutex m_lock;
    Notes m_notes;
};
