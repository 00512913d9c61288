#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The bytes XMODEM and YMODEM put on the line, without any state: the
// control characters, the two checks, a block's layout and YMODEM's block 0.
// The transfer engine builds and checks blocks with these, and the decoder
// reads them from a record with the same.
namespace Xmodem {

constexpr char Soh = 0x01; // a block of 128 bytes follows
constexpr char Stx = 0x02; // a block of 1024 bytes follows
constexpr char Eot = 0x04; // the file is complete
constexpr char Ack = 0x06;
constexpr char Nak = 0x15;     // resend; also the receiver's start in checksum mode
constexpr char Can = 0x18;     // two in a row cancel the transfer
constexpr char Sub = 0x1A;     // pads the last block
constexpr char CrcStart = 'C'; // the receiver's start in CRC-16 mode

// How many CANs a side sends to cancel: far more than the two that count, so
// that one lost on a noisy line does not leave the far end waiting.
constexpr int CancelCount = 8;

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection): "123456789" is 0x31C3.
quint16 crc16(QByteArrayView bytes);
// The arithmetic sum of the bytes, modulo 256.
quint8 checksum(QByteArrayView bytes);

// The bytes of a block's data for its header byte (SOH 128, STX 1024); 0 for
// any other byte.
int dataSize(char header);
// The whole block on the line: header, number, its complement, data, check
// (two bytes high first with CRC, one without).
int blockSize(char header, bool crc);

// A block ready to send: `data` padded with `pad` to 128 or 1024 bytes.
QByteArray block(quint8 number, QByteArrayView data, int size, bool crc, char pad = Sub);

// What a whole block on the line says.
struct BlockView
{
    quint8 number = 0;
    bool numberOk = false; // the complement matches
    bool checkOk = false;
    QByteArrayView data;
};
// `bytes` must be exactly blockSize(bytes[0], crc) long.
BlockView readBlock(QByteArrayView bytes, bool crc);

// YMODEM's block 0: the file's name, its length in decimal, then optionally
// its modification time in octal seconds since 1970 and its mode in octal.
// An empty name is the block that ends a batch.
struct FileHeader
{
    QString name;
    qint64 size = -1;  // -1 when not given
    qint64 mtime = -1; // -1 when not given
    int mode = -1;     // -1 when not given
};
// The data of block 0 (128 bytes, or 1024 when the name is long); a null
// header gives the empty block that ends the batch.
QByteArray headerData(const std::optional<FileHeader> &header);
// Reads block 0's data; nullopt for the empty block that ends a batch.
std::optional<FileHeader> readHeader(QByteArrayView data);

} // namespace Xmodem
