#pragma once

#include "transferengine.h"

#include <QFile>
#include <QStringList>

// Sends one file by XMODEM (checksum or CRC as the receiver asks, 128 or
// 1024-byte blocks) or several by YMODEM batch: waits for the receiver's
// NAK or C, sends each block until it is acknowledged (again on a NAK or a
// timeout, up to the retries), then EOT until that is acknowledged; YMODEM
// names each file in block 0 first and ends the batch with an empty block 0.
// A block follows the acknowledgement of the last at once: the wait for the
// ACK is the only pause on the line.
class XmodemSender : public TransferEngine
{
    Q_OBJECT

public:
    XmodemSender(const QStringList &files, const TransferOptions &options, QObject *parent = nullptr);

    void start() override;

private:
    enum class State {
        WaitStart,     // for the receiver's C or NAK
        WaitAck,       // for the block sent
        WaitDataStart, // YMODEM: block 0 acknowledged, for the C before the data
        WaitEotAck,
        WaitEndAck, // YMODEM: the empty block 0
        Quieting,   // a NAK came: until the line is quiet, then the block again
    };

    void take(QByteArrayView bytes) override;
    void timedOut() override;
    void takeByte(char byte);
    // Block 0 of the next file, or the empty one when none is left.
    void sendHeader();
    // The next data block, or EOT when the file is through.
    void sendNext();
    void sendBlock(const QByteArray &block, State state);
    void sendEot();
    // After a NAK: waits for the line to be quiet, ignoring what comes, then
    // sends the block again to wait as `then`.
    void quietThenResend(State then);
    int quietMs() const;
    // "sent a.bin (N bytes)", "sent 2 files (N bytes)".
    QString sentText() const;
    bool openFile(int index);
    QString fileName() const;

    QStringList m_files;
    int m_index = 0;
    QFile m_file;
    State m_state = State::WaitStart;
    QByteArray m_block;      // the last block sent, for sending again
    qint64 m_blockBytes = 0; // the file's bytes in it
    quint8 m_number = 1;
    bool m_crc = true;
    bool m_header = false; // m_block is a block 0
    bool m_eotNakked = false;
    int m_endTries = 0;                // the empty block 0 sent without an answer
    State m_resendAs = State::WaitAck; // what the block sent again waits for
};
