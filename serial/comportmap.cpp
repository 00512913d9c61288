/*
 * Keeps the numbering of COM ports as a map from numbers 1..MaxCom to device strings, persisted
 * under SettingsGroup. Devices are compared through canonical(), so a stable link and its target
 * count as one device. assignPresentDevices gives free numbers from FirstAutoCom onward to
 * plugged-in ports not yet mapped or held back in the unassigned list. assignDevice takes the
 * first free number. Numbers below FirstAutoCom without an entry fall back to /dev/ttyS paths. The
 * last list of present devices is kept for describe().
 */
#include "comportmap.h"

#include "networkbackend.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSet>

#include <algorithm>

namespace {

// Resolves links so that /dev/serial/by-id/usb-X and /dev/ttyUSB0 compare
// equal; a path that does not exist (an adapter unplugged) stays as written.
// A network address is no path: cleaning it would fold its "//".
QString canonical(const QString &path)
{
    if (NetworkBackend::isNetworkAddress(path))
        return path;
    // canonicalFilePath is empty for a missing path, so the path is only cleaned then.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool isBuiltInPort(const QString &path)
{
    // Built-in ttyS ports are never given a number automatically; the numbers below FirstAutoCom
    // already fall back to them.
    return QFileInfo(path).fileName().startsWith(QLatin1String("ttyS"));
}

} // namespace

void ComPortMap::setEntries(const QMap<int, QString> &entries)
{
    m_entries.clear();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString device = it.value().trimmed();
        // Keys out of range and blank devices are dropped, and the rest are stored trimmed.
        if (it.key() >= 1 && it.key() <= MaxCom && !device.isEmpty())
            m_entries.insert(it.key(), device);
    }
}

QMap<int, QString> ComPortMap::entries() const
{
    return m_entries;
}

void ComPortMap::setUnassigned(const QStringList &devices)
{
    m_unassigned.clear();
    for (const QString &d : devices) {
        // Entries are trimmed and duplicates dropped, keeping the first order.
        if (!d.trimmed().isEmpty() && !m_unassigned.contains(d.trimmed()))
            m_unassigned.append(d.trimmed());
    }
}

QStringList ComPortMap::unassigned() const
{
    return m_unassigned;
}

void ComPortMap::readSettings(QSettings &settings)
{
    QMap<int, QString> read;
    settings.beginGroup(SettingsGroup);
    for (int com = 1; com <= MaxCom; ++com) {
        const QString key = QStringLiteral("COM%1").arg(com);
        if (!settings.contains(key))
            continue;
        // A path holding commas, written without quotes, reads back as a list.
        const QVariant value = settings.value(key);
        // For example, "/dev/a,b" stored unquoted reads as the list ("/dev/a", "b") and is joined
        // back to "/dev/a,b".
        const QString device
            = (value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString()).trimmed();
        if (!device.isEmpty())
            read.insert(com, device);
    }
    setUnassigned(settings.value(QStringLiteral("Unassigned")).toStringList());
    settings.endGroup();
    // setEntries filters the read map once more, so out-of-range keys never get in.
    setEntries(read);
}

void ComPortMap::writeSettings(QSettings &settings) const
{
    // Only the COM keys are the map's own: other keys a user keeps in the
    // section survive.
    settings.beginGroup(SettingsGroup);
    for (int com = 1; com <= MaxCom; ++com) {
        const QString key = QStringLiteral("COM%1").arg(com);
        const auto it = m_entries.constFind(com);
        if (it != m_entries.cend())
            settings.setValue(key, it.value());
        else
            settings.remove(key);
    }
    if (m_unassigned.isEmpty())
        settings.remove(QStringLiteral("Unassigned"));
    else
        settings.setValue(QStringLiteral("Unassigned"), m_unassigned);
    settings.endGroup();
}

// An explicit entry wins. Otherwise the numbers from 1 to below FirstAutoCom map to
// /dev/ttyS(n-1), so COM1 gives /dev/ttyS0, and any higher number gives an empty string.
QString ComPortMap::device(int com) const
{
    const auto it = m_entries.constFind(com);
    if (it != m_entries.cend())
        return it.value();
    if (com >= 1 && com < FirstAutoCom)
        return QStringLiteral("/dev/ttyS%1").arg(com - 1);
    return QString();
}

bool ComPortMap::assignPresentDevices()
{
    return assignPresentDevices(presentDevices());
}

bool ComPortMap::assignPresentDevices(const QList<PresentDevice> &present)
{
    // Kept so that describe() can find the description of a present device.
    m_present = present;

    QSet<QString> mapped;
    for (const QString &device : std::as_const(m_entries))
        mapped.insert(canonical(device));
    // A device in the unassigned list counts as mapped, so it is never picked again.
    for (const QString &device : std::as_const(m_unassigned))
        mapped.insert(canonical(device));

    // A stable order, so that two adapters plugged in together get the same
    // numbers on every machine start.
    QList<PresentDevice> candidates;
    for (const PresentDevice &d : present) {
        if (!isBuiltInPort(d.path) && !mapped.contains(canonical(d.path)))
            candidates.append(d);
    }
    // The sort key is the stable link where there is one, else the path.
    std::sort(candidates.begin(), candidates.end(), [](const PresentDevice &a, const PresentDevice &b) {
        const QString &ka = a.stablePath.isEmpty() ? a.path : a.stablePath;
        const QString &kb = b.stablePath.isEmpty() ? b.path : b.stablePath;
        return ka < kb;
    });

    bool added = false;
    // Numbering starts at FirstAutoCom and skips only the numbers that have entries.
    int com = FirstAutoCom;
    for (const PresentDevice &d : std::as_const(candidates)) {
        const QString key = canonical(d.path);
        // Two present paths that resolve to one device get one number.
        if (mapped.contains(key))
            continue; // listed twice
        while (com <= MaxCom && m_entries.contains(com))
            ++com;
        // Once every number is taken the rest stay unnumbered; the result says only whether any
        // was added.
        if (com > MaxCom)
            break;
        // The stable link is stored where there is one, so the number follows the adapter across
        // ports.
        m_entries.insert(com, d.stablePath.isEmpty() ? d.path : d.stablePath);
        mapped.insert(key);
        added = true;
    }
    return added;
}

int ComPortMap::comOf(const QString &device) const
{
    // The loopback name is compared as written, since it is no path.
    const QString key = device == Loopback ? device : canonical(device);
    for (int com = 1; com <= MaxCom; ++com) {
        // device() is used, so the /dev/ttyS defaults below FirstAutoCom are found as well.
        const QString mapped = this->device(com);
        if (!mapped.isEmpty() && (mapped == Loopback ? mapped : canonical(mapped)) == key)
            return com;
    }
    return 0;
}

int ComPortMap::assignDevice(const QString &device, const QString &byIdDir)
{
    const QString key = device == Loopback ? device : canonical(device);
    // Assigning takes the device out of the unassigned list, even when it already has a number.
    m_unassigned.erase(std::remove_if(m_unassigned.begin(), m_unassigned.end(),
                                      [&key](const QString &d) { return canonical(d) == key; }),
                       m_unassigned.end());
    if (const int com = comOf(device))
        return com;

    int com = 1;
    // Fallback numbers count as taken here too, because device() is not empty for them.
    while (com <= MaxCom && !this->device(com).isEmpty())
        ++com;
    if (com > MaxCom)
        return 0;
    const bool asWritten = device == Loopback || NetworkBackend::isNetworkAddress(device);
    QString stored = asWritten ? device : QDir::cleanPath(device);
    // A path outside byIdDir is replaced by the stable link to its target when one exists; a path
    // inside byIdDir is kept.
    if (!asWritten && QFileInfo(stored).absolutePath() != QDir::cleanPath(byIdDir))
        stored = stableLinks(byIdDir).value(key, stored);
    m_entries.insert(com, stored);
    return com;
}

QMap<QString, QString> ComPortMap::stableLinks(const QString &byIdDir)
{
    QMap<QString, QString> stableOf;
    const QFileInfoList links
        = QDir(byIdDir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString target = link.canonicalFilePath();
        // Dangling links, whose canonical path is empty, are skipped.
        if (link.isSymLink() && !target.isEmpty() && !stableOf.contains(target))
            stableOf.insert(target, link.absoluteFilePath());
    }
    return stableOf;
}

QList<ComPortMap::PresentDevice> ComPortMap::presentDevices(const QString &byIdDir)
{
    const QMap<QString, QString> stableOf = stableLinks(byIdDir);

    QList<PresentDevice> result;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        PresentDevice d;
        d.path = info.systemLocation();
        // stablePath stays empty when no link points at the port.
        d.stablePath = stableOf.value(canonical(d.path));
        const QString maker = info.manufacturer().trimmed();
        const QString product = info.description().trimmed();
        // The maker is not repeated: with maker "X" and product "X UART" the text is "X UART";
        // with product "UART" it is "X UART" as well.
        if (maker.isEmpty() || product.startsWith(maker, Qt::CaseInsensitive))
            d.description = product;
        else if (product.isEmpty())
            d.description = maker;
        else
            d.description = maker + u' ' + product;
        result.append(d);
    }
    return result;
}

const ComPortMap::PresentDevice *ComPortMap::findPresent(const QString &device) const
{
    const QString key = canonical(device);
    for (const PresentDevice &d : m_present) {
        // A device matches by its resolved path, or by the stable path exactly as stored.
        if (canonical(d.path) == key || (!d.stablePath.isEmpty() && d.stablePath == device))
            return &d;
    }
    return nullptr;
}

QString ComPortMap::describe(int com) const
{
    const QString dev = device(com);
    if (dev.isEmpty())
        return QStringLiteral("no device");
    if (dev == Loopback)
        return QStringLiteral("loopback plug");
    if (NetworkBackend::isNetworkAddress(dev))
        return dev + QStringLiteral(" (network port)");

    QString text = dev;
    const PresentDevice *present = findPresent(dev);
    // The live path is added only when it differs from the stored entry, as in
    // "/dev/serial/by-id/usb-X = /dev/ttyUSB0".
    if (present && canonical(present->path) != dev && present->path != dev)
        text += QStringLiteral(" = ") + present->path;
    if (present && !present->description.isEmpty())
        text += QStringLiteral(" (") + present->description + u')';
    else if (!QFileInfo::exists(dev))
        text += QStringLiteral(" (not connected)");
    return text;
}
