#pragma once

#include "bookmarks.h"
#include "recordevent.h"
#include "tappedport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Events in order with their bytes, wherever they come from: the live session
// record of the open port, or a capture file opened for reading. The timeline,
// the search, the framers and the savers read events through this alone.
//
// Events below readableCount() never change again, so another thread may read
// them (and their bytes) while the source goes on growing.
class EventSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~EventSource() override;

    // Events that may be read now.
    virtual qint64 readableCount() const = 0;
    // Event `i`; its time is in the source's own clock (see wallTimeNs()).
    virtual RecordEvent event(qint64 i) const = 0;
    // Keeps QObject's event handler visible beside the lookup above.
    using QObject::event;
    // The event's bytes (empty for line events and lost ones).
    virtual QByteArray payload(qint64 i) const = 0;
    // The event in words ("DTR on, RTS off", "Port opened: ...").
    virtual QString describe(qint64 i) const = 0;

    // Wall-clock nanoseconds since the epoch of an event time.
    virtual qint64 wallTimeNs(qint64 time) const = 0;
    // The event time the session began at ("since start" counts from it).
    virtual qint64 startEventTime() const = 0;
    // The line's mode ("9600,N,8,1") as last known, or empty.
    virtual QString mode() const = 0;
    // Whether more events may still come (a live record, a file still being
    // indexed).
    virtual bool isGrowing() const = 0;

    // Where the bytes are kept, for readers that take many events' bytes in
    // one read: a new read-only descriptor of the file (the caller closes
    // it; -1 with `error` when it cannot be had), and where in it event `e`'s
    // bytes begin.
    virtual int openBytes(QString *error) const = 0;
    virtual qint64 bytesOffset(const RecordEvent &e) const = 0;

    // Whether an error-counter event tells of a count that grew (a first
    // report, or one where nothing grew, tells of no error).
    virtual bool errorsGrew(qint64 i) const;

    // The tapped ports of a record of several (RecordEvent::port() k is the
    // (k-1)th); empty for a record of one port.
    virtual TappedPorts ports() const { return {}; }
    // The name the Direction column gives port `port`'s bytes, or empty for
    // port 0 and a port not named.
    QString portName(quint8 port) const { return port > 0 ? ports().value(port - 1).name : QString(); }

    // What of the source its events leave out (a capture file indexed up to
    // a bound), in words; empty when nothing.
    virtual QString notIndexed() const;

    // The notes the user put on these events (an opened file's packet
    // comments among them), which the timeline shows and saves write.
    Bookmarks &bookmarks() { return m_bookmarks; }
    const Bookmarks &bookmarks() const { return m_bookmarks; }

signals:
    // New events [first, first + count) can be read. A source that starts
    // over (none does yet) would reset instead.
    void eventsAppended(qint64 first, qint64 count);

private:
    Bookmarks m_bookmarks{this};
};
