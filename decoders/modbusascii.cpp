#include "modbus.h"

#include "decoderregistry.h"

namespace {

// Modbus ASCII frames, a response paired with the request before it. This program
// (or the first port of a tap) is taken as the master.
class ModbusAsciiDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("modbus-ascii"); }
    QString name() const override { return QStringLiteral("Modbus ASCII"); }
    QList<FieldInfo> fields() const override { return modbusFields(); }
    // Any bytes may be a frame (a damaged one fails); a good LRC checks.
    int recognise(const DecodeFrame &frame) const override
    {
        return frame.bytes.startsWith(":")
                       && !decodeModbusAscii(frame.bytes, frame.direction, ModbusSide::Master, DecodeDetail::Verdict)
                               .failed
                   ? 2
                   : 1;
    }
    bool fits(const DecodeFrame &) const override { return true; }
    int autoOrder() const override { return 40; }
    std::unique_ptr<DecoderState> newState() const override { return std::make_unique<ModbusState>(); }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *state) const override
    {
        Decoded d = state && dynamic_cast<ModbusState *>(state)
                        ? dynamic_cast<ModbusState *>(state)->pairing.ascii(frame.bytes, frame.direction, detail)
                        : decodeModbusAscii(frame.bytes, frame.direction, ModbusSide::Master, detail);
        if (detail == DecodeDetail::Full)
            keyModbusFields(d.fields);
        return d;
    }
    QStringList countedFields() const override { return modbusCountedFields(); }
    DecodeDetail countingDetail() const override { return DecodeDetail::Summary; }
    QVariantList countedValues(const DecodeFrame &frame, const Decoded &) const override
    {
        return modbusCountedValues(modbusAsciiHead(frame.bytes));
    }
    std::optional<PairKey> pairKey(const DecodeFrame &frame, const Decoded &decoded) const override
    {
        return modbusPairKey(modbusAsciiHead(frame.bytes), decoded);
    }
};

const RegisterDecoder<ModbusAsciiDecoder> registered;

} // namespace
