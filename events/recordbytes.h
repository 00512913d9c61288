#pragma once

#include "eventsource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads the bytes of a run of events straight from the file that holds them
// (the spool, an opened capture), many events to one read, so that going
// through a whole record (a search, an export of many packets) costs about
// what reading the file once does. Has a file descriptor of its own: it may
// be used on another thread than the source's, for events below its
// readableCount().
class RecordBytes
{
public:
    explicit RecordBytes(const EventSource &source);
    ~RecordBytes();
    RecordBytes(const RecordBytes &) = delete;
    RecordBytes &operator=(const RecordBytes &) = delete;

    // Called for every event in order, with its bytes (empty for a line event
    // or a lost one); returning false stops the walk.
    using Visit = std::function<bool(qint64 index, const RecordEvent &event, QByteArrayView bytes)>;

    // Walks events [first, end), end at most the source's readableCount().
    // Returns false when the file could not be read or `visit` stopped.
    bool forEach(qint64 first, qint64 end, const Visit &visit);

    QString errorString() const { return m_error; }

private:
    const EventSource &m_source;
    int m_fd = -1;
    QString m_error;
    QByteArray m_buffer;
};
