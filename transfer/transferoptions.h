#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

class TransferEngine;

// The variants of XMODEM a transfer speaks: plain XMODEM (128-byte blocks,
// an 8-bit checksum), XMODEM-CRC (CRC-16), XMODEM-1K (1024-byte blocks,
// CRC-16) and YMODEM batch (block 0 names each file, 1024-byte blocks).
enum class TransferProtocol { Xmodem, XmodemCrc, Xmodem1k, Ymodem };

// How a transfer goes: the variant, how long a side waits for the other,
// and how often it tries again before it gives up.
struct TransferOptions
{
    TransferProtocol protocol = TransferProtocol::XmodemCrc;
    // The wait for an answer or a block, as the protocol documents give it.
    int timeoutMs = 10000;
    // Tries again on one block (or the start) before giving up.
    int retries = 10;
    // The line's bytes a second (0: not known): the wait for an answer is
    // stretched by the time the block itself takes on a slow line.
    qint64 bytesPerSecond = 0;
    // XMODEM receive only: takes the SUB bytes off the end of the last
    // block. XMODEM carries no length, so by default the file is kept as it
    // came, up to the end of its last block; a file that may itself end in
    // SUB bytes must keep them.
    bool trimPadding = false;

    bool crc() const { return protocol != TransferProtocol::Xmodem; }
    int blockSize() const
    {
        return protocol == TransferProtocol::Xmodem1k || protocol == TransferProtocol::Ymodem ? 1024 : 128;
    }
    bool batch() const { return protocol == TransferProtocol::Ymodem; }

    // "xmodem", "xmodem-crc", "xmodem-1k", "ymodem" (any case) and back.
    static std::optional<TransferProtocol> protocolOf(QStringView key);
    static QString keyOf(TransferProtocol protocol);
    // "XMODEM-1K", as shown.
    static QString nameOf(TransferProtocol protocol);
    static QStringList keys();
};

// One transfer asked for: which way, how, and the files (one file to send or
// to receive into for XMODEM; the files to send or the folder to receive
// into for YMODEM).
struct TransferRequest
{
    bool send = true;
    TransferOptions options;
    QStringList paths;

    // Whether the paths fit the variant; *why says what is wrong.
    bool check(QString *why) const;
    // "xmodem-1k:FILE" (for YMODEM sending, each path its own value);
    // nullopt with *why when a value is not of that form or they disagree.
    static std::optional<TransferRequest> parse(const QStringList &values, bool send, QString *why);
    // The engine that carries it out.
    std::unique_ptr<TransferEngine> engine() const;
};
