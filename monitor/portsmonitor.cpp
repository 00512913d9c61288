/*
 * TapMonitor over a list of named ports. named trims the entries and gives default names, refusal
 * checks the count, the devices and the names, and open runs both before opening the ends. The
 * chosen list is kept in m_ports.
 */
#include "portsmonitor.h"

PortsMonitor::PortsMonitor(LineObserver *observer, QObject *parent)
    : TapMonitor(observer, parent)
{}

QString PortsMonitor::defaultName(int k)
{
    return QStringLiteral("Port %1").arg(k);
}

TappedPorts PortsMonitor::named(TappedPorts ports)
{
    // Blank names become "Port k" counted from 1: an unnamed third port is "Port 3".
    for (qsizetype k = 0; k < ports.size(); ++k) {
        ports[k].name = ports[k].name.trimmed();
        ports[k].device = ports[k].device.trimmed();
        if (ports[k].name.isEmpty())
            ports[k].name = defaultName(int(k + 1));
    }
    return ports;
}

TappedPorts PortsMonitor::named(const QStringList &devices, const QStringList &names)
{
    TappedPorts ports;
    for (qsizetype k = 0; k < devices.size(); ++k)
        ports.append({names.value(k), devices[k]});
    return named(ports);
}

QString PortsMonitor::refusal(const TappedPorts &ports)
{
    if (ports.size() < MinPorts || ports.size() > MaxPorts)
        return QStringLiteral("Tap %1 to %2 ports (%3 given)").arg(MinPorts).arg(MaxPorts).arg(ports.size());
    for (qsizetype k = 0; k < ports.size(); ++k) {
        const TappedPort &p = ports[k];
        if (p.device.isEmpty())
            return QStringLiteral("Choose a device for %1").arg(p.name);
        // Each port is compared with every earlier one. Names clash regardless of case ("Meter"
        // and "meter"), and a device is refused when sameDevice finds it is the same as an earlier
        // one.
        for (qsizetype j = 0; j < k; ++j) {
            if (ports[j].name.compare(p.name, Qt::CaseInsensitive) == 0)
                return QStringLiteral("Two ports are named \"%1\": give each a name of its own").arg(p.name);
            if (const QString same = sameDevice(ports[j].device, p.device, ports[j].name, p.name); !same.isEmpty())
                return same;
        }
    }
    return QString();
}

bool PortsMonitor::open(const TappedPorts &ports, const QString &mode, QString *error)
{
    close();
    const TappedPorts chosen = named(ports);
    if (const QString why = refusal(chosen); !why.isEmpty()) {
        *error = why;
        return false;
    }
    // m_ports is set before openEnds, so it holds the chosen list even when opening fails.
    m_ports = chosen;
    QStringList devices;
    for (const TappedPort &p : chosen)
        devices << p.device;
    return openEnds(devices, mode, error);
}

QString PortsMonitor::openedText(int end, const QString &device) const
{
    return QStringLiteral("%1 as %2").arg(device, endName(end));
}
