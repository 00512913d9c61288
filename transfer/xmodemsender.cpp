#include "xmodemsender.h"

#include "xmodemblock.h"

#include <QFileInfo>

XmodemSender::XmodemSender(const QStringList &files, const TransferOptions &options, QObject *parent)
    : TransferEngine(options, parent)
    , m_files(files)
{
    m_progress.fileCount = int(files.size());
}

QString XmodemSender::fileName() const
{
    return QFileInfo(m_files.value(m_index)).fileName();
}

bool XmodemSender::openFile(int index)
{
    m_file.close();
    m_file.setFileName(m_files.at(index));
    if (!QFileInfo(m_files.at(index)).isFile() || !m_file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2")
                 .arg(m_files.at(index), QFileInfo::exists(m_files.at(index)) && !QFileInfo(m_files.at(index)).isFile()
                                             ? QStringLiteral("not a file")
                                             : m_file.errorString()),
             false);
        return false;
    }
    m_index = index;
    m_progress.file = fileName();
    m_progress.fileNumber = index + 1;
    m_number = 1;
    return true;
}

void XmodemSender::start()
{
    TransferRequest request{true, m_options, m_files};
    QString why;
    if (!request.check(&why)) {
        fail(why, false);
        return;
    }
    // Every file is looked at before the far end is kept waiting.
    qint64 total = 0;
    for (int i = 0; i < m_files.size(); ++i) {
        if (!openFile(i))
            return;
        total += m_file.size();
    }
    m_progress.total = total;
    if (!openFile(0))
        return;
    m_state = State::WaitStart;
    resetTries();
    wait(m_options.timeoutMs);
}

void XmodemSender::take(QByteArrayView bytes)
{
    for (const char byte : bytes) {
        if (isFinished())
            return;
        takeByte(byte);
    }
}

void XmodemSender::takeByte(char byte)
{
    if (farCancelled(byte)) {
        fail(QStringLiteral("the receiver cancelled the transfer"), false);
        return;
    }
    switch (m_state) {
    case State::WaitStart:
        if (byte != Xmodem::CrcStart && byte != Xmodem::Nak)
            return;
        // The receiver chooses the check; the block size is the sender's.
        m_crc = byte == Xmodem::CrcStart;
        resetTries();
        if (m_options.batch())
            sendHeader();
        else
            sendNext();
        return;
    case State::WaitAck:
        if (byte == Xmodem::Ack) {
            resetTries();
            ++m_progress.blocks;
            m_progress.bytes += m_blockBytes;
            if (m_header) {
                m_state = State::WaitDataStart;
                wait(m_options.timeoutMs);
                emit progressed();
                return;
            }
            ++m_number;
            emit progressed();
            sendNext();
        } else if (byte == Xmodem::Nak) {
            if (retry(QStringLiteral("the receiver refused block %1 of %2 %3 times")
                          .arg(m_header ? 0 : m_number)
                          .arg(fileName())
                          .arg(m_options.retries + 1)))
                quietThenResend(State::WaitAck);
        }
        return;
    case State::Quieting:
        // A receiver that gave up on a block just before it came may still
        // acknowledge that copy: an answer now is not to the copy sent
        // next, and taken for it would put the two sides a block apart.
        wait(quietMs());
        return;
    case State::WaitDataStart:
        if (byte == Xmodem::CrcStart || byte == Xmodem::Nak) {
            m_crc = byte == Xmodem::CrcStart;
            resetTries();
            sendNext();
        }
        return;
    case State::WaitEotAck:
        if (byte == Xmodem::Ack) {
            resetTries();
            if (!m_options.batch()) {
                succeed(sentText());
                return;
            }
            // The receiver's C asks for the next block 0: the next file's,
            // or the empty one once the last is through.
            if (m_index + 1 < m_files.size()) {
                if (!openFile(m_index + 1))
                    return;
            } else {
                m_file.close();
            }
            m_state = State::WaitStart;
            wait(m_options.timeoutMs);
        } else if (byte == Xmodem::Nak) {
            // YMODEM's receiver asks for EOT twice, so a lost byte cannot end
            // a file: the first NAK is no fault.
            if (std::exchange(m_eotNakked, true)
                && !retry(QStringLiteral("the receiver did not acknowledge the end of %1").arg(fileName())))
                return;
            sendEot();
        }
        return;
    case State::WaitEndAck:
        if (byte == Xmodem::Ack) {
            succeed(sentText());
        } else if (byte == Xmodem::Nak) {
            if (retry(QStringLiteral("the receiver did not acknowledge the end of the batch")))
                quietThenResend(State::WaitEndAck);
        }
        return;
    }
}

void XmodemSender::sendHeader()
{
    std::optional<Xmodem::FileHeader> header;
    if (m_file.isOpen()) {
        const QFileInfo info(m_file.fileName());
        // QFileDevice's permission bits are not the mode's: owner, group and
        // other as read/write/execute, a regular file.
        const auto p = info.permissions();
        const struct
        {
            QFileDevice::Permission bit;
            int mode;
        } bits[] = {{QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
                    {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
                    {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
        int mode = 0100000;
        for (const auto &b : bits)
            mode |= (p & b.bit) ? b.mode : 0;
        header = Xmodem::FileHeader{info.fileName(), m_file.size(), info.lastModified().toSecsSinceEpoch(), mode};
    }
    const QByteArray data = Xmodem::headerData(header);
    m_header = true;
    m_blockBytes = 0;
    m_eotNakked = false;
    sendBlock(Xmodem::block(0, data, int(data.size()), m_crc, '\0'), header ? State::WaitAck : State::WaitEndAck);
}

void XmodemSender::sendNext()
{
    m_header = false;
    const qint64 left = m_file.size() - m_file.pos();
    if (left <= 0) {
        m_eotNakked = false;
        sendEot();
        return;
    }
    // The tail goes in 128-byte blocks: less padding for a receiver that
    // keeps it, and fewer bytes on the line.
    const int size = m_options.blockSize() == 1024 && left > 896 ? 1024 : 128;
    const QByteArray data = m_file.read(qMin<qint64>(left, size));
    if (data.isEmpty()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_file.fileName(), m_file.errorString()), true);
        return;
    }
    m_blockBytes = data.size();
    sendBlock(Xmodem::block(m_number, data, size, m_crc), State::WaitAck);
}

void XmodemSender::sendBlock(const QByteArray &block, State state)
{
    m_block = block;
    m_state = state;
    send(m_block);
    wait(answerWaitMs(m_block.size()));
}

QString XmodemSender::sentText() const
{
    return m_files.size() == 1 ? QStringLiteral("sent %1 (%2 bytes)").arg(fileName()).arg(m_progress.bytes)
                               : QStringLiteral("sent %1 files (%2 bytes)").arg(m_files.size()).arg(m_progress.bytes);
}

void XmodemSender::quietThenResend(State then)
{
    m_resendAs = then;
    m_state = State::Quieting;
    wait(quietMs());
}

int XmodemSender::quietMs() const
{
    return qMin(250, m_options.timeoutMs);
}

void XmodemSender::sendEot()
{
    m_state = State::WaitEotAck;
    send(Xmodem::Eot);
    wait(m_options.timeoutMs);
}

void XmodemSender::timedOut()
{
    switch (m_state) {
    case State::WaitStart:
        if (retry(QStringLiteral("no receiver asked for %1 (no C or NAK in %2 s)")
                      .arg(fileName())
                      .arg(qint64(m_options.timeoutMs) * (m_options.retries + 1) / 1000)))
            wait(m_options.timeoutMs);
        return;
    case State::WaitEndAck:
        // Every file's end was acknowledged already: a receiver that goes
        // as soon as it has the empty block 0 may take its ACK with it.
        if (++m_endTries > 2) {
            succeed(sentText() + QStringLiteral(" (the end of the batch was not acknowledged)"));
            return;
        }
        sendBlock(m_block, m_state);
        return;
    case State::WaitAck:
        if (retry(QStringLiteral("the receiver gave no answer to block %1 of %2 (%3 tries)")
                      .arg(m_header ? 0 : m_number)
                      .arg(fileName())
                      .arg(m_options.retries + 1)))
            sendBlock(m_block, m_state);
        return;
    case State::WaitDataStart:
        if (retry(QStringLiteral("the receiver did not ask for the data of %1").arg(fileName())))
            wait(m_options.timeoutMs);
        return;
    case State::WaitEotAck:
        if (retry(QStringLiteral("the receiver did not acknowledge the end of %1").arg(fileName())))
            sendEot();
        return;
    case State::Quieting:
        sendBlock(m_block, m_resendAs);
        return;
    }
}
