#pragma once

#include "chunkedarray.h"
#include "eventsource.h"
#include "lineobserver.h"
#include "recordevent.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <atomic>

// The session record: every event on the open port, in order, spooled as it
// happens to a pcapng file (link type 250, RTAC serial) that Wireshark reads
// as it is, with only a small index of the events kept in memory.
//
// The record lives on the thread of the serial control it observes; the
// observer calls only append to a memory buffer that a timer writes out
// every 50 ms (sooner when it grows large), so a crash loses at most that.
// The spool is locked while the record owns it; a spool whose lock is free
// was left by a run that ended without cleaning up (see orphanedSpools()).
class SessionRecord final
    : public EventSource
    , public LineObserver
{
    Q_OBJECT

public:
    // Spools under `directory` (default: defaultDirectory()), a folder it
    // makes or keeps readable by the user alone; the spool is 0600.
    explicit SessionRecord(const QString &directory = QString(), QObject *parent = nullptr);
    // Removes the spool unless keepSpool() was called.
    ~SessionRecord() override;

    // $XDG_CACHE_HOME/NerovaPortlark (default ~/.cache/NerovaPortlark).
    static QString defaultDirectory();
    // Spools in `directory` that no running program owns (left by a crash),
    // as LeftoverRecords::scan() finds them.
    static QStringList orphanedSpools(const QString &directory = QString());

    // Whether the spool could be created; errorString() says why not.
    bool isValid() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }

    // --- LineObserver: the events, with the time they happened.
    void portOpened(qint64 time, const QString &device, const QString &mode, int handshake, bool reopened) override;
    void portClosed(qint64 time) override;
    void portLost(qint64 time, const QString &reason) override;
    void bytesReceived(qint64 time, const QByteArray &bytes) override;
    void bytesSent(qint64 time, const QByteArray &bytes) override;
    void outputLines(qint64 time, bool dtr, bool rts) override;
    void inputLines(qint64 time, bool cts, bool dsr, bool cd, bool ri) override;
    void errorCounters(qint64 time, const ErrorCounters &counters) override;
    void noErrorCounters(qint64 time) override;
    void breakSent(qint64 time, int milliseconds) override;
    void interposed(qint64 time, const QString &what) override;
    void marked(qint64 time, const QString &text) override;

    // Marks, at `time`, that something beside the record could not keep what
    // the record holds (the input pane past a full disk): a "not kept" event
    // with `comment` as its words.
    void markNotKept(qint64 time, const QString &comment);

    // --- Reading the record: on the record's thread, or from any thread for
    // events below committedCount().
    qint64 eventCount() const { return m_index.size(); }
    RecordEvent event(qint64 i) const override;
    using EventSource::event;
    // The event's bytes (empty for line events and lost ones).
    QByteArray payload(qint64 i) const override;
    // The event in words ("DTR on, RTS off", "Port opened: ..."); for data
    // events their direction and length.
    QString describe(qint64 i) const override;
    // The event's whole pcapng block as the spool holds it (empty if lost).
    QByteArray spoolBlock(qint64 i) const;

    // Events already written to the spool. These never change again, so
    // another thread (a long save) may read events and payloads below this
    // count while the record goes on growing.
    qint64 committedCount() const { return m_committed.load(std::memory_order_acquire); }

    // --- EventSource: what has reached the spool, read from the spool.
    qint64 readableCount() const override { return committedCount(); }
    qint64 startEventTime() const override { return m_startMono; }
    bool isGrowing() const override { return true; }
    int openBytes(QString *error) const override;
    qint64 bytesOffset(const RecordEvent &e) const override;
    bool errorsGrew(qint64 i) const override;

    // Wall-clock time of the session's start and CLOCK_MONOTONIC at it.
    QDateTime startTime() const;
    qint64 startMonotonic() const { return m_startMono; }
    // Wall-clock nanoseconds since the epoch of a monotonic event time.
    qint64 wallTimeNs(qint64 monotonic) const override { return m_startWallNs + (monotonic - m_startMono); }
    // The comment of a session file's section header: when the session
    // started, in local time with its UTC offset.
    QString headerComment() const;
    // The control lines of `port` in force after the latest event (none
    // while closed); port 0 is the one port of a record that has one.
    quint8 linesInForce(quint8 port = 0) const { return m_lineState[port]; }
    // The mode string of the latest open ("" before the first).
    QString mode() const override { return m_mode; }

    QString spoolPath() const { return m_path; }
    // Bytes written to the spool file so far.
    qint64 spoolSize() const { return m_flushed.load(std::memory_order_relaxed); }
    // Data bytes the spool could not keep (disk full), by direction.
    qint64 lostReceived() const { return m_lost.received; }
    qint64 lostSent() const { return m_lost.sent; }

    // Names the tapped ports of a record of several (see RecordEvent::port()
    // and LineObserver::setPort()), before the first event: the spool then
    // has one interface per port, as a saved file has. False once events
    // are in, or when the spool cannot be written.
    bool setPorts(const TappedPorts &ports);
    TappedPorts ports() const override { return m_ports; }

    // Keep the spool file at destruction (it has been saved as it is).
    void keepSpool() { m_keep = true; }

    // Writes everything buffered to the spool now.
    void flush();

    // The words of a line event of `kind` (OutputLines, InputLines) with
    // `lines` in force: "DTR on, RTS off", "CTS off, DSR on, CD off, RI off".
    static QString linesText(quint8 kind, quint8 lines);

signals:
    // (eventsAppended: new events are in the index and in the spool; emitted
    // at most once per flush.)
    // The spool's disk is nearly full or cannot take more (message for the
    // status line), or has room again (empty message).
    void storageProblem(const QString &message);

private:
    void append(quint8 kind, qint64 time, const QByteArray &payload, const QString &comment);
    // Puts an event into the index and the buffer, without writing.
    void take(quint8 kind, qint64 time, const QByteArray &payload, const QString &comment, quint16 flags);
    // The marker of what the spool has just failed to keep.
    void takeLossMarker();
    // What the status line says of the spool's storage: a write that fails
    // (`writeError`), little room, and what was not kept; empty when all is well.
    QString storageText(const QString &writeError = QString()) const;
    // Received or sent bytes, as events of at most a packet's length each.
    void appendData(quint8 kind, qint64 time, const QByteArray &bytes);
    bool writePending();
    quint8 rtacEventType(quint8 kind) const;
    void checkFreeSpace();
    // The index had to take a chunk of memory the scratch file could not.
    void reportIndexInMemory();
    bool readSpool(qint64 offset, char *to, qint64 length) const;

    // Mapped from a scratch file beside the spool (see ChunkedArray), so
    // that only its newest part is resident however long the session runs.
    ChunkedArray<RecordEvent, 16384> m_index;
    qint64 m_indexInMemory = 0; // memory-only chunks already reported
    std::atomic<qint64> m_committed{0};

    int m_fd = -1;
    QString m_path;
    QString m_error;
    bool m_keep = false;
    QByteArray m_pending;             // packet blocks not yet written
    std::atomic<qint64> m_flushed{0}; // spool file size
    qint64 m_announced = 0;           // events already signalled
    QTimer m_flushTimer;              // started by the first event after a flush
    QElapsedTimer m_sinceFlush;
    QTimer m_spaceTimer;
    bool m_writeFailed = false;
    bool m_spaceLow = false;
    qint64 m_freeBytes = 0;
    qint64 m_lastTime = 0; // of the latest event: times never go back
    // What the spool could not keep.
    struct Lost
    {
        qint64 received = 0;
        qint64 sent = 0;
        qint64 events = 0;
        Lost &operator+=(const Lost &o)
        {
            received += o.received;
            sent += o.sent;
            events += o.events;
            return *this;
        }
    };
    Lost m_lost;       // in all
    Lost m_unreported; // not yet told by a marker
    // A failed write is followed at once by a marker saying what was lost;
    // while that marker waits in memory its figures are kept in case it is
    // lost too.
    bool m_markerPending = false;
    Lost m_marker;
    quint8 m_errorEventType = 0;

    qint64 m_startMono = 0;
    qint64 m_startWallNs = 0;
    // The lines in force, per port.
    std::array<quint8, 256> m_lineState{};
    quint8 &lines() { return m_lineState[port()]; }
    TappedPorts m_ports;
    QString m_mode;
    ErrorCounters m_lastCounters;
    bool m_haveCounters = false;
};
