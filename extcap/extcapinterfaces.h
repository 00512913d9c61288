#pragma once

#include "comportmap.h"
#include "deviceinventory.h"

#include <QList>
#include <QString>

// One capture interface that portlark-extcap offers Wireshark.
struct ExtcapInterface
{
    QString value;     // the interface's name on Wireshark's command line: "portlark-COM9"
    QString display;   // what Wireshark shows beside it
    int com = 0;       // the COM number that opens it; 0 for a device without one
    QString device;    // what it opens: a device path or a network address
    bool taps = false; // the ports to tap come with the capture (--monitor)
};

// The capture interfaces: every COM number the port map gives a device
// (pseudo-terminals and network ports included, the COM1..COM4 defaults
// only when their device is present), then every serial device present that
// no COM number opens. Names are made of letters, digits and "-" alone, so
// they are safe as command-line words, and stay the same while the port map
// does. The loopback plug is left out: a capture sends nothing, so nothing
// would ever come back round it.
//
// `map` has been given the present devices' numbers already
// (ComPortMap::assignPresentDevices), as the window's port list does.
QList<ExtcapInterface> extcapInterfaces(const ComPortMap &map, const QList<DeviceInventory::Device> &present);

// The interface that taps 2 to 8 ports at once (listening only), each on an
// interface of its own in the stream: "portlark-monitor". Its ports and
// their names are capture options (--monitor, --names), as for a run
// without a window.
ExtcapInterface extcapTapInterface();

// Text for a field of an extcap sentence: braces and line breaks, which end
// a field or a sentence, become harmless characters.
QString extcapField(QString text);
