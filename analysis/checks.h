#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The checks a frame's payload can carry, as pure functions over the bytes,
// and how a check sits at the end of a frame.
//
// Each CRC is the catalogue one (parameters named after the CRC catalogue),
// so "123456789" gives its published check value: CRC-16/MODBUS 0x4B37,
// CRC-16/CCITT-FALSE 0x29B1, CRC-16/X-25 0x906E, CRC-32 0xCBF43926.

// Sum of the bytes, modulo 256.
quint8 sum8(QByteArrayView bytes);
// XOR of the bytes.
quint8 xor8(QByteArrayView bytes);
// Reflected 0x8005, init 0xFFFF, no final XOR; sent low byte first.
quint16 crc16Modbus(QByteArrayView bytes);
// 0x1021, init 0xFFFF, not reflected, no final XOR.
quint16 crc16CcittFalse(QByteArrayView bytes);
// Reflected 0x1021, init 0xFFFF, final XOR 0xFFFF: the HDLC/PPP FCS-16, sent
// low byte first. Over a frame with its FCS the register ends at 0xF0B8.
quint16 crc16X25(QByteArrayView bytes);
// The HDLC FCS-16 register over `bytes` from `fcs` (no final XOR): with the
// initial 0xFFFF over a frame and its FCS, 0xF0B8 when the FCS is good.
quint16 fcs16(QByteArrayView bytes, quint16 fcs = 0xFFFF);
constexpr quint16 Fcs16GoodResidue = 0xF0B8;
// IEEE 802.3: reflected 0x04C11DB7, init and final XOR 0xFFFFFFFF.
quint32 crc32(QByteArrayView bytes);

enum class CheckKind : quint8 {
    None,
    Sum8,
    Xor8,
    Crc16Modbus,
    Crc16CcittFalse,
    Crc16X25,
    Crc32,
};

enum class ByteOrder : quint8 {
    Little, // low byte first
    Big,    // high byte first
};

// Bytes the check takes in a frame: 0, 1, 2 or 4.
int checkWidth(CheckKind kind);
// The check over `bytes` (0 for None).
quint32 checkValue(CheckKind kind, QByteArrayView bytes);
// Its name as shown ("CRC-16/MODBUS", "Sum 8", "None").
QString checkName(CheckKind kind);
// Its short key for settings ("none", "sum8", "xor8", "crc16-modbus",
// "crc16-ccitt-false", "crc16-x25", "crc32") and back; false if unknown.
QString checkKey(CheckKind kind);
bool checkFromKey(QStringView key, CheckKind *kind);
// The order the check is usually sent in: low byte first for Modbus, X-25
// and CRC-32, high byte first for CCITT-FALSE.
ByteOrder usualOrder(CheckKind kind);

// A check that sits in the last checkWidth() bytes of a frame, in `order`,
// over the frame's bytes from `coverFrom` up to the check.
struct TrailingCheck
{
    CheckKind kind = CheckKind::None;
    ByteOrder order = ByteOrder::Little;
    int coverFrom = 0;

    bool operator==(const TrailingCheck &) const = default;
};

// The outcome of checking one frame.
struct CheckResult
{
    enum Status : quint8 {
        NoCheck,  // the frame carries no check
        Good,     // the check matches
        Bad,      // the check does not match
        TooShort, // the frame has no room for the check
    };
    Status status = NoCheck;
    quint32 computed = 0; // over the covered bytes
    quint32 carried = 0;  // as the frame holds it

    bool failed() const { return status == Bad || status == TooShort; }
};

// Checks `frame` whose last bytes hold the check.
CheckResult verifyTrailing(const TrailingCheck &check, QByteArrayView frame);
// `frame` with its check appended (as a sender would make it).
QByteArray appendCheck(const TrailingCheck &check, QByteArrayView frame);
// The check's value written in `width` bytes in `order`.
QByteArray checkBytes(quint32 value, int width, ByteOrder order);
// `width` bytes at `at` read in `order` (1, 2 or 4; at + width within bytes).
quint32 readUnsigned(QByteArrayView bytes, qsizetype at, int width, ByteOrder order);
