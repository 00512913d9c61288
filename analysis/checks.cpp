/*
 * Computes byte sums, XORs and table-driven CRCs, and uses them to verify or append a check at the
 * end of a frame. The CRC tables are built at compile time by two generators, one for reflected
 * (low bit first) and one for high-bit-first polynomials, and the two reflected 16-bit CRCs share
 * one update loop. checkWidth and checkValue dispatch on CheckKind, readUnsigned and checkBytes
 * move a value between an integer and its bytes in either order, and verifyTrailing and
 * appendCheck combine these around a TrailingCheck.
 */
#include "checks.h"

#include <array>

namespace {

// A byte-at-a-time table for a reflected CRC of `Width` bits.
template<typename T>
constexpr std::array<T, 256> reflectedTable(T poly)
{
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry is the register after byte i is shifted through eight rounds, low bit first,
        // with the polynomial XORed in whenever a 1 falls out.
        T c = T(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? T((c >> 1) ^ poly) : T(c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<quint16, 256> normalTable16(quint16 poly)
{
    std::array<quint16, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte enters the top of the 16-bit register, because this CRC runs high bit first.
        quint16 c = quint16(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? quint16((c << 1) ^ poly) : quint16(c << 1);
        t[i] = c;
    }
    return t;
}

constexpr auto ModbusTable = reflectedTable<quint16>(0xA001); // 0x8005 reflected
constexpr auto X25Table = reflectedTable<quint16>(0x8408);    // 0x1021 reflected
constexpr auto CcittTable = normalTable16(0x1021);
constexpr auto Crc32Table = reflectedTable<quint32>(0xEDB88320u);

quint16 reflected16(const std::array<quint16, 256> &table, QByteArrayView bytes, quint16 crc)
{
    for (char ch : bytes)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(ch)) & 0xFF]);
    return crc;
}

} // namespace

quint8 sum8(QByteArrayView bytes)
{
    quint8 s = 0;
    for (char ch : bytes)
        s = quint8(s + quint8(ch));
    return s;
}

quint8 xor8(QByteArrayView bytes)
{
    quint8 x = 0;
    for (char ch : bytes)
        x ^= quint8(ch);
    return x;
}

quint16 crc16Modbus(QByteArrayView bytes)
{
    return reflected16(ModbusTable, bytes, 0xFFFF);
}

quint16 crc16CcittFalse(QByteArrayView bytes)
{
    quint16 crc = 0xFFFF;
    for (char ch : bytes)
        crc = quint16((crc << 8) ^ CcittTable[((crc >> 8) ^ quint8(ch)) & 0xFF]);
    return crc;
}

quint16 fcs16(QByteArrayView bytes, quint16 fcs)
{
    return reflected16(X25Table, bytes, fcs);
}

quint16 crc16X25(QByteArrayView bytes)
{
    // fcs16 leaves the register unflipped so callers can test the residue; the CRC itself is its
    // complement.
    return quint16(fcs16(bytes) ^ 0xFFFF);
}

quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes)
        crc = (crc >> 8) ^ Crc32Table[(crc ^ quint8(ch)) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

int checkWidth(CheckKind kind)
{
    switch (kind) {
    case CheckKind::None:
        return 0;
    case CheckKind::Sum8:
    case CheckKind::Xor8:
        return 1;
    case CheckKind::Crc16Modbus:
    case CheckKind::Crc16CcittFalse:
    case CheckKind::Crc16X25:
        return 2;
    case CheckKind::Crc32:
        return 4;
    }
    // Reached only for a value outside the enumerators, treated as None.
    return 0;
}

quint32 checkValue(CheckKind kind, QByteArrayView bytes)
{
    // Narrower checks widen to quint32 unchanged, so they compare directly with readUnsigned's
    // result at any width.
    switch (kind) {
    case CheckKind::None:
        return 0;
    case CheckKind::Sum8:
        return sum8(bytes);
    case CheckKind::Xor8:
        return xor8(bytes);
    case CheckKind::Crc16Modbus:
        return crc16Modbus(bytes);
    case CheckKind::Crc16CcittFalse:
        return crc16CcittFalse(bytes);
    case CheckKind::Crc16X25:
        return crc16X25(bytes);
    case CheckKind::Crc32:
        return crc32(bytes);
    }
    return 0;
}

QString checkName(CheckKind kind)
{
    switch (kind) {
    case CheckKind::None:
        return QStringLiteral("None");
    case CheckKind::Sum8:
        return QStringLiteral("Sum 8");
    case CheckKind::Xor8:
        return QStringLiteral("XOR 8");
    case CheckKind::Crc16Modbus:
        return QStringLiteral("CRC-16/MODBUS");
    case CheckKind::Crc16CcittFalse:
        return QStringLiteral("CRC-16/CCITT-FALSE");
    case CheckKind::Crc16X25:
        return QStringLiteral("CRC-16/X-25");
    case CheckKind::Crc32:
        return QStringLiteral("CRC-32");
    }
    return QString();
}

namespace {
// Every kind, once each, for checkFromKey to search.
constexpr CheckKind AllChecks[]
    = {CheckKind::None,     CheckKind::Sum8, CheckKind::Xor8, CheckKind::Crc16Modbus, CheckKind::Crc16CcittFalse,
       CheckKind::Crc16X25, CheckKind::Crc32};
} // namespace

QString checkKey(CheckKind kind)
{
    switch (kind) {
    case CheckKind::None:
        return QStringLiteral("none");
    case CheckKind::Sum8:
        return QStringLiteral("sum8");
    case CheckKind::Xor8:
        return QStringLiteral("xor8");
    case CheckKind::Crc16Modbus:
        return QStringLiteral("crc16-modbus");
    case CheckKind::Crc16CcittFalse:
        return QStringLiteral("crc16-ccitt-false");
    case CheckKind::Crc16X25:
        return QStringLiteral("crc16-x25");
    case CheckKind::Crc32:
        return QStringLiteral("crc32");
    }
    return QString();
}

bool checkFromKey(QStringView key, CheckKind *kind)
{
    for (CheckKind k : AllChecks) {
        // Matching ignores case, so "CRC32" finds crc32; when nothing matches, *kind is left
        // untouched.
        if (key.compare(checkKey(k), Qt::CaseInsensitive) == 0) {
            *kind = k;
            return true;
        }
    }
    return false;
}

ByteOrder usualOrder(CheckKind kind)
{
    // Only CRC-16/CCITT-FALSE is high byte first; None and the one-byte checks get Little, where
    // order makes no difference.
    return kind == CheckKind::Crc16CcittFalse ? ByteOrder::Big : ByteOrder::Little;
}

quint32 readUnsigned(QByteArrayView bytes, qsizetype at, int width, ByteOrder order)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i) {
        // Bytes 34 12 read Little give 0x1234, and read Big give 0x3412.
        const quint32 b = quint8(bytes[at + i]);
        if (order == ByteOrder::Big)
            v = (v << 8) | b;
        else
            v |= b << (8 * i);
    }
    return v;
}

QByteArray checkBytes(quint32 value, int width, ByteOrder order)
{
    QByteArray out(width, Qt::Uninitialized);
    for (int i = 0; i < width; ++i) {
        // This is the inverse of readUnsigned: value 0x1234 at width 2, Little, gives 34 12.
        const int shift = order == ByteOrder::Big ? 8 * (width - 1 - i) : 8 * i;
        out[i] = char((value >> shift) & 0xFF);
    }
    return out;
}

CheckResult verifyTrailing(const TrailingCheck &check, QByteArrayView frame)
{
    CheckResult r;
    const int width = checkWidth(check.kind);
    // Kind None gives a NoCheck result without looking at the frame.
    if (width == 0)
        return r;
    // A negative coverFrom counts from the frame's start.
    const qsizetype from = qMax(0, check.coverFrom);
    // The frame must reach past the covered start far enough to hold the whole check, or the
    // result is TooShort.
    if (frame.size() < from + width) {
        r.status = CheckResult::TooShort;
        return r;
    }
    // A 10-byte frame with a 2-byte check and coverFrom 1 is checked over bytes 1..7, and the
    // carried value is read from bytes 8 and 9.
    const qsizetype at = frame.size() - width;
    r.computed = checkValue(check.kind, frame.sliced(from, at - from));
    r.carried = readUnsigned(frame, at, width, check.order);
    r.status = r.computed == r.carried ? CheckResult::Good : CheckResult::Bad;
    return r;
}

QByteArray appendCheck(const TrailingCheck &check, QByteArrayView frame)
{
    QByteArray out = frame.toByteArray();
    const int width = checkWidth(check.kind);
    if (width == 0)
        return out;
    // coverFrom is clamped to the frame, so a start past its end gives a check over no bytes.
    const qsizetype from = qMin<qsizetype>(qMax(0, check.coverFrom), frame.size());
    // Everything from coverFrom to the end is covered, the same span verifyTrailing recomputes
    // once these bytes are appended.
    out += checkBytes(checkValue(check.kind, frame.sliced(from)), width, check.order);
    return out;
}
