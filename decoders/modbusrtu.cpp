#include "modbus.h"

#include "decoderregistry.h"

#include <algorithm>

namespace {

// Modbus RTU frames, a response paired with the request before it. This program
// (or the first port of a tap) is taken as the master.
class ModbusRtuDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("modbus-rtu"); }
    QString name() const override { return QStringLiteral("Modbus RTU"); }
    QList<FieldInfo> fields() const override { return modbusFields(); }
    // Any bytes may be a frame (a damaged one fails); a good CRC checks.
    int recognise(const DecodeFrame &frame) const override
    {
        return frame.bytes.size() >= 4 && crc16Modbus(frame.bytes) == 0 ? 2 : 1;
    }
    bool fits(const DecodeFrame &) const override { return true; }
    int autoOrder() const override { return 20; }
    std::unique_ptr<DecoderState> newState() const override { return std::make_unique<ModbusState>(); }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *state) const override
    {
        Decoded d = state && dynamic_cast<ModbusState *>(state)
                        ? dynamic_cast<ModbusState *>(state)->pairing.rtu(frame.bytes, frame.direction, detail)
                        : decodeModbusRtu(frame.bytes, frame.direction, ModbusSide::Master, detail);
        if (detail == DecodeDetail::Full)
            keyModbusFields(d.fields);
        return d;
    }
    QStringList countedFields() const override { return modbusCountedFields(); }
    DecodeDetail countingDetail() const override { return DecodeDetail::Summary; }
    QVariantList countedValues(const DecodeFrame &frame, const Decoded &) const override
    {
        return modbusCountedValues(frame.bytes.first(std::min<qsizetype>(2, frame.bytes.size())));
    }
    std::optional<PairKey> pairKey(const DecodeFrame &frame, const Decoded &decoded) const override
    {
        return modbusPairKey(frame.bytes.first(std::min<qsizetype>(2, frame.bytes.size())), decoded);
    }
};

const RegisterDecoder<ModbusRtuDecoder> registered;

} // namespace
