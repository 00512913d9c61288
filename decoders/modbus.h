#pragma once

#include "decoder.h"

#include <optional>

// This program's place on a Modbus line: a master sends requests and
// receives responses, a server the other way round.
enum class ModbusSide : quint8 {
    Master,
    Server,
};

// "Read Holding Registers" for 3; empty for a code with no public function.
QString modbusFunctionName(int function);
// "Illegal Data Address" for 2; empty for an unknown code.
QString modbusExceptionName(int code);

// A Modbus RTU frame: unit, PDU and CRC-16/MODBUS (low byte first). Whether
// it is a request or a response comes from its direction and `side`, except
// for an exception response, which the function code says; a frame whose
// bytes fit only the other role is taken as that and says so.
Decoded decodeModbusRtu(QByteArrayView frame, FrameDirection direction, ModbusSide side = ModbusSide::Master,
                        DecodeDetail detail = DecodeDetail::Full);
// A Modbus ASCII frame: ':' then hex pairs of unit, PDU and LRC, then CR LF
// (which may have been cut off by the framer).
Decoded decodeModbusAscii(QByteArrayView frame, FrameDirection direction, ModbusSide side = ModbusSide::Master,
                          DecodeDetail detail = DecodeDetail::Full);

// Decodes a Modbus conversation in order, pairing each response with the
// request before it (same unit and function), so a read's values are shown
// with the addresses the request asked for, and a response that does not
// hold what was asked for fails.
class ModbusPairing
{
public:
    explicit ModbusPairing(ModbusSide side = ModbusSide::Master)
        : m_side(side)
    {}

    Decoded rtu(QByteArrayView frame, FrameDirection direction, DecodeDetail detail = DecodeDetail::Full);
    Decoded ascii(QByteArrayView frame, FrameDirection direction, DecodeDetail detail = DecodeDetail::Full);
    void reset() { m_pending.reset(); }
    // Whether a request waits for its response (else it is as new).
    bool hasPending() const { return m_pending.has_value(); }

    // What a request asked for, kept until its response.
    struct Request
    {
        int unit = 0;
        int function = 0;
        int address = 0;
        int quantity = 0;
    };

private:
    ModbusSide m_side;
    std::optional<Request> m_pending;
};

// What a Modbus conversation carries from a request to its response.
class ModbusState final : public DecoderState
{
public:
    ModbusPairing pairing;
    bool holdsNothing() const override { return !pairing.hasPending(); }
    std::unique_ptr<DecoderState> clone() const override { return std::make_unique<ModbusState>(*this); }
};

// The fields the Modbus decoders name (modbus.unit, modbus.function, ...).
QList<FieldInfo> modbusFields();
// Gives the Modbus fields of a full decode their keys and raw values.
void keyModbusFields(QList<DecodedField> &fields);

// What a conversation's statistics count Modbus frames by (the unit and the
// function) and pair them by, from a frame's first two bytes after its start
// (`head`: unit and function code, fewer for a frame too short) and its
// decode at DecodeDetail::Summary, whose words give the role the decoder
// took (a frame whose bytes fit only the other role is taken as that).
QStringList modbusCountedFields();
QVariantList modbusCountedValues(QByteArrayView head);
std::optional<PairKey> modbusPairKey(QByteArrayView head, const Decoded &decoded);
// An ASCII frame's unit and function code as bytes (fewer when its hex
// does not hold them).
QByteArray modbusAsciiHead(QByteArrayView frame);

// What the Modbus RTU and ASCII decoders share: their fields, a response
// paired with the request before it (this program, or the first port of a
// tap, taken as the master), and what statistics count and pair them by.
// A variant says how its frames are read and where its unit and function
// code are.
class ModbusDecoder : public Decoder
{
public:
    QList<FieldInfo> fields() const override { return modbusFields(); }
    // Any bytes may be a frame (a damaged one fails).
    bool fits(const DecodeFrame &) const override { return true; }
    std::unique_ptr<DecoderState> newState() const override { return std::make_unique<ModbusState>(); }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *state) const override
    {
        auto *modbus = dynamic_cast<ModbusState *>(state);
        Decoded d = modbus ? paired(modbus->pairing, frame, detail) : alone(frame, detail);
        if (detail == DecodeDetail::Full)
            keyModbusFields(d.fields);
        return d;
    }
    bool givesFields() const override { return true; }
    QStringList countedFields() const override { return modbusCountedFields(); }
    DecodeDetail countingDetail() const override { return DecodeDetail::Summary; }
    QVariantList countedValues(const DecodeFrame &frame, const Decoded &) const override
    {
        return modbusCountedValues(head(frame.bytes));
    }
    std::optional<PairKey> pairKey(const DecodeFrame &frame, const Decoded &decoded) const override
    {
        return modbusPairKey(head(frame.bytes), decoded);
    }

protected:
    virtual Decoded paired(ModbusPairing &pairing, const DecodeFrame &frame, DecodeDetail detail) const = 0;
    virtual Decoded alone(const DecodeFrame &frame, DecodeDetail detail) const = 0;
    // The frame's unit and function code as bytes.
    virtual QByteArray head(QByteArrayView frame) const = 0;
};
