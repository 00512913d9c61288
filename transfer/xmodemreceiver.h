#pragma once

#include "transferengine.h"
#include "xmodemblock.h"

#include <QStringList>

#include <memory>

class ReplacingFile;

// Receives one file by XMODEM into a path, or a YMODEM batch into a folder:
// asks with C (CRC-16) or NAK (checksum; XMODEM-CRC falls back to it when a
// sender never answers C), acknowledges each good block, asks again for a
// bad one, and takes EOT as the end (YMODEM: the second EOT, after a NAK).
// A YMODEM file is cut to the size its block 0 gives. A file is put in place
// only once it is complete: a failed transfer leaves nothing behind, and a
// file already there stays as it was.
class XmodemReceiver : public TransferEngine
{
    Q_OBJECT

public:
    // `path`: the file to write (XMODEM) or the folder to write into (YMODEM).
    XmodemReceiver(const QString &path, const TransferOptions &options, QObject *parent = nullptr);
    ~XmodemReceiver() override;

    void start() override;
    // The files put in place so far.
    QStringList received() const { return m_received; }

private:
    enum class State {
        Starting,  // sending C or NAK until a block comes
        WaitBlock, // for the next block's first byte
        InBlock,   // its bytes
        Purge,     // a garbled block: until the line is quiet
    };

    void take(QByteArrayView bytes) override;
    void timedOut() override;
    void askToStart();
    void blockComplete();
    void acceptHeader(QByteArrayView data);
    void acceptData(QByteArrayView data);
    void endOfFile();
    bool write(QByteArrayView data);
    bool putInPlace();
    // NAKs a bad block (or a timeout), or gives up.
    void refuse(const QString &giveUp);
    void waitForBlock();
    int quietMs() const;

    QString m_path;
    State m_state = State::Starting;
    QByteArray m_buffer;
    qsizetype m_need = 0;
    quint8 m_expected = 1;
    bool m_crc = true;
    bool m_inFile = false; // YMODEM: between a file's block 0 and its EOT
    bool m_eotNakked = false;
    int m_starts = 0;
    std::unique_ptr<ReplacingFile> m_out;
    QString m_outPath;
    Xmodem::FileHeader m_header;
    qint64 m_left = -1; // of the YMODEM file's size; -1 when it gave none
    QByteArray m_held;  // XMODEM: the last block, its padding not yet judged
    QStringList m_received;
};
