/*
 * Turns a COM number into the device it opens through the ComPortMap. resolve() also says why
 * there is none: a number out of range, or one with no device assigned. On success it leaves
 * *error as it was, so callers clear it first.
 */
#include "portsession.h"

#include "comportmap.h"

QString PortSession::device(int number) const
{
    // Without a map, every number opens nothing.
    return m_map ? m_map->device(number) : QString();
}

QString PortSession::resolve(int number, PortError *error) const
{
    const QString com = QStringLiteral("COM%1").arg(number);
    // The range is checked before the map is asked, so COM0 gets NoSuchPort rather than NotMapped.
    if (number < 1 || number > ComPortMap::MaxCom) {
        *error = PortError::make(PortError::Kind::NoSuchPort, com,
                                 QStringLiteral("there is no such port number (1 to %1)").arg(ComPortMap::MaxCom));
        return QString();
    }
    const QString found = device(number);
    if (found.isEmpty()) {
        *error = PortError::make(
            PortError::Kind::NotMapped, com,
            QStringLiteral("no device is assigned to this port number; map one in the "
                           "[%1] section of the settings file")
                .arg(ComPortMap::SettingsGroup),
            QStringLiteral("%1=/dev/ttyUSB0, or %1=loopback for the built-in loopback plug").arg(com));
    }
    return found;
}
