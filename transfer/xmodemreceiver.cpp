/*
 * Receives by driving a state machine from the engine's take() and timedOut() calls. Bytes in
 * Starting or WaitBlock either start a block, are an EOT, or send the receiver to Purge. In
 * InBlock they are gathered until the block's full size, then blockComplete() checks the block and
 * passes it to acceptHeader() for a YMODEM block 0 or to acceptData(). endOfFile() commits the
 * ReplacingFile. After that, XMODEM succeeds and YMODEM asks for the next block 0. m_expected,
 * m_inFile, m_held and m_left carry the position between calls, and start() must run first to open
 * the output or check the folder.
 */
#include "xmodemreceiver.h"

#include "replacingfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

XmodemReceiver::XmodemReceiver(const QString &path, const TransferOptions &options, QObject *parent)
    : TransferEngine(options, parent)
    , m_path(path)
{}

XmodemReceiver::~XmodemReceiver() = default;

int XmodemReceiver::quietMs() const
{
    // The pause that counts as a quiet line, and the gap allowed between a block's pieces: one
    // second, or the whole timeout when that is shorter.
    return qMin(1000, m_options.timeoutMs);
}

void XmodemReceiver::start()
{
    // The options and path are checked before anything goes on the line.
    TransferRequest request{false, m_options, {m_path}};
    QString why;
    if (!request.check(&why)) {
        fail(why, false);
        return;
    }
    m_crc = m_options.crc();
    if (m_options.batch()) {
        if (!QFileInfo(m_path).isDir()) {
            fail(QStringLiteral("cannot receive into %1: not a folder").arg(m_path), false);
            return;
        }
        // A batch begins with block 0, the first file's header.
        m_expected = 0;
    } else {
        m_out = std::make_unique<ReplacingFile>(m_path);
        if (!m_out->open(&why)) {
            fail(QStringLiteral("cannot write %1: %2").arg(m_path, why), false);
            return;
        }
        m_outPath = m_path;
        m_progress.file = QFileInfo(m_path).fileName();
        m_progress.fileNumber = 1;
        m_progress.fileCount = 1;
        // XMODEM data blocks are numbered from 1.
        m_expected = 1;
    }
    m_state = State::Starting;
    m_starts = 0;
    askToStart();
}

void XmodemReceiver::askToStart()
{
    m_state = State::Starting;
    send(m_crc ? Xmodem::CrcStart : Xmodem::Nak);
    // The start byte is repeated every 3 s at most; each timeout in Starting is counted in
    // m_starts.
    wait(qMin(3000, m_options.timeoutMs));
}

void XmodemReceiver::waitForBlock()
{
    m_state = State::WaitBlock;
    wait(m_options.timeoutMs);
}

void XmodemReceiver::take(QByteArrayView bytes)
{
    qsizetype at = 0;
    // A handler may change m_state partway through a chunk, and the remaining bytes are then read
    // in the new state.
    while (at < bytes.size() && !isFinished()) {
        switch (m_state) {
        case State::Starting:
        case State::WaitBlock: {
            const char byte = bytes[at++];
            if (farCancelled(byte)) {
                fail(QStringLiteral("the sender cancelled the transfer"), false);
                return;
            }
            // A lone CAN that farCancelled() does not count as a cancel is skipped.
            if (byte == Xmodem::Can)
                break;
            // EOT counts only while a block is awaited; in Starting it falls through and the
            // receiver purges.
            if (byte == Xmodem::Eot && m_state == State::WaitBlock) {
                endOfFile();
                break;
            }
            if (Xmodem::dataSize(byte) == 0) {
                // Not the start of a block: whatever it was part of goes by
                // before the block is asked for again.
                m_state = State::Purge;
                wait(quietMs());
                break;
            }
            m_buffer = QByteArray(1, byte);
            // For example, SOH with CRC needs 1+1+1+128+2 = 133 bytes, and STX with a checksum
            // needs 1+1+1+1024+1 = 1028.
            m_need = Xmodem::blockSize(byte, m_crc);
            m_state = State::InBlock;
            break;
        }
        case State::InBlock: {
            // Only what this block still lacks is taken, so a following block's first byte stays
            // in the chunk for the next pass.
            const qsizetype n = qMin(m_need - m_buffer.size(), bytes.size() - at);
            m_buffer.append(bytes.sliced(at, n));
            at += n;
            if (m_buffer.size() == m_need)
                blockComplete();
            break;
        }
        case State::Purge:
            // The rest of the chunk is dropped and the quiet wait starts over. When it runs out,
            // timedOut() NAKs.
            at = bytes.size();
            wait(quietMs());
            break;
        }
    }
    // A block arriving in pieces: the wait is for its next byte.
    if (!isFinished() && m_state == State::InBlock)
        wait(quietMs());
}

void XmodemReceiver::blockComplete()
{
    const Xmodem::BlockView block = Xmodem::readBlock(m_buffer, m_crc);
    // A bad complement or check is NAKed and costs one of the retries.
    if (!block.numberOk || !block.checkOk) {
        refuse(QStringLiteral("block %1 arrived damaged %2 times").arg(m_expected).arg(m_options.retries + 1));
        return;
    }
    // A repeat of the last accepted block: the quint8 subtraction wraps, so with m_expected 0 the
    // repeat would be 255. A batch waiting for block 0 is left out of this, so a block 255 there
    // is not taken as a repeat.
    if (block.number == quint8(m_expected - 1) && !(m_options.batch() && !m_inFile && block.number == 255)) {
        // Our ACK was lost: the sender sent it again.
        send(Xmodem::Ack);
        if (m_options.batch() && block.number == 0)
            send(Xmodem::CrcStart);
        waitForBlock();
        return;
    }
    // Any other number means the two sides are out of step, which retrying cannot mend.
    if (block.number != m_expected) {
        fail(QStringLiteral("block %1 arrived where block %2 was due").arg(block.number).arg(m_expected), true);
        return;
    }
    resetTries();
    // A good block after a NAKed EOT shows that the EOT was not the end.
    m_eotNakked = false;
    if (m_options.batch() && !m_inFile) {
        acceptHeader(block.data);
        return;
    }
    acceptData(block.data);
}

void XmodemReceiver::acceptHeader(QByteArrayView data)
{
    const std::optional<Xmodem::FileHeader> header = Xmodem::readHeader(data);
    // The empty block 0 ends the batch; the count is of the files committed.
    if (!header) {
        send(Xmodem::Ack);
        const int files = int(m_received.size());
        succeed(QStringLiteral("received %1 file%2 (%3 bytes) into %4")
                    .arg(files)
                    .arg(files == 1 ? QString() : QStringLiteral("s"))
                    .arg(m_progress.bytes)
                    .arg(m_path));
        return;
    }
    // Only a name: a path from the far end never leads out of the folder.
    const QString name = QFileInfo(header->name).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        fail(QStringLiteral("the sender named a file \"%1\", which cannot be written").arg(header->name), true);
        return;
    }
    m_header = *header;
    m_outPath = QDir(m_path).filePath(name);
    m_out = std::make_unique<ReplacingFile>(m_outPath);
    QString why;
    if (!m_out->open(&why)) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_outPath, why), true);
        return;
    }
    // -1 (no size given) keeps every byte of every block, padding included.
    m_left = header->size;
    m_inFile = true;
    m_expected = 1;
    m_progress.file = name;
    m_progress.fileNumber = int(m_received.size()) + 1;
    if (header->size >= 0)
        m_progress.total = m_progress.bytes + header->size;
    ++m_progress.blocks;
    // ACK and C go together: the C asks for this file's data.
    send(QByteArray() + Xmodem::Ack + Xmodem::CrcStart);
    emit progressed();
    waitForBlock();
}

void XmodemReceiver::acceptData(QByteArrayView data)
{
    bool written = true;
    if (m_options.batch()) {
        // The size in block 0 says where the padding starts.
        const QByteArrayView kept = m_left >= 0 ? data.first(qMin<qint64>(m_left, data.size())) : data;
        written = write(kept);
        if (m_left >= 0)
            m_left -= kept.size();
        m_progress.bytes += kept.size();
    } else {
        // The last block's padding can only be judged once EOT comes.
        written = write(m_held);
        m_held = data.toByteArray();
        m_progress.bytes += data.size();
    }
    // write() has already failed the transfer, so no ACK is sent.
    if (!written)
        return;
    // Wraps from 255 to 0 as the block numbers do.
    ++m_expected;
    ++m_progress.blocks;
    send(Xmodem::Ack);
    emit progressed();
    waitForBlock();
}

bool XmodemReceiver::write(QByteArrayView data)
{
    // Nothing to write: the first XMODEM block finds m_held empty, and a batch file past its size
    // keeps no bytes.
    if (data.isEmpty())
        return true;
    // A short write counts as a failure.
    if (m_out->device()->write(data.data(), data.size()) != data.size()) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_outPath, m_out->device()->errorString()), true);
        return false;
    }
    return true;
}

void XmodemReceiver::endOfFile()
{
    if (m_options.batch()) {
        if (!m_inFile) {
            // With no file open, the EOT is acknowledged and changes nothing.
            send(Xmodem::Ack);
            waitForBlock();
            return;
        }
        // The first EOT is asked for again: a damaged byte is not the end.
        if (!std::exchange(m_eotNakked, true)) {
            send(Xmodem::Nak);
            waitForBlock();
            return;
        }
        // The data stopped before the size given in block 0.
        if (m_left > 0) {
            fail(QStringLiteral("%1 ended %2 bytes short of its size").arg(m_header.name).arg(m_left), true);
            return;
        }
    } else if (m_options.trimPadding) {
        // Every trailing SUB of the last block is dropped, whether it is padding or data.
        while (m_held.endsWith(Xmodem::Sub)) {
            m_held.chop(1);
            --m_progress.bytes;
        }
    }
    // Only XMODEM holds a block here; a batch writes each block as it comes.
    if (!m_options.batch() && !write(m_held))
        return;
    m_held.clear();
    // The commit comes before the ACK, so a file that cannot be put in place is never
    // acknowledged.
    if (!putInPlace())
        return;
    send(Xmodem::Ack);
    if (!m_options.batch()) {
        succeed(QStringLiteral("received %1 (%2 bytes)").arg(m_path).arg(m_progress.bytes));
        return;
    }
    m_inFile = false;
    m_eotNakked = false;
    // The next block 0 is due, with a fresh count of start requests.
    m_expected = 0;
    m_starts = 0;
    askToStart();
}

bool XmodemReceiver::putInPlace()
{
    QString why;
    if (!m_out->commit(&why)) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_outPath, why), true);
        return false;
    }
    m_out.reset();
    // The time is set only when the header gave a positive one, and only after the commit. A file
    // that will not open keeps its own time without any error.
    if (m_options.batch() && m_header.mtime > 0) {
        QFile file(m_outPath);
        if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(m_header.mtime), QFileDevice::FileModificationTime);
    }
    m_received << m_outPath;
    return true;
}

void XmodemReceiver::refuse(const QString &giveUp)
{
    // When retry() returns false, nothing more is sent.
    if (!retry(giveUp))
        return;
    send(Xmodem::Nak);
    waitForBlock();
}

void XmodemReceiver::timedOut()
{
    switch (m_state) {
    case State::Starting:
        ++m_starts;
        // With retries at 10, the eleventh timeout without a sender fails.
        if (m_starts > m_options.retries) {
            fail(QStringLiteral("no sender began (asked %1 times)").arg(m_starts), true);
            return;
        }
        // A sender that knows only checksums never answers C: XMODEM-CRC
        // asks with NAK after a few tries.
        if (m_options.protocol == TransferProtocol::XmodemCrc && m_starts >= 4)
            m_crc = false;
        ++m_progress.retries;
        emit progressed();
        askToStart();
        return;
    case State::WaitBlock:
        // Timeouts while waiting for or reading a block, and while purging, all go through
        // refuse() and share one retry count.
        refuse(QStringLiteral("no block came from the sender (%1 tries)").arg(m_options.retries + 1));
        return;
    case State::InBlock:
        refuse(QStringLiteral("block %1 stopped short %2 times").arg(m_expected).arg(m_options.retries + 1));
        return;
    case State::Purge:
        refuse(QStringLiteral("the sender's blocks arrived garbled %1 times").arg(m_options.retries + 1));
        return;
    }
}
