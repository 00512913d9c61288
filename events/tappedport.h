#pragma once

#include <QList>
#include <QString>

// One of the ports a record of several tapped ports holds: the name the user
// gave it ("PLC", "meter") and the device it was opened at. Port k of a
// record (RecordEvent::port()) is the (k-1)th of its list, and goes to
// interface k-1 in a pcapng file, whose if_name and if_description say so.
struct TappedPort
{
    QString name;
    QString device;

    bool operator==(const TappedPort &) const = default;
};
using TappedPorts = QList<TappedPort>;

// The interface in a pcapng file that carries port `port`'s packets (port 0,
// a record's only port, is interface 0 too).
inline quint32 interfaceOfPort(quint8 port)
{
    return port > 0 ? quint32(port - 1) : 0;
}
