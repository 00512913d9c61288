#pragma once

#include "checks.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One named part of a decoded frame, with where its bytes sit in the frame
// (offset -1 when it has no bytes of its own, as a summary node).
struct DecodedField
{
    QString name;
    QString value;
    int offset = -1;
    int length = 0;
    QList<DecodedField> children;
    // The name filters and the command line know it by ("modbus.unit"),
    // empty for a node no one asks about; and its value as a number, text or
    // truth (a function's code, not its name), invalid when `value` says it.
    QString key = QString();
    QVariant raw = QVariant();
};

// A field a decoder may name, for filters to check an expression against
// before it runs.
struct FieldInfo
{
    enum Type : quint8 {
        Number,
        Text,
        Truth,
    };
    QString key;
    Type type = Number;
    QString description;
};

// What a decoder makes of one frame: a line for the Decode column, the tree
// for the detail pane, and whether a check or the frame's shape failed.
struct Decoded
{
    QString summary;
    QList<DecodedField> fields;
    bool failed = false;
    QString problem; // why it failed, "; " between several reasons
};

// How much of a decode to build. A table shows a summary and a verdict for
// every row, but the field tree only for the one row the detail pane shows,
// so the lighter forms skip what is not shown (the summary and verdict are
// the same as the full decode's).
enum class DecodeDetail : quint8 {
    Full,    // summary, field tree, failed and problem
    Summary, // summary, failed and problem; no fields
    Verdict, // failed and problem only
};

// Which way a frame went.
enum class FrameDirection : quint8 {
    Received,
    Sent,
};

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

// An NMEA 0183 sentence ("$GPGGA,...*47", with or without CR LF) or an AIS
// sentence ('!'): talker, sentence type, named fields, and the `*hh`
// checksum (XOR of the bytes between the start and '*'). A sentence without
// a checksum does not fail, but says so.
Decoded decodeNmea(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);
// The sentences of a frame that holds several (a burst cut by silences, not
// by line ends), each as decodeNmea() has it: the summaries joined by " | ",
// each sentence's fields under a node of its own; it fails when one does.
Decoded decodeNmeaSentences(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);

// A text line: printable ASCII as it is, every other byte escaped; its line
// end shown apart.
Decoded decodeTextLine(QByteArrayView frame, DecodeDetail detail = DecodeDetail::Full);

// A frame's payload followed by a check (none, sum 8, XOR 8, a CRC) as the
// user describes it.
Decoded decodePayload(QByteArrayView frame, const TrailingCheck &check, DecodeDetail detail = DecodeDetail::Full);
