#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "tappedport.h"

// Building blocks of a pcapng file with one interface of link type 250
// (RTAC serial): every packet starts with a 12-byte header (arrival time in
// seconds and microseconds, big-endian; event type; control-line bits; a
// reserved footer), then the line's bytes. Blocks are written little-endian;
// the section header's byte-order magic tells readers so.
namespace Pcapng {

inline constexpr quint16 LinkTypeRtacSerial = 250;

// Block types, the section's byte-order magic and option codes that the
// writer and the readers share.
inline constexpr quint32 SectionHeaderType = 0x0A0D0D0A;
inline constexpr quint32 InterfaceType = 0x00000001;
inline constexpr quint32 EnhancedPacketType = 0x00000006;
inline constexpr quint32 ByteOrderMagic = 0x1A2B3C4D;
inline constexpr quint16 OptEnd = 0;
inline constexpr quint16 OptComment = 1;
inline constexpr quint16 IfName = 2;
inline constexpr quint16 IfDescription = 3;
inline constexpr quint16 IfTsResol = 9;

// Event types of the RTAC serial header.
enum EventType : quint8 {
    StatusChange = 0x00,
    DataTxStart = 0x01,
    DataRxStart = 0x02,
    DataTxEnd = 0x03,
    DataRxEnd = 0x04,
    CaptureDataLost = 0x05,
    CaptureComplete = 0x06,
    FramingError = 0x07,
    ParityError = 0x08,
    SerialBreak = 0x09,
    SerialOverflow = 0x0A,
};

inline constexpr int RtacHeaderSize = 12;
// From the start of an enhanced packet block to its packet data.
inline constexpr int PacketDataOffset = 28;
// From the start of an enhanced packet block to the line's bytes.
inline constexpr int PayloadOffset = PacketDataOffset + RtacHeaderSize;

// The most line bytes one packet carries. Wireshark refuses a file with a
// packet above 256 KiB as damaged, so longer chunks and packets are cut into
// pieces of this size.
inline constexpr qsizetype MaxPayload = 65536;

// Section header (with the writing application and an optional comment)
// followed by the one interface description (nanosecond timestamps), or, for
// a record of several tapped ports, one per port with its name as if_name
// and its device as if_description.
QByteArray fileHeader(const QString &comment = QString(), const TappedPorts &ports = {});

// Appends an enhanced packet block: `wallNs` is the arrival time in
// nanoseconds since the epoch, `payload` the line's bytes, `comment` (may be
// empty) goes into the block's opt_comment, and a user's `note` (null for
// none) into one more after it (see noteOf()).
void appendPacket(QByteArray &out, qint64 wallNs, quint8 eventType, quint8 lines, const char *payload, qint64 length,
                  const QString &comment = QString(), const QString &note = QString(), quint32 interfaceId = 0);

// Whether packets of `eventType` carry line bytes (received or sent).
bool isDataType(quint8 eventType);

// A packet's comments and what they are: on a packet without line bytes the
// first is the event in words (as the program writes "Port opened: ...");
// every other comment is a note a user put on the packet, here or in another
// program. The notes joined by line ends; null when there is none.
QString noteOf(const QStringList &comments, bool dataPacket);

// The opt_comment texts among the options in `options` (read in the given
// byte order), in order, up to opt_endofopt or to an option that runs past
// the end, which ends the reading.
QStringList commentsIn(QByteArrayView options, bool bigEndian);

// The enhanced packet block `block` (its whole bytes, little-endian, as the
// program writes them) with a user's `note` as one more opt_comment after
// its options (after empty words on a packet without bytes that has none),
// its lengths made right; the block as it is for a null note, or when it is
// no such block or its options do not read.
QByteArray withNote(const QByteArray &block, const QString &note);

// The comment of the enhanced packet block `block` (its whole bytes), or an
// empty string when it has none or the block is malformed.
QString packetComment(const QByteArray &block);

} // namespace Pcapng
