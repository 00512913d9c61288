/*
 * Reads and writes the port part of the [Settings] section. read goes straight to QSettings and
 * accepts any stored text, write goes through SettingsStore so the change waits for its flush, and
 * portSettings turns the stored values into what the port opens with.
 */
#include "storedport.h"

#include "settingsstore.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

const QString kGroup = QStringLiteral("Settings");
const QString kSection = kGroup + u'/';

// A value written without quotes around a comma reads back as a list.
QString storedText(QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(kSection + key);
    // Joined with plain commas, an unquoted "9600,N,8,1" comes back as the same text.
    return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString()).trimmed();
}

// A check box's stored value: 0, 1 or 2; anything else is the default, 1.
bool storedTick(QSettings &settings, const QString &key)
{
    bool ok = false;
    const double v = storedText(settings, key).toDouble(&ok);
    // Only 0 and 2 clear the tick: "2" gives false, while "1.0" and "abc" give true.
    return !ok || !(v == 0 || v == 2);
}

} // namespace

StoredPort StoredPort::read(QSettings &settings)
{
    StoredPort s;
    const QString mode = storedText(settings, QStringLiteral("COMModeString"));
    if (!mode.isEmpty())
        s.mode = mode;
    bool ok = false;
    const double handshake = storedText(settings, QStringLiteral("Handshake")).toDouble(&ok);
    // The number must be whole and known to flowFromNumber; "2.5" or "7" leaves the default 0.
    if (ok && PortSettings::flowFromNumber(int(handshake)) && handshake == int(handshake))
        s.handshake = int(handshake);
    s.dtr = storedTick(settings, QStringLiteral("DTREnable"));
    s.rts = storedTick(settings, QStringLiteral("RTSEnable"));
    return s;
}

void StoredPort::write(SettingsStore &store) const
{
    writeMode(store, mode);
    store.SaveSetting(kGroup, QStringLiteral("Handshake"), QString::number(handshake));
    store.SaveSetting(kGroup, QStringLiteral("DTREnable"), dtr ? QStringLiteral("1") : QStringLiteral("0"));
    store.SaveSetting(kGroup, QStringLiteral("RTSEnable"), rts ? QStringLiteral("1") : QStringLiteral("0"));
}

void StoredPort::writeMode(SettingsStore &store, const QString &mode)
{
    store.SaveSetting(kGroup, QStringLiteral("COMModeString"), mode);
}

std::optional<PortSettings> StoredPort::portSettings(QString *why) const
{
    PortSettings settings;
    // setMode writes the reason into why itself.
    if (!settings.setMode(mode, why))
        return std::nullopt;
    // handshake is a plain field that may have been set out of range after read, so an unknown
    // number falls back to no flow control.
    settings.flow = PortSettings::flowFromNumber(handshake).value_or(PortSettings::Flow::None);
    settings.dtr = dtr;
    // A stored RTS tick cannot hold RTS on when the flow is NoneRtsOff.
    settings.rts = rts && settings.flow != PortSettings::Flow::NoneRtsOff;
    return settings;
}
