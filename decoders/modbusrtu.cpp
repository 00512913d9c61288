/*
 * Plugs Modbus RTU into the shared ModbusDecoder. Recognition checks the CRC over the whole frame,
 * paired decoding goes through the conversation's ModbusPairing, and a decode without state
 * assumes this program is the master. Statistics take the raw first two bytes as unit and
 * function.
 */
#include "modbus.h"

#include "decoderregistry.h"

#include <algorithm>

namespace {

class ModbusRtuDecoder final : public ModbusDecoder
{
public:
    QString key() const override { return QStringLiteral("modbus-rtu"); }
    QString name() const override { return QStringLiteral("Modbus RTU"); }
    // A good CRC checks.
    int recognise(const DecodeFrame &frame) const override
    {
        // The CRC over a frame with its own CRC appended comes to 0. Four bytes is the least a
        // frame can be: unit, function and two CRC bytes.
        return frame.bytes.size() >= 4 && crc16Modbus(frame.bytes) == 0 ? 2 : 1;
    }
    int autoOrder() const override { return 20; }

protected:
    Decoded paired(ModbusPairing &pairing, const DecodeFrame &frame, DecodeDetail detail) const override
    {
        return pairing.rtu(frame.bytes, frame.direction, detail);
    }
    Decoded alone(const DecodeFrame &frame, DecodeDetail detail) const override
    {
        return decodeModbusRtu(frame.bytes, frame.direction, ModbusSide::Master, detail);
    }
    QByteArray head(QByteArrayView frame) const override
    {
        // A frame of 0 or 1 bytes gives only that many bytes.
        return frame.first(std::min<qsizetype>(2, frame.size())).toByteArray();
    }
};

const RegisterDecoder<ModbusRtuDecoder> registered;

} // namespace
