#pragma once

#include "framedrows.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <functional>

// Saves chosen rows of a FramedRows (those a filter shows, those selected)
// as pcapng of link type 250, one packet per frame: a frame is one packet
// of its bytes as they were on the line, stamped with the time its first
// byte was seen; any other row is its event as the session writer writes
// that kind, a run not kept one marker for the run. A frame longer than a
// reader takes goes out in pieces by the session writer's rule. The source's
// bookmarks go on the packets of their rows as notes.
//
// Incremental, so it can run in slices or on a thread of its own (the rows'
// readers may be called from any thread).
class FrameSaver
{
public:
    // The row saved `k`th, for k in [0, count).
    using RowAt = std::function<qint64(qint64 k)>;

    FrameSaver(const FramedRows &rows, RowAt rowAt, qint64 count, QIODevice *out);

    // The comment of the file's section header (by default the one a
    // session file has: when the source began).
    void setComment(const QString &comment) { m_comment = comment; }

    // Writes the file header.
    bool begin();
    // Writes up to `budgetRows` more rows. Returns true while rows remain
    // and nothing failed.
    bool step(qint64 budgetRows);
    // Writes what is buffered.
    bool finish();
    // All at once: begin, steps until done or `cancel` is set (progress told
    // between steps), finish. False when it failed or was cancelled.
    bool run(const std::atomic<bool> *cancel = nullptr,
             const std::function<void(qint64 done, qint64 count)> &progress = {});

    qint64 rowsDone() const { return m_done; }
    qint64 count() const { return m_count; }
    QString errorString() const { return m_error; }

private:
    void writeRow(qint64 i);
    bool flushBuffer();

    const FramedRows &m_rows;
    RowAt m_rowAt;
    qint64 m_count;
    QIODevice *m_out;
    QString m_comment;
    qint64 m_done = 0;
    QByteArray m_buffer;
    QString m_error;
    // The source's bookmarks as begin() found them.
    Bookmarks::Notes m_notes;
};
