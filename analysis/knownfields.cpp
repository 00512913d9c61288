/*
 * Gives the filters a fixed table of the decoded field names, each with its kind (number or text)
 * and a short label. Modbus entries cover unit, function, exception, address, quantity and value,
 * and NMEA entries cover talker, sentence and fix.
 */
#include "knownfields.h"

// A new list is built on each call.
QList<FieldInfo> knownDecodedFields()
{
    // The decoder registry's list: every field each registered decoder
    // names (its fields()), gathered in one place for the filters.
    return {
        {QStringLiteral("modbus.unit"), FieldInfo::Number, QStringLiteral("Modbus unit (server address)")},
        {QStringLiteral("modbus.function"), FieldInfo::Number, QStringLiteral("Modbus function code")},
        {QStringLiteral("modbus.exception"), FieldInfo::Number, QStringLiteral("Modbus exception code")},
        {QStringLiteral("modbus.address"), FieldInfo::Number, QStringLiteral("Modbus first register or coil")},
        {QStringLiteral("modbus.quantity"), FieldInfo::Number, QStringLiteral("Modbus registers or coils asked for")},
        {QStringLiteral("modbus.value"), FieldInfo::Number, QStringLiteral("Modbus register or coil value")},
        {QStringLiteral("nmea.talker"), FieldInfo::Text, QStringLiteral("NMEA talker (GP, GN, AI...)")},
        {QStringLiteral("nmea.sentence"), FieldInfo::Text, QStringLiteral("NMEA sentence type (GGA, RMC...)")},
        {QStringLiteral("nmea.fix"), FieldInfo::Number, QStringLiteral("NMEA GGA fix quality")},
    };
}
