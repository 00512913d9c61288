/*
 * Decodes Modbus RTU and ASCII frames into a field tree, a one-line summary, or only keyed values
 * for filters, as DecodeDetail asks. rtuFrame and asciiFrame check the CRC or LRC and strip the
 * framing into an Adu. decodeAdu then reads the unit, picks request or response from the direction
 * and side, and runs a PduDecoder; when the lengths do not fit it tries the other role.
 * ModbusPairing carries the last request's unit, function, address and quantity to the next call,
 * so a response is read against what was asked. Free functions name the filter fields, key a full
 * decode's fields, and give the unit and function used to count frames and pair them.
 */
#include "modbus.h"

#include "byteexport.h"

#include <QStringList>
#include <QVarLengthArray>

#include <cctype>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

QString hex2(int v)
{
    // Upper-case hex padded to two digits: 10 gives "0x0A". Larger values keep all their digits.
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString hex4(int v)
{
    // Four digits: 255 gives "0x00FF".
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// A summary being written: its characters on the stack while it is short,
// made a QString once, so that a summary costs one allocation.
class SummaryText
{
public:
    SummaryText &operator+=(QStringView text)
    {
        // Goes to the stack buffer while room() allows. Once it does not, the text goes to m_long.
        if (room(text.size())) {
            std::copy_n(text.utf16(), text.size(), m_chars + m_size);
            m_size += text.size();
        } else {
            *m_long += text;
        }
        return *this;
    }
    SummaryText &operator+=(QLatin1StringView text)
    {
        if (room(text.size())) {
            // Each Latin-1 byte widens to one UTF-16 unit.
            for (char c : text)
                m_chars[m_size++] = char16_t(uchar(c));
        } else {
            *m_long += text;
        }
        return *this;
    }
    SummaryText &operator+=(QLatin1Char c)
    {
        const char ch = c.toLatin1();
        // A single character goes through the Latin-1 path with a length of one.
        return *this += QLatin1StringView(&ch, 1);
    }
    bool isEmpty() const { return m_size == 0; }
    // `head`, then what was written.
    QString after(QStringView head) const
    {
        // Once m_long exists it holds everything, the stack part included, because room() copied
        // it over.
        if (m_long)
            return head.toString() + *m_long;
        // Sized exactly, then filled by copying, so the result is the one allocation.
        QString out(head.size() + m_size, Qt::Uninitialized);
        char16_t *to = reinterpret_cast<char16_t *>(out.data());
        std::copy_n(head.utf16(), head.size(), to);
        std::copy_n(m_chars, m_size, to + head.size());
        return out;
    }

private:
    // Whether `more` characters fit; once they do not, all goes on in a
    // QString.
    bool room(qsizetype more)
    {
        // With 190 characters written and 15 more coming, the 190 move into m_long and false is
        // returned. From then on every append goes there, however short.
        if (!m_long && m_size + more <= Capacity)
            return true;
        if (!m_long)
            m_long = QString(reinterpret_cast<const QChar *>(m_chars), m_size);
        return false;
    }

    static constexpr qsizetype Capacity = 200;
    char16_t m_chars[Capacity];
    qsizetype m_size = 0;
    std::optional<QString> m_long;
};

// Appends `v` in decimal, without a temporary string.
template<typename Text>
void appendNumber(Text &s, qint64 v)
{
    char digits[24];
    // 24 places hold the 20 digits of any 64-bit value and a sign.
    int n = int(sizeof digits);
    // Negated in unsigned arithmetic, so the most negative qint64 does not overflow. -42 gives u =
    // 42, then the digits "42" and a '-' in front.
    quint64 u = v < 0 ? quint64(0) - quint64(v) : quint64(v);
    // do/while, so 0 still writes one digit.
    do {
        digits[--n] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        digits[--n] = '-';
    s += QLatin1StringView(digits + n, qsizetype(sizeof digits) - n);
}

// "4 registers", "1 register", appended.
template<typename Text>
void appendPlural(Text &s, int n, QLatin1StringView one, QLatin1StringView many)
{
    // 4 with "register" and "registers" appends "4 registers".
    appendNumber(s, n);
    s += QLatin1Char(' ');
    s += n == 1 ? one : many;
}

// Register values as a response or a write carries them (at most 127).
using Values = QVarLengthArray<int, 128>;

QString registerValue(int v)
{
    // 258 gives "0x0102 (258)".
    return QStringLiteral("%1 (%2)").arg(hex4(v)).arg(v);
}

QString plural(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString bitsOf(int byte)
{
    // Eight binary digits: 5 gives "00000101".
    return QString::number(byte, 2).rightJustified(8, QLatin1Char('0'));
}

QString hexBytes(QByteArrayView bytes)
{
    // Space-separated upper-case hex: "01 A2".
    return QString::fromLatin1(bytes.toByteArray().toHex(' ')).toUpper();
}

// Values for a summary line: the first few, then an ellipsis.
template<typename Text>
void appendValueList(Text &s, const Values &values)
{
    // Ten values show as eight, then ", ...".
    constexpr int Shown = 8;
    for (int i = 0; i < values.size() && i < Shown; ++i) {
        if (i > 0)
            s += QLatin1String(", ");
        appendNumber(s, values[i]);
    }
    if (values.size() > Shown)
        s += QLatin1String(", ...");
}

QString valueList(const Values &values)
{
    QString s;
    appendValueList(s, values);
    return s;
}

// "registers 107 to 109: 44609, 22098, 17216" or "register 8: 10".
template<typename Text>
void appendRegisterSpan(Text &s, int first, const Values &values)
{
    // One value takes the singular form, with no range.
    if (values.size() == 1) {
        s += QLatin1String("register ");
        appendNumber(s, first);
        s += QLatin1String(": ");
        appendNumber(s, values[0]);
        return;
    }
    s += QLatin1String("registers ");
    appendNumber(s, first);
    s += QLatin1String(" to ");
    // The last address is first + count - 1: from 107 with 3 values, "registers 107 to 109".
    appendNumber(s, first + int(values.size()) - 1);
    s += QLatin1String(": ");
    appendValueList(s, values);
}

bool isUserDefined(int function)
{
    // Codes in these ranges are read as opaque data without a problem; other codes without a name
    // are flagged illegal.
    return (function >= 65 && function <= 72) || (function >= 100 && function <= 110);
}

QString diagnosticName(int sub)
{
    // Unknown sub-functions give an empty name, which diagnostics() shows as "reserved".
    switch (sub) {
    case 0:
        return QStringLiteral("Return Query Data");
    case 1:
        return QStringLiteral("Restart Communications Option");
    case 2:
        return QStringLiteral("Return Diagnostic Register");
    case 3:
        return QStringLiteral("Change ASCII Input Delimiter");
    case 4:
        return QStringLiteral("Force Listen Only Mode");
    case 10:
        return QStringLiteral("Clear Counters and Diagnostic Register");
    case 11:
        return QStringLiteral("Return Bus Message Count");
    case 12:
        return QStringLiteral("Return Bus Communication Error Count");
    case 13:
        return QStringLiteral("Return Bus Exception Error Count");
    case 14:
        return QStringLiteral("Return Server Message Count");
    case 15:
        return QStringLiteral("Return Server No Response Count");
    case 16:
        return QStringLiteral("Return Server NAK Count");
    case 17:
        return QStringLiteral("Return Server Busy Count");
    case 18:
        return QStringLiteral("Return Bus Character Overrun Count");
    case 20:
        return QStringLiteral("Clear Overrun Counter and Flag");
    default:
        return {};
    }
}

QString deviceObjectName(int id)
{
    static const char *const names[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                        "ProductName", "ModelName",   "UserApplicationName"};
    // IDs 0 to 6 are named by index; up to 0x7F the rest are "reserved", above it "private".
    if (id >= 0 && id < int(std::size(names)))
        return QString::fromLatin1(names[id]);
    return id < 0x80 ? QStringLiteral("reserved") : QStringLiteral("private");
}

// One filter field: `name` is what keyField() matches in a full decode's tree, `key` is the filter
// name, `type` is how its raw value reads.
struct ModbusKey
{
    const char *name; // the field's name in the tree
    const char *key;
    FieldInfo::Type type;
    const char *description;
};

// The fields filters name, in the order of Key below.
const ModbusKey ModbusKeys[] = {
    {"Unit", "modbus.unit", FieldInfo::Number, "unit (server address), 0 for broadcast"},
    {"Function", "modbus.function", FieldInfo::Number, "function code, without the exception bit"},
    {"Exception code", "modbus.exception", FieldInfo::Number, "exception code of an exception response"},
    {"Role", "modbus.role", FieldInfo::Text, "request, response or exception response"},
    {"Address", "modbus.address", FieldInfo::Number, "first address a request names"},
    {"Quantity", "modbus.quantity", FieldInfo::Number, "registers, coils or inputs asked for"},
    {"Byte count", "modbus.byte_count", FieldInfo::Number, "byte count"},
    {"Value", "modbus.value", FieldInfo::Number, "value written to one register or coil"},
    {"Sub-function", "modbus.subfunction", FieldInfo::Number, "diagnostics sub-function"},
    {"CRC", "modbus.crc", FieldInfo::Number, "CRC the frame carries (RTU)"},
    {"LRC", "modbus.lrc", FieldInfo::Number, "LRC the frame carries (ASCII)"},
};

// Children of a register or bit list: every value, whatever its address.
constexpr char RegisterKey[] = "modbus.register";
constexpr char BitKey[] = "modbus.bit";

// A field's key, for a decode of DecodeDetail::Fields, which gives each key
// and value straight from the bytes.
enum class Key : quint8 {
    Unit,
    Function,
    Exception,
    Role,
    Address,
    Quantity,
    ByteCount,
    Value,
    SubFunction,
    Crc,
    Lrc,
    Register,
    Bit,
    None,
};
// Only the count is checked, so Register and Bit land just after the ModbusKeys entries; their
// order must still match Key by hand.
static_assert(int(Key::Register) == int(std::size(ModbusKeys)));

const QString &keyText(Key k)
{
    // Built once, on first use; the reference returned stays valid for the program's life.
    static const QList<QString> texts = [] {
        QList<QString> out;
        for (const ModbusKey &m : ModbusKeys)
            out << QLatin1String(m.key);
        out << QLatin1String(RegisterKey) << QLatin1String(BitKey);
        return out;
    }();
    return texts[qsizetype(k)];
}

// A field of a decode of DecodeDetail::Fields: its key and raw value only,
// the raw value of the type the full decode's keyField() gives.
DecodedField keyedField(Key k, qint64 raw)
{
    // No name, value or place: decodeAdu() keeps fields like this one by their non-empty key, and
    // sorts out the rest.
    return DecodedField{{}, {}, -1, 0, {}, keyText(k), QVariant(qlonglong(raw))};
}

// Where the PDU's bytes sit in the frame: byte i of the PDU is `scale`
// frame bytes at base + scale * i (two hex digits each in Modbus ASCII).
struct Layout
{
    // Frame offset of byte 0. RTU puts the unit at 0 with scale 1; ASCII puts it at 1, after ':',
    // with scale 2, so PDU byte 3 sits at 1 + 2 + 2 * 3 = 9 and spans two characters.
    int base = 1;
    int scale = 1;
};

// Reads one PDU (function code and data) as a request or a response.
class PduDecoder
{
public:
    // Full turns on the tree and the text, Summary only the text, Fields only keyed values; every
    // reading method checks these flags.
    PduDecoder(QByteArrayView pdu, Layout layout, bool request, const ModbusPairing::Request *asked,
               DecodeDetail detail)
        : m_pdu(pdu)
        , m_layout(layout)
        , m_request(request)
        , m_asked(asked)
        , m_tree(detail == DecodeDetail::Full)
        , m_keys(detail == DecodeDetail::Fields)
        , m_text(detail == DecodeDetail::Full || detail == DecodeDetail::Summary)
    {
        if (m_keys)
            fields.reserve(12); // a read's 4 values and what decodeAdu() adds in one allocation
    }

    void run();

    // For a full decode its fields; for a decode of Fields its keyed
    // fields (others there are left out by decodeAdu()).
    QList<DecodedField> fields;
    // For the summary, after the unit: ", " and a detail for each (only when
    // a summary is wanted).
    SummaryText details;
    QStringList problems; // each one a reason the frame fails
    // Set by the first failing need() or by finish(). It keeps the problems to one length message,
    // and it tells decodeAdu() to try the other role.
    bool lengthProblem = false;
    bool echo = false;                          // a response that repeats its request
    QString name;                               // the function's name for the summary
    std::optional<ModbusPairing::Request> asks; // what a request asks for

private:
    // The next detail of the summary, to append to.
    SummaryText &detail()
    {
        // Every detail opens with ", ", so the summary reads "unit 1, address 100, ...".
        details += QLatin1String(", ");
        return details;
    }
    DecodedField field(const QString &fieldName, const QString &value, int at, int length) const
    {
        // PDU offsets and lengths become frame offsets through the layout.
        return DecodedField{fieldName, value, m_layout.base + m_layout.scale * at, m_layout.scale * length, {}};
    }
    QString role() const { return QLatin1String(m_request ? "request" : "response"); }
    bool need(int n, const QString &what)
    {
        // A shortfall gives e.g. "too short for a Read Holding Registers response: it ends before
        // the registers", and only once.
        if (m_pos + n <= m_pdu.size())
            return true;
        if (!lengthProblem)
            problems << QStringLiteral("too short for a %1 %2: it ends before the %3").arg(name, role(), what);
        lengthProblem = true;
        return false;
    }
    // No bounds check here: callers call need() first.
    int u8() { return quint8(m_pdu[m_pos++]); }
    int u16()
    {
        // Big-endian: 0x01 0x02 reads as 258.
        const int v = (quint8(m_pdu[m_pos]) << 8) | quint8(m_pdu[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    // A 16-bit field added to the tree (as `key` to a decode of Fields);
    // -1 when the PDU ends before it.
    int word(const QString &fieldName, const QString &what, Key key = Key::None)
    {
        // -1 for a missing field is what callers test with >= 0 and what inRange() skips.
        if (!need(2, what))
            return -1;
        const int at = m_pos;
        const int v = u16();
        put(fieldName, v, at, 2, key);
        return v;
    }
    int byte(const QString &fieldName, const QString &what, Key key = Key::None)
    {
        if (!need(1, what))
            return -1;
        const int at = m_pos;
        const int v = u8();
        put(fieldName, v, at, 1, key);
        return v;
    }
    void put(const QString &fieldName, int v, int at, int length, Key key)
    {
        // The tree gets the decimal value; a decode of Fields gets it only when the field has a
        // key.
        if (m_tree)
            fields << field(fieldName, QString::number(v), at, length);
        else if (m_keys && key != Key::None)
            fields << keyedField(key, v);
    }
    void inRange(const QString &what, int v, int low, int high)
    {
        // A missing value (-1) is not reported twice.
        if (v >= 0 && (v < low || v > high))
            problems << QStringLiteral("%1 %2 is out of range (%3 to %4)").arg(what).arg(v).arg(low).arg(high);
    }
    void finish()
    {
        // A 7-byte PDU read to byte 5 reports "2 bytes after its end". Also counts as a length
        // problem, so the other role is tried.
        if (!lengthProblem && m_pos < m_pdu.size()) {
            const int extra = int(m_pdu.size()) - m_pos;
            problems << QStringLiteral("too long for a %1 %2: %3 after its end")
                            .arg(name, role(), plural(extra, "byte", "bytes"));
            if (m_tree)
                fields << field(QStringLiteral("Extra bytes"), hexBytes(m_pdu.sliced(m_pos)), m_pos, extra);
            lengthProblem = true;
        }
    }

    void readBits(bool coils);
    void readRegisters(int function);
    void writeSingle(bool coil);
    void writeMultiple(bool coils);
    void diagnostics();
    void fileRecord(bool write);
    void readWriteMultiple();
    void fifo();
    void encapsulated();
    void exception(int function);
    // `count` register values from the current position, named by address
    // when `first` is known, added under a "Registers" node.
    void registerValues(int count, int first, Values *values);
    // A response's byte count and the registers it reads back, checked
    // against the request it answers when that is known; false when the
    // frame ends first.
    bool registersAnswered(Values *values);
    void rest(const QString &fieldName);

    QByteArrayView m_pdu;
    Layout m_layout;
    bool m_request;
    const ModbusPairing::Request *m_asked;
    bool m_tree; // build the field tree
    bool m_keys; // give only keyed fields, their values without text
    bool m_text; // build the summary's details
    // Byte 0, the function code, is read in run(); fields start after it.
    int m_pos = 1;
};

void PduDecoder::run()
{
    const int function = quint8(m_pdu[0]);
    // Bit 7 marks an exception, and the low seven bits name the function: 0x83 is an exception to
    // 3.
    if (function & 0x80) {
        exception(function & 0x7F);
        finish();
        return;
    }
    name = modbusFunctionName(function);
    // Early returns skip finish(), since rest() took every byte, and they leave `asks` unset.
    if (name.isEmpty() && isUserDefined(function)) {
        name = QStringLiteral("User-defined function %1").arg(function);
        if (m_keys)
            fields << keyedField(Key::Function, function);
        else
            fields << field(QStringLiteral("Function"), QStringLiteral("%1 (user-defined)").arg(function), 0, 1);
        rest(QStringLiteral("Data"));
        return;
    }
    if (name.isEmpty()) {
        name = QStringLiteral("Function %1").arg(function);
        if (m_keys)
            fields << keyedField(Key::Function, function);
        else
            fields << field(QStringLiteral("Function"), QStringLiteral("%1 (illegal)").arg(function), 0, 1);
        problems << QStringLiteral("illegal function code %1").arg(function);
        rest(QStringLiteral("Data"));
        return;
    }
    if (m_tree)
        fields << field(QStringLiteral("Function"), QStringLiteral("%1 (%2)").arg(function).arg(name), 0, 1);
    else if (m_keys)
        fields << keyedField(Key::Function, function);
    switch (function) {
    case 1:
    case 2:
        readBits(function == 1);
        break;
    case 3:
    case 4:
        readRegisters(function);
        break;
    case 5:
    case 6:
        writeSingle(function == 5);
        break;
    case 7:
        // A request of Read Exception Status carries nothing after its code; the response carries
        // one byte of output bits.
        if (!m_request) {
            const int at = m_pos;
            if (need(1, QStringLiteral("output data"))) {
                const int v = u8();
                fields << field(QStringLiteral("Output data"), QStringLiteral("%1 (%2)").arg(hex2(v), bitsOf(v)), at,
                                1);
                detail() += QStringLiteral("outputs %1").arg(bitsOf(v));
            }
        }
        break;
    case 8:
        diagnostics();
        break;
    case 11:
        if (!m_request) {
            const int status = word(QStringLiteral("Status"), QStringLiteral("status"));
            const int count = word(QStringLiteral("Event count"), QStringLiteral("event count"));
            if (count >= 0)
                detail() += QStringLiteral("status %1, %2 events").arg(hex4(status)).arg(count);
        }
        break;
    case 12:
        if (!m_request) {
            const int bytes = byte(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
            if (bytes < 0)
                break;
            word(QStringLiteral("Status"), QStringLiteral("status"));
            const int events = word(QStringLiteral("Event count"), QStringLiteral("event count"));
            word(QStringLiteral("Message count"), QStringLiteral("message count"));
            // The byte count covers status, event count and message count (6 bytes) plus the
            // events: 8 leaves 2 event bytes.
            if (bytes < 6) {
                problems << QStringLiteral("byte count %1 is less than the 6 bytes of status and counts").arg(bytes);
            } else if (need(bytes - 6, QStringLiteral("events"))) {
                const int at = m_pos;
                m_pos += bytes - 6;
                fields << field(QStringLiteral("Events"), hexBytes(m_pdu.sliced(at, bytes - 6)), at, bytes - 6);
            }
            if (events >= 0)
                detail() += QStringLiteral("%1 events").arg(events);
        }
        break;
    case 15:
    case 16:
        writeMultiple(function == 15);
        break;
    case 17:
        if (!m_request) {
            const int bytes = byte(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
            // The whole counted block is shown as hex, without splitting it.
            if (bytes >= 0 && need(bytes, QStringLiteral("server ID and run indicator"))) {
                const int at = m_pos;
                m_pos += bytes;
                fields << field(QStringLiteral("Server ID and run indicator"), hexBytes(m_pdu.sliced(at, bytes)), at,
                                bytes);
            }
        }
        break;
    case 20:
    case 21:
        fileRecord(function == 21);
        break;
    case 22: {
        // The response of Mask Write Register repeats its request.
        echo = !m_request;
        const int address = word(QStringLiteral("Address"), QStringLiteral("address"), Key::Address);
        const int andMask = word(QStringLiteral("AND mask"), QStringLiteral("AND mask"));
        const int orMask = word(QStringLiteral("OR mask"), QStringLiteral("OR mask"));
        if (orMask >= 0)
            detail() += QStringLiteral("register %1, AND %2, OR %3").arg(address).arg(hex4(andMask), hex4(orMask));
        break;
    }
    case 23:
        readWriteMultiple();
        break;
    case 24:
        fifo();
        break;
    case 43:
        encapsulated();
        break;
    default:
        break;
    }
    finish();
    // A request with no address or quantity read still records its function, so its response
    // pairs. The unit is filled in by decodeAdu().
    if (m_request && !asks)
        asks = ModbusPairing::Request{0, function, -1, 0};
}

void PduDecoder::readBits(bool coils)
{
    const QString what = coils ? QStringLiteral("coils") : QStringLiteral("inputs");
    if (m_request) {
        const int address = word(QStringLiteral("Address"), QStringLiteral("address"), Key::Address);
        const int quantity = word(QStringLiteral("Quantity"), QStringLiteral("quantity"), Key::Quantity);
        // At most 2000 coils or inputs can be read in one request.
        inRange(QStringLiteral("quantity"), quantity, 1, 2000);
        if (quantity >= 0) {
            if (m_text) {
                SummaryText &s = detail();
                s += QLatin1String("address ");
                appendNumber(s, address);
                s += QLatin1String(", ");
                appendPlural(s, quantity, QLatin1String(coils ? "coil" : "input"),
                             QLatin1String(coils ? "coils" : "inputs"));
            }
            asks = ModbusPairing::Request{0, coils ? 1 : 2, address, quantity};
        } else if (address >= 0 && m_text) {
            detail() += QLatin1String("address ");
            appendNumber(details, address);
        }
        return;
    }
    const int bytes = byte(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
    if (bytes < 0 || !need(bytes, what))
        return;
    // The bits pack eight to a byte, rounded up: 10 coils need (10 + 7) / 8 = 2 bytes.
    if (m_asked && bytes != (m_asked->quantity + 7) / 8)
        problems << QStringLiteral("byte count %1 does not hold the %2 asked for")
                        .arg(bytes)
                        .arg(plural(m_asked->quantity, coils ? "coil" : "input", coils ? "coils" : "inputs"));
    // The asked quantity, capped at the bits carried; without a request, every bit. Ten asked with
    // 2 bytes gives 10, and unknown gives 16.
    const int count = m_asked ? std::min(m_asked->quantity, bytes * 8) : bytes * 8;
    // Low bit first in each byte: bit 9 is byte 1, mask 0x02. Relative to m_pos, which moves only
    // at the end.
    const auto bitOn = [&](int i) { return (quint8(m_pdu[m_pos + i / 8]) & (1 << (i % 8))) != 0; };
    if (m_tree) {
        DecodedField node = field(coils ? QStringLiteral("Coils") : QStringLiteral("Inputs"),
                                  m_asked ? QStringLiteral("from %1").arg(m_asked->address) : QString(), m_pos, bytes);
        for (int i = 0; i < count; ++i) {
            const QString label = m_asked
                                      ? QStringLiteral("%1 %2").arg(coils ? "Coil" : "Input").arg(m_asked->address + i)
                                      : QStringLiteral("Bit %1").arg(i);
            node.children << field(label, QLatin1String(bitOn(i) ? "on" : "off"), m_pos + i / 8, 1);
        }
        fields << node;
    } else if (m_keys) {
        for (int i = 0; i < count; ++i)
            fields << DecodedField{{}, {}, -1, 0, {}, keyText(Key::Bit), bitOn(i)};
    }
    if (m_text) {
        SummaryText &s = detail();
        if (m_asked) {
            // The first 32 bits as 0 and 1, then an ellipsis.
            s += what;
            s += QLatin1Char(' ');
            appendNumber(s, m_asked->address);
            s += QLatin1String(" to ");
            appendNumber(s, m_asked->address + count - 1);
            s += QLatin1String(": ");
            for (int i = 0; i < count && i < 32; ++i)
                s += QLatin1Char(bitOn(i) ? '1' : '0');
            if (count > 32)
                s += QLatin1String("...");
        } else {
            appendNumber(s, bytes);
            s += QLatin1String(" bytes of ");
            s += what;
        }
    }
    m_pos += bytes;
}

bool PduDecoder::registersAnswered(Values *values)
{
    const int bytes = byte(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
    if (bytes < 0)
        return false;
    // Every byte is still read; an odd count only adds a problem.
    if (bytes % 2)
        problems << QStringLiteral("byte count %1 is odd: registers take 2 bytes each").arg(bytes);
    // A request for 4 registers needs a byte count of 8.
    if (m_asked && bytes != 2 * m_asked->quantity)
        problems << QStringLiteral("byte count %1 does not hold the %2 asked for")
                        .arg(bytes)
                        .arg(plural(m_asked->quantity, "register", "registers"));
    if (!need(bytes, QStringLiteral("registers")))
        return false;
    // Addresses come from the request when one is paired; otherwise the values are just numbered.
    registerValues(bytes / 2, m_asked ? m_asked->address : -1, values);
    // Steps over the odd trailing byte, so finish() does not report it a second time.
    m_pos += bytes % 2;
    return true;
}

void PduDecoder::registerValues(int count, int first, Values *values)
{
    // Without a tree the values are still gathered for the summary, and for Fields each one is
    // keyed.
    if (!m_tree) {
        for (int i = 0; i < count; ++i) {
            values->append(u16());
            if (m_keys)
                fields << keyedField(Key::Register, values->back());
        }
        return;
    }
    DecodedField node = field(QStringLiteral("Registers"),
                              first >= 0 ? QStringLiteral("from %1").arg(first) : QString(), m_pos, 2 * count);
    // u16() moves m_pos on, so after the loop the values are behind it.
    for (int i = 0; i < count; ++i) {
        const int at = m_pos;
        const int v = u16();
        values->append(v);
        node.children << field(first >= 0 ? QStringLiteral("Register %1").arg(first + i)
                                          : QStringLiteral("Value %1").arg(i + 1),
                               registerValue(v), at, 2);
    }
    fields << node;
}

void PduDecoder::readRegisters(int function)
{
    if (m_request) {
        const int address = word(QStringLiteral("Address"), QStringLiteral("address"), Key::Address);
        const int quantity = word(QStringLiteral("Quantity"), QStringLiteral("quantity"), Key::Quantity);
        // At most 125 registers can be read in one request.
        inRange(QStringLiteral("quantity"), quantity, 1, 125);
        if (quantity >= 0) {
            if (m_text) {
                SummaryText &s = detail();
                s += QLatin1String("address ");
                appendNumber(s, address);
                s += QLatin1String(", ");
                appendPlural(s, quantity, QLatin1String("register"), QLatin1String("registers"));
            }
            asks = ModbusPairing::Request{0, function, address, quantity};
        } else if (address >= 0 && m_text) {
            detail() += QLatin1String("address ");
            appendNumber(details, address);
        }
        return;
    }
    Values values;
    // The registers are read even for a decode of Fields, but the summary is made only when text
    // is wanted.
    if (!registersAnswered(&values) || !m_text)
        return;
    SummaryText &s = detail();
    if (m_asked) {
        appendRegisterSpan(s, m_asked->address, values);
    } else {
        appendPlural(s, int(values.size()), QLatin1String("register"), QLatin1String("registers"));
        s += QLatin1String(": ");
        appendValueList(s, values);
    }
}

void PduDecoder::writeSingle(bool coil)
{
    // The response of a single write repeats its request.
    echo = !m_request;
    const int address = word(QStringLiteral("Address"), QStringLiteral("address"), Key::Address);
    if (!need(2, QStringLiteral("value")))
        return;
    const int at = m_pos;
    const int v = u16();
    if (m_keys)
        fields << keyedField(Key::Value, v);
    if (coil) {
        // Only 0xFF00 and 0x0000 are valid coil values; any other is shown in hex and flagged.
        const QString state = v == 0xFF00 ? QStringLiteral("on") : v == 0 ? QStringLiteral("off") : QString();
        if (m_tree)
            fields << field(QStringLiteral("Value"),
                            state.isEmpty() ? hex4(v) : QStringLiteral("%1 (%2)").arg(hex4(v), state), at, 2);
        if (state.isEmpty())
            problems << QStringLiteral("coil value %1 is neither 0xFF00 (on) nor 0x0000 (off)").arg(hex4(v));
        if (m_text) {
            SummaryText &s = detail();
            s += QLatin1String("coil ");
            appendNumber(s, address);
            s += QLatin1Char(' ');
            s += state.isEmpty() ? hex4(v) : state;
        }
    } else {
        if (m_tree)
            fields << field(QStringLiteral("Value"), registerValue(v), at, 2);
        if (m_text) {
            SummaryText &s = detail();
            s += QLatin1String("register ");
            appendNumber(s, address);
            s += QLatin1String(" = ");
            s += hex4(v);
            s += QLatin1String(" (");
            appendNumber(s, v);
            s += QLatin1Char(')');
        }
    }
}

void PduDecoder::writeMultiple(bool coils)
{
    const int address = word(QStringLiteral("Address"), QStringLiteral("address"), Key::Address);
    const int quantity = word(QStringLiteral("Quantity"), QStringLiteral("quantity"), Key::Quantity);
    // Limits are 1968 coils or 123 registers per write.
    inRange(QStringLiteral("quantity"), quantity, 1, coils ? 1968 : 123);
    const char *one = coils ? "coil" : "register";
    const char *many = coils ? "coils" : "registers";
    // A response only confirms the address and quantity; no values follow.
    if (!m_request) {
        if (quantity >= 0 && m_text) {
            SummaryText &s = detail();
            s += QLatin1String("address ");
            appendNumber(s, address);
            s += QLatin1String(", ");
            appendPlural(s, quantity, QLatin1String(one), QLatin1String(many));
            s += QLatin1String(" written");
        }
        return;
    }
    const int bytes = byte(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
    if (bytes < 0)
        return;
    // 10 registers need 20 bytes; 10 coils need (10 + 7) / 8 = 2.
    const int expected = coils ? (quantity + 7) / 8 : 2 * quantity;
    if (bytes != expected)
        problems << QStringLiteral("byte count %1 does not match the %2 (%3 bytes)")
                        .arg(bytes)
                        .arg(plural(quantity, one, many))
                        .arg(expected);
    if (!need(bytes, QLatin1String(many)))
        return;
    if (coils) {
        DecodedField node = field(QStringLiteral("Coils"), QStringLiteral("from %1").arg(address), m_pos, bytes);
        QString pattern;
        // Bits run up to the quantity, capped at those carried; the pattern keeps them for the
        // summary.
        for (int i = 0; i < std::min(quantity, bytes * 8); ++i) {
            const bool on = quint8(m_pdu[m_pos + i / 8]) & (1 << (i % 8));
            node.children << field(QStringLiteral("Coil %1").arg(address + i), QLatin1String(on ? "on" : "off"),
                                   m_pos + i / 8, 1);
            if (m_keys)
                fields << DecodedField{{}, {}, -1, 0, {}, keyText(Key::Bit), on};
            pattern += QLatin1Char(on ? '1' : '0');
        }
        fields << node;
        m_pos += bytes;
        // The summary shows the first 32 coil states as 0 and 1.
        detail() += QStringLiteral("coils %1 to %2: %3").arg(address).arg(address + quantity - 1).arg(pattern.left(32));
    } else {
        Values values;
        registerValues(bytes / 2, address, &values);
        // An odd trailing byte is stepped over, as in registersAnswered().
        m_pos += bytes % 2;
        if (m_text)
            appendRegisterSpan(detail(), address, values);
    }
}

void PduDecoder::diagnostics()
{
    if (!need(2, QStringLiteral("sub-function")))
        return;
    const int at = m_pos;
    const int sub = u16();
    const QString subName = diagnosticName(sub);
    if (m_keys)
        fields << keyedField(Key::SubFunction, sub);
    fields << field(QStringLiteral("Sub-function"),
                    subName.isEmpty() ? QStringLiteral("%1 (reserved)").arg(sub)
                                      : QStringLiteral("%1 (%2)").arg(sub).arg(subName),
                    at, 2);
    detail() += (subName.isEmpty() ? QStringLiteral("sub-function %1").arg(sub) : subName);
    // Return Query Data carries free data, which the response echoes back.
    if (sub == 0) {
        rest(QStringLiteral("Data"));
        echo = !m_request;
        return;
    }
    const int data = word(QStringLiteral("Data"), QStringLiteral("data"));
    // Sub-functions 11 to 18 answer with a count.
    if (data >= 0 && !m_request && sub >= 11 && sub <= 18)
        detail() += QStringLiteral("count %1").arg(data);
}

void PduDecoder::fileRecord(bool write)
{
    // The data length covers every sub-request or sub-response; reading stops at that end.
    const int length = byte(QLatin1String(m_request ? "Request data length" : "Response data length"),
                            QStringLiteral("data length"));
    if (length < 0 || !need(length, QStringLiteral("sub-requests")))
        return;
    const int end = m_pos + length;
    int group = 0;
    while (m_pos < end) {
        DecodedField node
            = field(QStringLiteral("Sub-%1 %2").arg(QLatin1String(m_request ? "request" : "response")).arg(++group),
                    QString(), m_pos, 0);
        const int start = m_pos;
        // A read response's group is a length byte (the reference type plus the data), the type,
        // then length - 1 data bytes.
        if (!m_request && !write) {
            if (end - m_pos < 2) {
                problems << QStringLiteral("sub-response %1 is cut short").arg(group);
                m_pos = end;
                break;
            }
            const int fileLength = u8();
            node.children << field(QStringLiteral("File response length"), QString::number(fileLength), start, 1);
            const int type = u8();
            node.children << field(QStringLiteral("Reference type"), QString::number(type), start + 1, 1);
            // Clamped to what is left: a length of 5 with 3 bytes left reads 3 and flags the cut.
            const int dataLength = std::max(0, std::min(fileLength - 1, end - m_pos));
            if (dataLength != fileLength - 1)
                problems << QStringLiteral("sub-response %1 is cut short").arg(group);
            node.children << field(QStringLiteral("Record data"), hexBytes(m_pdu.sliced(m_pos, dataLength)), m_pos,
                                   dataLength);
            m_pos += dataLength;
        } else {
            // Requests and write responses have a 7-byte group head: type, file, record and record
            // length. Writes add 2 bytes per record.
            if (end - m_pos < 7) {
                problems << QStringLiteral("sub-%1 %2 is cut short").arg(m_request ? "request" : "response").arg(group);
                m_pos = end;
                break;
            }
            const int type = u8();
            node.children << field(QStringLiteral("Reference type"), QString::number(type), start, 1);
            if (type != 6)
                problems << QStringLiteral("reference type %1 is not 6").arg(type);
            const int file = u16();
            node.children << field(QStringLiteral("File number"), QString::number(file), start + 1, 2);
            const int record = u16();
            node.children << field(QStringLiteral("Record number"), QString::number(record), start + 3, 2);
            const int records = u16();
            node.children << field(QStringLiteral("Record length"), QString::number(records), start + 5, 2);
            if (write) {
                const int dataLength = std::min(2 * records, end - m_pos);
                if (dataLength != 2 * records)
                    problems << QStringLiteral("record data of group %1 is cut short").arg(group);
                node.children << field(QStringLiteral("Record data"), hexBytes(m_pdu.sliced(m_pos, dataLength)), m_pos,
                                       dataLength);
                m_pos += dataLength;
            }
        }
        // The group's length is only known once read, so the node starts at 0 and is set here.
        node.length = m_layout.scale * (m_pos - start);
        fields << node;
    }
    // A write's response repeats its request.
    echo = write && !m_request;
    detail() += plural(group, m_request ? "sub-request" : "sub-response", m_request ? "sub-requests" : "sub-responses");
}

void PduDecoder::readWriteMultiple()
{
    // The response is a byte count and registers, as for a read.
    if (!m_request) {
        Values values;
        if (!registersAnswered(&values))
            return;
        detail() += QStringLiteral("%1 read: %2")
                        .arg(plural(int(values.size()), "register", "registers"), valueList(values));
        return;
    }
    const int readAddress = word(QStringLiteral("Read address"), QStringLiteral("read address"));
    const int readQuantity = word(QStringLiteral("Read quantity"), QStringLiteral("read quantity"));
    inRange(QStringLiteral("read quantity"), readQuantity, 1, 125);
    const int writeAddress = word(QStringLiteral("Write address"), QStringLiteral("write address"));
    const int writeQuantity = word(QStringLiteral("Write quantity"), QStringLiteral("write quantity"));
    inRange(QStringLiteral("write quantity"), writeQuantity, 1, 121);
    const int bytes = byte(QStringLiteral("Write byte count"), QStringLiteral("write byte count"));
    // Recorded once the read part is known, even when the write part turns out short.
    if (readQuantity >= 0)
        asks = ModbusPairing::Request{0, 23, readAddress, readQuantity};
    if (bytes < 0)
        return;
    // Two bytes per register written: 3 registers need 6.
    if (bytes != 2 * writeQuantity)
        problems << QStringLiteral("write byte count %1 does not match the %2")
                        .arg(bytes)
                        .arg(plural(writeQuantity, "register", "registers"));
    if (!need(bytes, QStringLiteral("registers to write")))
        return;
    Values values;
    registerValues(bytes / 2, writeAddress, &values);
    m_pos += bytes % 2;
    detail() += QStringLiteral("read %1 from %2, write %3 from %4: %5")
                    .arg(plural(readQuantity, "register", "registers"))
                    .arg(readAddress)
                    .arg(plural(writeQuantity, "register", "registers"))
                    .arg(writeAddress)
                    .arg(valueList(values));
}

void PduDecoder::fifo()
{
    if (m_request) {
        const int address = word(QStringLiteral("FIFO pointer address"), QStringLiteral("FIFO pointer address"));
        if (address >= 0)
            detail() += QStringLiteral("FIFO at %1").arg(address);
        return;
    }
    // The byte count covers the count word and the values: 3 values give 2 + 6 = 8.
    const int bytes = word(QStringLiteral("Byte count"), QStringLiteral("byte count"), Key::ByteCount);
    const int count = word(QStringLiteral("FIFO count"), QStringLiteral("FIFO count"));
    if (count < 0)
        return;
    // A FIFO holds at most 31 values.
    inRange(QStringLiteral("FIFO count"), count, 0, 31);
    if (bytes != 2 + 2 * count)
        problems << QStringLiteral("byte count %1 does not match the FIFO count %2").arg(bytes).arg(count);
    if (!need(2 * count, QStringLiteral("FIFO values")))
        return;
    Values values;
    registerValues(count, -1, &values);
    detail() += QStringLiteral("%1: %2").arg(plural(count, "value", "values"), valueList(values));
}

void PduDecoder::encapsulated()
{
    if (!need(1, QStringLiteral("MEI type")))
        return;
    const int at = m_pos;
    const int mei = u8();
    // Only MEI type 14 is read field by field; 13 is named, and the bytes of any other type are
    // shown as data.
    if (mei != 14) {
        fields << field(QStringLiteral("MEI type"),
                        QStringLiteral("%1 (%2)").arg(mei).arg(mei == 13 ? QStringLiteral("CANopen General Reference")
                                                                         : QStringLiteral("unknown")),
                        at, 1);
        detail() += QStringLiteral("MEI type %1").arg(mei);
        rest(QStringLiteral("Data"));
        return;
    }
    name = QStringLiteral("Read Device Identification");
    fields << field(QStringLiteral("MEI type"), QStringLiteral("14 (Read Device Identification)"), at, 1);
    const int code = byte(QStringLiteral("Read device ID code"), QStringLiteral("read device ID code"));
    // Read device ID codes run from 1 to 4.
    inRange(QStringLiteral("read device ID code"), code, 1, 4);
    if (m_request) {
        const int object = byte(QStringLiteral("Object ID"), QStringLiteral("object ID"));
        if (object >= 0)
            detail()
                += QStringLiteral("code %1, from object %2 (%3)").arg(code).arg(object).arg(deviceObjectName(object));
        return;
    }
    byte(QStringLiteral("Conformity level"), QStringLiteral("conformity level"));
    byte(QStringLiteral("More follows"), QStringLiteral("more follows"));
    byte(QStringLiteral("Next object ID"), QStringLiteral("next object ID"));
    const int objects = byte(QStringLiteral("Number of objects"), QStringLiteral("number of objects"));
    QStringList texts;
    for (int i = 0; i < objects; ++i) {
        // A short object ends the reading; finish() in run() adds nothing more, because the length
        // problem is already set.
        if (!need(2, QStringLiteral("object %1").arg(i + 1)))
            return;
        const int start = m_pos;
        const int id = u8();
        const int length = u8();
        if (!need(length, QStringLiteral("value of object %1").arg(id)))
            return;
        // Object values are read as Latin-1 text.
        const QString value = QString::fromLatin1(m_pdu.sliced(m_pos, length).toByteArray());
        m_pos += length;
        DecodedField node = field(QStringLiteral("Object %1").arg(id),
                                  QStringLiteral("%1: %2").arg(deviceObjectName(id), value), start, 2 + length);
        node.children << field(QStringLiteral("Object ID"), QStringLiteral("%1 (%2)").arg(id).arg(deviceObjectName(id)),
                               start, 1);
        node.children << field(QStringLiteral("Length"), QString::number(length), start + 1, 1);
        node.children << field(QStringLiteral("Value"), value, start + 2, length);
        fields << node;
        texts << value;
    }
    detail() += texts.join(QLatin1String(", "));
}

void PduDecoder::exception(int function)
{
    // `function` comes without the exception bit, so the name is that of the function the
    // exception answers.
    const QString base = modbusFunctionName(function);
    name = base.isEmpty() ? QStringLiteral("Function %1").arg(function) : base;
    if (m_tree)
        fields << field(
            QStringLiteral("Function"),
            QStringLiteral("%1 (%2: exception to %3)").arg(function | 0x80).arg(hex2(function | 0x80), name), 0, 1);
    else if (m_keys)
        fields << keyedField(Key::Function, function);
    if (!need(1, QStringLiteral("exception code")))
        return;
    const int at = m_pos;
    const int code = u8();
    const QString codeName = modbusExceptionName(code);
    const QString shownName = codeName.isEmpty() ? QStringLiteral("unknown") : codeName;
    if (m_tree)
        fields << field(QStringLiteral("Exception code"), QStringLiteral("%1 (%2)").arg(code).arg(shownName), at, 1);
    else if (m_keys)
        fields << keyedField(Key::Exception, code);
    if (m_text) {
        SummaryText &s = detail();
        s += QLatin1String("exception ");
        appendNumber(s, code);
        s += QLatin1String(" (");
        s += shownName;
        s += QLatin1Char(')');
    }
    // An unknown code is shown as "unknown" and makes the frame fail.
    if (codeName.isEmpty())
        problems << QStringLiteral("unknown exception code %1").arg(code);
}

void PduDecoder::rest(const QString &fieldName)
{
    // Takes every byte left, so finish() finds no extra ones.
    if (m_pos < m_pdu.size()) {
        if (m_tree)
            fields << field(fieldName, hexBytes(m_pdu.sliced(m_pos)), m_pos, int(m_pdu.size()) - m_pos);
        m_pos = int(m_pdu.size());
    }
}

// A frame's unit and PDU (without its check), already taken out of RTU or
// ASCII, with where they sit in the frame.
struct Adu
{
    QByteArrayView bytes;       // unit, function, data
    Layout unitLayout;          // where bytes[i] sits in the frame
    QList<DecodedField> before; // the frame's own fields before the unit
    // The CRC or LRC field, or a keyed one for Fields; left empty when neither is wanted.
    DecodedField check;
    // Non-empty on a bad check. That blocks a role flip and keeps a request from being remembered.
    QString checkProblem;
};

Decoded decodeAdu(const Adu &adu, FrameDirection direction, ModbusSide side,
                  const std::optional<ModbusPairing::Request> &pending, std::optional<ModbusPairing::Request> *asks,
                  DecodeDetail detail)
{
    const bool tree = detail == DecodeDetail::Full;
    Decoded d;
    // The PDU begins one scaled byte after the unit.
    const Layout pduLayout{adu.unitLayout.base + adu.unitLayout.scale, adu.unitLayout.scale};
    // Both frame readers pass at least a unit and a function byte here.
    const int unit = quint8(adu.bytes[0]);
    if (tree) {
        d.fields = adu.before;
        d.fields << DecodedField{QStringLiteral("Unit"),
                                 unit == 0 ? QStringLiteral("0 (broadcast)") : QString::number(unit),
                                 adu.unitLayout.base,
                                 adu.unitLayout.scale,
                                 {}};
    }
    const QByteArrayView pdu = adu.bytes.sliced(1);
    const int function = quint8(pdu[0]);
    const bool exception = function & 0x80;
    // True when the frame came from the master: sent by a master, or received by a server.
    const bool sentByMaster = (direction == FrameDirection::Sent) == (side == ModbusSide::Master);
    const auto how = [&] {
        return QStringLiteral("%1 by a %2")
            .arg(QLatin1String(direction == FrameDirection::Sent ? "sent" : "received"),
                 QLatin1String(side == ModbusSide::Master ? "master" : "server"));
    };
    bool request = sentByMaster && !exception;
    auto paired = [&](bool asRequest) -> const ModbusPairing::Request * {
        // Only a response is paired, and only with a request of its unit and function, the
        // exception bit cleared. Unit 1 pending function 3 pairs with a 0x83 from unit 1.
        if (asRequest || !pending || pending->unit != unit || pending->function != (function & 0x7F))
            return nullptr;
        return &*pending;
    };
    PduDecoder pduDecoder(pdu, pduLayout, request, paired(request), detail);
    pduDecoder.run();
    bool flipped = false;
    // Exceptions are never re-read. The other role wins only with no problems at all and a good
    // check.
    if (!exception && pduDecoder.lengthProblem) {
        // The direction may not say it all (a bus listened to, roles the other
        // way round): bytes that fit only the other role are taken as that.
        PduDecoder other(pdu, pduLayout, !request, paired(!request), detail);
        other.run();
        if (other.problems.isEmpty() && adu.checkProblem.isEmpty()) {
            request = !request;
            flipped = true;
            pduDecoder = other;
        }
    }
    // An echo comes first, then an exception, then request or response.
    const QString role = pduDecoder.echo ? QStringLiteral("response (echo of the request)")
                         : exception     ? QStringLiteral("exception response")
                         : request       ? QStringLiteral("request")
                                         : QStringLiteral("response");
    if (tree) {
        const QString roleWhy = exception ? QStringLiteral("its function code has the exception bit")
                                : flipped ? QStringLiteral("its bytes fit only a %1, though it was %2")
                                                .arg(QLatin1String(request ? "request" : "response"), how())
                                          : how();
        d.fields << DecodedField{QStringLiteral("Role"), QStringLiteral("%1 (%2)").arg(role, roleWhy), -1, 0, {}};
        d.fields << pduDecoder.fields;
        if (!adu.check.name.isEmpty())
            d.fields << adu.check;
    } else if (detail == DecodeDetail::Fields) {
        // Fields keeps the keyed values only, then adds the unit, the role and the check.
        d.fields = std::move(pduDecoder.fields);
        d.fields.removeIf([](const DecodedField &f) { return f.key.isEmpty(); });
        d.fields << keyedField(Key::Unit, unit);
        // As keyField() reads the full decode's "response (echo of the
        // request) (sent by a server)": the words before the first " (".
        const qsizetype cut = role.indexOf(QLatin1String(" ("));
        d.fields << DecodedField{{}, {}, -1, 0, {}, keyText(Key::Role), cut < 0 ? role : role.left(cut)};
        if (!adu.check.key.isEmpty())
            d.fields << adu.check;
    }
    QStringList problems;
    if (!adu.checkProblem.isEmpty())
        problems << adu.checkProblem;
    problems << pduDecoder.problems;
    // Only a request to a non-broadcast unit with a good check is remembered, and only when the
    // caller asked; PduDecoder does not know the unit.
    if (request && unit != 0 && pduDecoder.asks && adu.checkProblem.isEmpty() && asks) {
        *asks = *pduDecoder.asks;
        (*asks)->unit = unit;
    }
    if (detail == DecodeDetail::Full || detail == DecodeDetail::Summary) {
        // "Read Holding Registers request: unit 1, address 100, 4 registers"
        char16_t head[160];
        qsizetype n = 0;
        const auto put = [&](QStringView part) {
            const qsizetype k = std::min(part.size(), qsizetype(std::size(head)) - n);
            std::copy_n(part.utf16(), k, head + n);
            n += k;
        };
        char16_t unitDigits[3];
        qsizetype unitLength = 0;
        // The unit's digits without a string: 247 gives "247", 5 gives "5".
        if (unit >= 100)
            unitDigits[unitLength++] = char16_t(u'0' + unit / 100);
        if (unit >= 10)
            unitDigits[unitLength++] = char16_t(u'0' + unit / 10 % 10);
        unitDigits[unitLength++] = char16_t(u'0' + unit % 10);
        put(pduDecoder.name);
        put(u" ");
        put(role);
        put(u": unit ");
        put(QStringView(unitDigits, unitLength));
        if (unit == 0)
            put(u" (broadcast)");
        // The details already start with ", ", after "unit N".
        d.summary = pduDecoder.details.after(QStringView(head, n));
    }
    // Any problem, check or PDU, fails the frame; all are joined with "; ".
    d.failed = !problems.isEmpty();
    d.problem = problems.join(QLatin1String("; "));
    return d;
}

Decoded tooShort(QByteArrayView frame, const QString &problem, const QList<DecodedField> &fields, DecodeDetail detail)
{
    Decoded d;
    if (detail == DecodeDetail::Full)
        d.fields = fields;
    if (detail == DecodeDetail::Full || detail == DecodeDetail::Summary)
        d.summary = QStringLiteral("Modbus frame of %1").arg(plural(int(frame.size()), "byte", "bytes"));
    d.failed = true;
    d.problem = problem;
    return d;
}

Decoded rtuFrame(QByteArrayView frame, FrameDirection direction, ModbusSide side,
                 const std::optional<ModbusPairing::Request> &pending, std::optional<ModbusPairing::Request> *asks,
                 DecodeDetail detail)
{
    constexpr int MaxAdu = 256;
    // Four bytes at the least: unit, function and a 2-byte CRC.
    if (frame.size() < 4) {
        QList<DecodedField> fields;
        if (!frame.isEmpty())
            fields << DecodedField{QStringLiteral("Bytes"), hexBytes(frame), 0, int(frame.size()), {}};
        return tooShort(frame,
                        QStringLiteral("too short: %1, a frame has at least 4 (unit, function, CRC)")
                            .arg(plural(int(frame.size()), "byte", "bytes")),
                        fields, detail);
    }
    const qsizetype n = frame.size();
    // The CRC is carried low byte first: a frame ending 0xC5 0xCD carries 0xCDC5.
    const quint16 carried = quint16(quint8(frame[n - 2]) | (quint8(frame[n - 1]) << 8));
    const quint16 computed = crc16Modbus(frame.first(n - 2));
    Adu adu;
    // The ADU excludes the CRC; the unit is byte 0 and each byte is one frame byte.
    adu.bytes = frame.first(n - 2);
    adu.unitLayout = Layout{0, 1};
    const bool good = carried == computed;
    if (detail == DecodeDetail::Full)
        adu.check = DecodedField{QStringLiteral("CRC"),
                                 good ? QStringLiteral("%1 (good)").arg(hex4(carried))
                                      : QStringLiteral("%1 (bad: expected %2)").arg(hex4(carried), hex4(computed)),
                                 int(n - 2),
                                 2,
                                 {}};
    else if (detail == DecodeDetail::Fields)
        adu.check = keyedField(Key::Crc, carried);
    if (!good)
        adu.checkProblem = QStringLiteral("CRC %1, expected %2").arg(hex4(carried), hex4(computed));
    Decoded d = decodeAdu(adu, direction, side, pending, asks, detail);
    // Still decoded when too long; the size problem joins the others.
    if (n > MaxAdu) {
        d.failed = true;
        d.problem += QStringLiteral("%1too long: %2, a frame has at most %3")
                         .arg(d.problem.isEmpty() ? QString() : QStringLiteral("; "))
                         .arg(plural(int(n), "byte", "bytes"))
                         .arg(MaxAdu);
    }
    return d;
}

Decoded asciiFrame(QByteArrayView frame, FrameDirection direction, ModbusSide side,
                   const std::optional<ModbusPairing::Request> &pending, std::optional<ModbusPairing::Request> *asks,
                   DecodeDetail detail)
{
    QList<DecodedField> fields;
    if (frame.isEmpty() || frame[0] != ':')
        return tooShort(frame, QStringLiteral("a Modbus ASCII frame starts with ':'"), fields, detail);
    fields << DecodedField{QStringLiteral("Start"), QStringLiteral("':'"), 0, 1, {}};
    qsizetype end = frame.size();
    // Trims line ends but keeps the ':' at index 0.
    while (end > 1 && (frame[end - 1] == '\r' || frame[end - 1] == '\n'))
        --end;
    const QByteArrayView lineEnd = frame.sliced(end);
    QString endProblem;
    // Only CR LF is a good end; a lone LF is flagged but still decoded. A frame without a line end
    // passes.
    if (!lineEnd.isEmpty() && lineEnd != QByteArrayView("\r\n"))
        endProblem = QStringLiteral("the frame ends with %1 instead of CR LF").arg(hexBytes(lineEnd));
    const QByteArrayView digits = frame.sliced(1, end - 1);
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    // Every character is checked before pairing, so the message names the first bad one by its
    // place among the digits.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (ByteExport::HexDigit(digits[i]) < 0)
            return tooShort(frame,
                            QStringLiteral("byte %1 (%2) is not a hex digit").arg(i + 1).arg(hex2(quint8(digits[i]))),
                            fields, detail);
    }
    if (digits.size() % 2)
        return tooShort(frame, QStringLiteral("odd number of hex digits (%1)").arg(digits.size()), fields, detail);
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        bytes.append(char(ByteExport::HexDigit(digits[i]) << 4 | ByteExport::HexDigit(digits[i + 1])));
    // Three bytes at the least: unit, function and LRC.
    if (bytes.size() < 3)
        return tooShort(frame,
                        QStringLiteral("too short: %1, a frame has at least 3 (unit, function, LRC)")
                            .arg(plural(int(bytes.size()), "byte", "bytes")),
                        fields, detail);
    const int carried = quint8(bytes.back());
    // The carried LRC is compared with the low byte of sum8's result, negated, over the bytes
    // before it.
    const int computed = quint8(-sum8(QByteArrayView(bytes).first(bytes.size() - 1)));
    Adu adu;
    adu.bytes = QByteArrayView(bytes).first(bytes.size() - 1);
    // Unit at character 1, after ':', two characters per byte.
    adu.unitLayout = Layout{1, 2};
    adu.before = fields;
    const bool good = carried == computed;
    // Six decoded bytes put the LRC's characters at 1 + 2 * 5 = 11.
    const int lrcAt = int(1 + 2 * (bytes.size() - 1));
    if (detail == DecodeDetail::Fields)
        adu.check = keyedField(Key::Lrc, carried);
    else
        adu.check = DecodedField{QStringLiteral("LRC"),
                                 good ? QStringLiteral("%1 (good)").arg(hex2(carried))
                                      : QStringLiteral("%1 (bad: expected %2)").arg(hex2(carried), hex2(computed)),
                                 lrcAt,
                                 2,
                                 {}};
    if (!good)
        adu.checkProblem = QStringLiteral("LRC %1, expected %2").arg(hex2(carried), hex2(computed));
    Decoded d = decodeAdu(adu, direction, side, pending, asks, detail);
    // Only the tree shows the line end; for a frame without one it has no place (-1).
    if (detail == DecodeDetail::Full)
        d.fields << DecodedField{QStringLiteral("End"),
                                 lineEnd.isEmpty() ? QStringLiteral("none (taken off with the frame's cut)")
                                                   : hexBytes(lineEnd),
                                 lineEnd.isEmpty() ? -1 : int(end),
                                 int(lineEnd.size()),
                                 {}};
    if (!endProblem.isEmpty()) {
        d.failed = true;
        d.problem += (d.problem.isEmpty() ? QString() : QStringLiteral("; ")) + endProblem;
    }
    return d;
}

} // namespace

QString modbusFunctionName(int function)
{
    // An empty name is what run() uses to tell user-defined and illegal codes from known ones.
    switch (function) {
    case 1:
        return QStringLiteral("Read Coils");
    case 2:
        return QStringLiteral("Read Discrete Inputs");
    case 3:
        return QStringLiteral("Read Holding Registers");
    case 4:
        return QStringLiteral("Read Input Registers");
    case 5:
        return QStringLiteral("Write Single Coil");
    case 6:
        return QStringLiteral("Write Single Register");
    case 7:
        return QStringLiteral("Read Exception Status");
    case 8:
        return QStringLiteral("Diagnostics");
    case 11:
        return QStringLiteral("Get Comm Event Counter");
    case 12:
        return QStringLiteral("Get Comm Event Log");
    case 15:
        return QStringLiteral("Write Multiple Coils");
    case 16:
        return QStringLiteral("Write Multiple Registers");
    case 17:
        return QStringLiteral("Report Server ID");
    case 20:
        return QStringLiteral("Read File Record");
    case 21:
        return QStringLiteral("Write File Record");
    case 22:
        return QStringLiteral("Mask Write Register");
    case 23:
        return QStringLiteral("Read/Write Multiple Registers");
    case 24:
        return QStringLiteral("Read FIFO Queue");
    case 43:
        return QStringLiteral("Encapsulated Interface Transport");
    default:
        return {};
    }
}

QString modbusExceptionName(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Illegal Function");
    case 2:
        return QStringLiteral("Illegal Data Address");
    case 3:
        return QStringLiteral("Illegal Data Value");
    case 4:
        return QStringLiteral("Server Device Failure");
    case 5:
        return QStringLiteral("Acknowledge");
    case 6:
        return QStringLiteral("Server Device Busy");
    case 8:
        return QStringLiteral("Memory Parity Error");
    case 10:
        return QStringLiteral("Gateway Path Unavailable");
    case 11:
        return QStringLiteral("Gateway Target Device Failed to Respond");
    default:
        return {};
    }
}

Decoded decodeModbusRtu(QByteArrayView frame, FrameDirection direction, ModbusSide side, DecodeDetail detail)
{
    // No pairing: a response is read without its request, so there are no addresses and no count
    // checks.
    return rtuFrame(frame, direction, side, std::nullopt, nullptr, detail);
}

Decoded decodeModbusAscii(QByteArrayView frame, FrameDirection direction, ModbusSide side, DecodeDetail detail)
{
    return asciiFrame(frame, direction, side, std::nullopt, nullptr, detail);
}

Decoded ModbusPairing::rtu(QByteArrayView frame, FrameDirection direction, DecodeDetail detail)
{
    std::optional<Request> asks;
    // m_pending becomes whatever this frame asks. A response, a failed frame or a broadcast clears
    // it, so only a request followed directly by its response pairs.
    Decoded d = rtuFrame(frame, direction, m_side, m_pending, &asks, detail);
    m_pending = asks;
    return d;
}

Decoded ModbusPairing::ascii(QByteArrayView frame, FrameDirection direction, DecodeDetail detail)
{
    std::optional<Request> asks;
    Decoded d = asciiFrame(frame, direction, m_side, m_pending, &asks, detail);
    m_pending = asks;
    return d;
}

namespace {

void keyField(DecodedField &f)
{
    // Fields are matched by their name in the tree.
    for (const ModbusKey &k : ModbusKeys) {
        if (f.name == QLatin1String(k.name)) {
            f.key = QLatin1String(k.key);
            if (k.type == FieldInfo::Text) {
                // A text value keeps the words before " (": "request (sent by a master)" gives
                // "request".
                const qsizetype cut = f.value.indexOf(QLatin1String(" ("));
                f.raw = cut < 0 ? f.value : f.value.left(cut);
            } else {
                f.raw = numberIn(f.value);
                // The exception bit is cleared, so an exception and its request give the same
                // function value.
                if (f.name == QLatin1String("Function") && f.raw.isValid())
                    f.raw = f.raw.toLongLong() & 0x7F;
            }
            break;
        }
    }
    // Every child of a Registers, Coils or Inputs node gets the register or bit key, whatever its
    // address.
    const bool registers = f.name == QLatin1String("Registers");
    const bool bits = f.name == QLatin1String("Coils") || f.name == QLatin1String("Inputs");
    for (DecodedField &c : f.children) {
        if (registers) {
            c.key = QLatin1String(RegisterKey);
            c.raw = numberIn(c.value);
        } else if (bits) {
            c.key = QLatin1String(BitKey);
            // "on" from the tree, and "1", count as true.
            c.raw = c.value == QLatin1String("on") || c.value == QLatin1String("1");
        }
    }
}

} // namespace

QList<FieldInfo> modbusFields()
{
    QList<FieldInfo> out;
    for (const ModbusKey &k : ModbusKeys)
        out << FieldInfo{QLatin1String(k.key), k.type, QLatin1String(k.description)};
    // In the order keyText() uses: the ModbusKeys entries, then register and bit.
    out << FieldInfo{QLatin1String(RegisterKey), FieldInfo::Number,
                     QStringLiteral("each register value read or written")};
    out << FieldInfo{QLatin1String(BitKey), FieldInfo::Truth, QStringLiteral("each coil or input read or written")};
    return out;
}

void keyModbusFields(QList<DecodedField> &fields)
{
    for (DecodedField &f : fields)
        keyField(f);
}

QStringList modbusCountedFields()
{
    return {QStringLiteral("modbus.unit"), QStringLiteral("modbus.function")};
}

QVariantList modbusCountedValues(QByteArrayView head)
{
    // Unit and function, the exception bit cleared; a null value for each byte the head does not
    // have.
    QVariantList out{QVariant(), QVariant()};
    if (head.size() >= 1)
        out[0] = int(quint8(head[0]));
    if (head.size() >= 2)
        out[1] = int(quint8(head[1]) & 0x7F);
    return out;
}

std::optional<PairKey> modbusPairKey(QByteArrayView head, const Decoded &decoded)
{
    // A damaged frame answers nothing, and a server does not answer a request
    // it cannot read; a broadcast is never answered.
    if (decoded.failed || head.size() < 2 || head[0] == 0)
        return std::nullopt;
    PairKey k;
    // Unit above, function below: unit 1, function 3 gives 0x0103 = 259.
    k.key = quint64(quint8(head[0])) << 8 | (quint8(head[1]) & 0x7F);
    const QString &s = decoded.summary;
    // The role is read from the summary's words. An echo reads "response (echo of the request):
    // unit", which does not contain " request: unit " and so counts as a response.
    if (s.contains(QLatin1String(" exception response: unit ")))
        k.role = PairKey::ExceptionResponse;
    else if (s.contains(QLatin1String(" request: unit ")))
        k.role = PairKey::Request;
    else
        k.role = PairKey::Response;
    return k;
}

QByteArray modbusAsciiHead(QByteArrayView frame)
{
    QByteArray out;
    // Reads the hex pairs after the first character, up to two bytes: ":0103..." gives 0x01 0x03.
    // Stops at the first pair that is not two hex digits.
    for (qsizetype i = 1; i + 1 < frame.size() && out.size() < 2; i += 2) {
        const QByteArray pair = QByteArray::fromHex(frame.sliced(i, 2).toByteArray());
        if (pair.size() != 1 || !isxdigit(uchar(frame[i])) || !isxdigit(uchar(frame[i + 1])))
            break;
        out.append(pair);
    }
    return out;
}
