/*
 * Keeps the event-to-note map behind one mutex. Every change takes the lock in an inner block and
 * emits changed() after leaving it, only when the map may have changed. Readers lock for each
 * call.
 */
#include "bookmarks.h"

#include <QMutexLocker>

namespace {
// A bookmark without words has an empty note, never a null one: a null
// note is what note() gives for no bookmark.
QString stored(const QString &note)
{
    return note.isNull() ? QStringLiteral("") : note;
}
} // namespace

void Bookmarks::set(qint64 event, const QString &note)
{
    if (event < 0)
        return;
    {
        QMutexLocker lock(&m_lock);
        const auto at = m_notes.constFind(event);
        // An equal note changes nothing, so no signal goes out.
        if (at != m_notes.cend() && *at == note)
            return;
        m_notes.insert(event, stored(note));
    }
    // Emitted once the lock is released, so a directly connected slot can call note() or
    // snapshot() without deadlocking on the non-recursive mutex.
    emit changed();
}

void Bookmarks::setAll(const Notes &notes)
{
    if (notes.isEmpty())
        return;
    {
        QMutexLocker lock(&m_lock);
        // Negative event indexes are skipped, and existing notes are overwritten.
        for (auto it = notes.cbegin(); it != notes.cend(); ++it)
            if (it.key() >= 0)
                m_notes.insert(it.key(), stored(*it));
    }
    emit changed();
}

void Bookmarks::remove(qint64 event)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_notes.remove(event) == 0)
            return;
    }
    emit changed();
}

void Bookmarks::clear()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_notes.isEmpty())
            return;
        m_notes.clear();
    }
    emit changed();
}

bool Bookmarks::contains(qint64 event) const
{
    QMutexLocker lock(&m_lock);
    return m_notes.contains(event);
}

QString Bookmarks::note(qint64 event) const
{
    QMutexLocker lock(&m_lock);
    return m_notes.value(event);
}

qsizetype Bookmarks::count() const
{
    QMutexLocker lock(&m_lock);
    return m_notes.size();
}

Bookmarks::Notes Bookmarks::snapshot() const
{
    QMutexLocker lock(&m_lock);
    return m_notes;
}

qint64 Bookmarks::next(qint64 event) const
{
    QMutexLocker lock(&m_lock);
    // upperBound skips an equal key: with bookmarks {3, 7}, next(3) gives 7 and next(7) gives -1.
    const auto at = m_notes.upperBound(event);
    return at == m_notes.cend() ? -1 : at.key();
}

qint64 Bookmarks::previous(qint64 event) const
{
    QMutexLocker lock(&m_lock);
    // lowerBound finds the first key not below `event`, so the entry before it is the nearest
    // earlier one: with {3, 7}, previous(7) gives 3 and previous(3) gives -1.
    auto at = m_notes.lowerBound(event);
    return at == m_notes.cbegin() ? -1 : std::prev(at).key();
}
