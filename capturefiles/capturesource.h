#pragma once

#include "capturefile.h"
#include "eventsource.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

// A capture file (a saved session, a spool left by a crash, a pcap written by
// another program, or plain bytes) as the events of a timeline. The file is
// indexed a slice at a time from the event loop, so the first rows show at
// once and a window over a large file stays responsive while the rest is read.
// The notes on its packets (comments beyond an event's own words) become the
// bookmarks of their events as they are indexed.
class CaptureSource final : public EventSource
{
    Q_OBJECT

public:
    // The index goes to an unlinked scratch file in `scratchFolder` (by
    // default the program's cache folder), so a file of many millions of
    // packets costs little memory.
    explicit CaptureSource(const QString &scratchFolder = QString(), QObject *parent = nullptr);
    ~CaptureSource() override;

    // Opens `path`, a regular file, and starts indexing it from the event
    // loop. False, with `error` saying why, for a file that is missing or
    // cannot be read, a folder, a pipe, a socket or a device (never waiting
    // on one).
    bool open(const QString &path, QString *error = nullptr);
    QString path() const { return m_path; }
    CaptureFile::Format format() const { return m_file.format(); }

    // Indexes the whole file now, without the event loop (tests, tools).
    void indexAll();
    bool isIndexed() const { return m_file.atEnd(); }

    // Work done in one slice: at most about this long, so the window keeps
    // answering while a large file is read.
    static constexpr qint64 SliceNs = 10'000'000;
    // At most `blocks` blocks a slice as well (0, the default: only the time
    // bounds it), to see the slices on a small file.
    void setSliceBlocks(qint64 blocks) { m_sliceBlocks = blocks; }

    // --- EventSource
    qint64 readableCount() const override { return m_file.eventCount(); }
    RecordEvent event(qint64 i) const override { return m_file.event(i); }
    using EventSource::event;
    QByteArray payload(qint64 i) const override { return m_file.payload(i); }
    QString describe(qint64 i) const override { return m_file.describe(i); }
    // A capture's times are wall-clock nanoseconds already.
    qint64 wallTimeNs(qint64 time) const override { return time; }
    qint64 startEventTime() const override;
    // The mode of the first port opening the file tells of, or empty.
    QString mode() const override { return m_mode; }
    bool isGrowing() const override { return !m_file.atEnd(); }
    int openBytes(QString *error) const override;
    qint64 bytesOffset(const RecordEvent &e) const override { return e.offset; }
    bool errorsGrew(qint64 i) const override;
    QString notIndexed() const override { return m_file.notIndexed(); }
    TappedPorts ports() const override { return m_file.ports(); }

    // Other bounds for the index than CaptureFile's (tests), before open().
    void setEventLimits(qint64 events, qint64 memoryEvents) { m_file.setEventLimits(events, memoryEvents); }

    // The mode in a port-opened event's words ("Port opened: /dev/ttyUSB0,
    // 9600,N,8,1, handshake none"), or empty.
    static QString modeOfOpening(const QString &text);

signals:
    // Of the file's `total` bytes, `done` are indexed: after each slice's
    // eventsAppended.
    void progress(qint64 done, qint64 total);
    // The whole file is indexed: isGrowing() is false from the last
    // eventsAppended on (its count may be 0), and this follows it.
    void indexed();

private:
    void indexSlice();
    // Takes in what the events indexed since the last slice tell.
    void announce(qint64 first);

    CaptureFile m_file;
    QString m_path;
    QString m_mode;
    bool m_lookForMode = true;
    qint64 m_sliceBlocks = 0;
    qint64 m_announced = 0;
    size_t m_notesTaken = 0;
    QTimer m_slices;
    QElapsedTimer m_sliceClock;
};
