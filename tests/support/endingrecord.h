#pragma once

#include "eventsource.h"
#include "sessionrecord.h"

// A real session record whose end can be declared: a live record never
// stops growing, an opened file does once it is indexed. (Header only: its
// users link portlark_record.)
class EndingRecord : public EventSource
{
public:
    explicit EndingRecord(const QString &dir, bool grows = true)
        : record(dir)
        , growing(grows)
    {}

    qint64 readableCount() const override { return record.readableCount(); }
    RecordEvent event(qint64 i) const override { return record.event(i); }
    QByteArray payload(qint64 i) const override { return record.payload(i); }
    QString describe(qint64 i) const override { return record.describe(i); }
    qint64 wallTimeNs(qint64 time) const override { return record.wallTimeNs(time); }
    qint64 startEventTime() const override { return record.startEventTime(); }
    QString mode() const override { return record.mode(); }
    bool isGrowing() const override { return growing; }
    int openBytes(QString *error) const override { return record.openBytes(error); }
    qint64 bytesOffset(const RecordEvent &e) const override { return record.bytesOffset(e); }

    SessionRecord record;
    bool growing = true;
};
