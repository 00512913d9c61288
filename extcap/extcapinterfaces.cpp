/*
 * Builds the capture interfaces offered to Wireshark from the port map and the devices present. It
 * lists one interface per COM number that has a device, then one per present device that no COM
 * number opens. Device paths are compared after links are resolved, and every text shown goes
 * through extcapField so that it cannot end an extcap field.
 */
#include "extcapinterfaces.h"

#include <QDir>

#include <algorithm>
#include <QFileInfo>

namespace {

QString node(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist, so such a path is only tidied:
    // "/dev//ttyS9" and "/dev/ttyS9" still compare equal.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// A device's name as a command-line word: letters, digits, "-" and "_".
QString safeName(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    for (QChar &c : name) {
        // Non-ASCII letters and digits count as unsafe too, as do dots: "ttyS0.1" becomes
        // "ttyS0_1".
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_')
            c = u'_';
    }
    return name;
}

} // namespace

QList<ExtcapInterface> extcapInterfaces(const ComPortMap &map, const QList<DeviceInventory::Device> &present)
{
    QList<ExtcapInterface> result;
    const QMap<int, QString> entries = map.entries();
    for (int com = 1; com <= ComPortMap::MaxCom; ++com) {
        const QString device = map.device(com);
        if (device.isEmpty() || device == ComPortMap::Loopback)
            continue;
        if (!entries.contains(com)) {
            // COM1..COM4 fall back to the built-in ports, which few machines
            // have: offered only when the device is there.
            const bool there = std::any_of(present.cbegin(), present.cend(),
                                           [&device](const auto &d) { return node(d.path) == node(device); });
            if (!there)
                continue;
        }
        ExtcapInterface i;
        i.value = QStringLiteral("portlark-COM%1").arg(com);
        i.display = extcapField(QStringLiteral("Portlark COM%1: %2").arg(com).arg(map.describe(com)));
        i.com = com;
        i.device = device;
        result.append(i);
    }
    for (const DeviceInventory::Device &d : present) {
        // A device that has a COM number was offered by the first loop under that number; skipping
        // it here keeps each device listed once.
        if (map.comOf(d.path) != 0)
            continue;
        ExtcapInterface i;
        i.value = QStringLiteral("portlark-") + safeName(d.path);
        QString shown = d.stablePath.isEmpty() ? d.path : d.stablePath + QStringLiteral(" = ") + d.path;
        if (!d.description().isEmpty())
            shown += QStringLiteral(" (") + d.description() + u')';
        i.display = extcapField(QStringLiteral("Portlark ") + shown);
        i.device = d.path;
        result.append(i);
    }
    return result;
}

ExtcapInterface extcapTapInterface()
{
    ExtcapInterface i;
    i.value = QStringLiteral("portlark-monitor");
    i.display = QStringLiteral("Portlark: monitor 2 to 8 ports, each on an interface of its own");
    i.taps = true;
    return i;
}

QString extcapField(QString text)
{
    text.replace(u'{', u'(');
    text.replace(u'}', u')');
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}
