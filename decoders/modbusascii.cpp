/*
 * Plugs Modbus ASCII into the shared ModbusDecoder. Recognition tries a Verdict decode of frames
 * that start with ':'. Paired decoding goes through the conversation's ModbusPairing, a decode
 * without state assumes this program is the master, and statistics read unit and function from the
 * frame's hex.
 */
#include "modbus.h"

#include "decoderregistry.h"

namespace {

class ModbusAsciiDecoder final : public ModbusDecoder
{
public:
    QString key() const override { return QStringLiteral("modbus-ascii"); }
    QString name() const override { return QStringLiteral("Modbus ASCII"); }
    // A good LRC checks.
    int recognise(const DecodeFrame &frame) const override
    {
        // The check always decodes as Master, whatever the conversation's side. A frame that fails
        // it still scores 1, never 0.
        return frame.bytes.startsWith(":")
                       && !decodeModbusAscii(frame.bytes, frame.direction, ModbusSide::Master, DecodeDetail::Verdict)
                               .failed
                   ? 2
                   : 1;
    }
    int autoOrder() const override { return 40; }

protected:
    Decoded paired(ModbusPairing &pairing, const DecodeFrame &frame, DecodeDetail detail) const override
    {
        return pairing.ascii(frame.bytes, frame.direction, detail);
    }
    Decoded alone(const DecodeFrame &frame, DecodeDetail detail) const override
    {
        return decodeModbusAscii(frame.bytes, frame.direction, ModbusSide::Master, detail);
    }
    QByteArray head(QByteArrayView frame) const override { return modbusAsciiHead(frame); }
};

const RegisterDecoder<ModbusAsciiDecoder> registered;

} // namespace
