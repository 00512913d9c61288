#pragma once

#include "tapmonitor.h"
#include "tappedport.h"

// Listens to 2 to 8 ports at once, each tapped onto a line of its own (a
// bus, one data line of a link, a device's output) under a name the user
// gave it ("PLC", "meter"). Every end tells the observer its bytes as
// received and its input lines, all on its own port (LineObserver::setPort():
// the first end is port 1), so one record holds them apart. Nothing is ever
// written to a port (see TapMonitor).
class PortsMonitor : public TapMonitor
{
    Q_OBJECT

public:
    static constexpr int MinPorts = 2;
    static constexpr int MaxPorts = 8;

    explicit PortsMonitor(LineObserver *observer, QObject *parent = nullptr);
    ~PortsMonitor() override { close(); }

    // "Port 1", "Port 2"...: the name of the kth port (from 1) left blank.
    static QString defaultName(int k);
    // `ports` with names and devices trimmed and blank names given their
    // default: what open() takes and a record is told (SessionRecord::setPorts).
    static TappedPorts named(TappedPorts ports);
    // The same for the kth device with the kth name (missing names blank).
    static TappedPorts named(const QStringList &devices, const QStringList &names);
    // Why `ports` (named) cannot be opened together: too few or too many, a
    // device or a name missing or twice; empty when they can.
    static QString refusal(const TappedPorts &ports);

    // Opens an end at each port's device in `mode`; false with the reason in
    // *error, and nothing left open.
    bool open(const TappedPorts &ports, const QString &mode, QString *error);
    const TappedPorts &ports() const { return m_ports; }

protected:
    QString endName(int end) const override { return m_ports.value(end).name; }
    quint8 portOf(int end) const override { return quint8(end + 1); }
    QString openedText(int end, const QString &device) const override;
    bool bytesAreSent(int) const override { return false; }
    bool tellsLines(int) const override { return true; }

private:
    TappedPorts m_ports;
};
