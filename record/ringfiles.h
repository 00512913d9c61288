#pragma once

#include "ringlimits.h"
#include "sessionwriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>

class FdDevice;

// The files of a rotating capture, as the one device a SessionWriter writes
// to: what comes goes into the newest file until the next whole unit (a
// pcapng block, a text log line; raw bytes are cut anywhere) would take it
// past the ring's size; then a new file is begun and, once it is safely in
// place, the oldest beyond the ring's count is removed. A unit larger than a
// whole file goes alone into a file of its own.
//
// Every pcapng file stands by itself: the section header and interface
// description the writer began with start each file, and each file that
// begins in the middle of the session (every one after the first, and the
// first of a capture begun from the present) then tells the control lines in
// force where it begins, as two status packets ("DTR on, RTS off", "CTS off, DSR on, CD off, RI off")
// stamped with the time of its first packet, so that the stamps stay in
// order across the files. Every block the writer gave is in exactly one
// file, unchanged, so no byte is lost or written twice at a cut; a long
// packet may be cut only where the writer cuts it into pieces anyway (see
// pieceBytes()).
//
// Files are named from the name the user gave, a sequence number from 1 and
// the local time the file was begun: "run.pcapng" gives
// "run_00001_20261214T142233.pcapng", "run_00002_...", so that they sort by
// name in the order written (up to 99999; later numbers have more digits).
// Only files this ring made are removed, and none already there is written
// over (the capture fails instead).
class RingFiles : public QIODevice
{
public:
    RingFiles(const QString &path, const RingLimits &ring, SessionFormat format);
    ~RingFiles() override;
    RingFiles(const RingFiles &) = delete;
    RingFiles &operator=(const RingFiles &) = delete;

    // Makes the first file; false, with why, when it cannot be made (see
    // UserFile::createNew).
    bool start(QString *why);
    // The capture begins in the middle of a session, with `lines` in force:
    // the first file tells them too, as every later one does.
    void setLinesAtStart(quint8 lines)
    {
        m_lines[0] = lines;
        m_linesAtStart = true;
    }
    void close() override;
    bool isSequential() const override { return true; }

    // The ring's files now, oldest first.
    QStringList files() const { return QStringList(m_files.begin(), m_files.end()); }

    // The name of the ring's file `sequence` begun at `time`.
    static QString fileName(const QString &path, qint64 sequence, const QDateTime &time);
    // The most line bytes a pcapng packet of the ring carries (see
    // SessionWriter::Options::pieceBytes): small enough that a file holds
    // several pieces whole, so a long packet leaves little of a file unused.
    static qsizetype pieceBytes(const RingLimits &ring);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    // The length of the whole unit at the start of `bytes`; 0 when it is not
    // all there yet. Raw bytes are one unit, cut where a file is full.
    qint64 unitLength(QByteArrayView bytes) const;
    // Begins the next file; `next` is the unit that will open it (empty for
    // the first file).
    bool beginFile(QByteArrayView next);
    // The status packets telling the lines in force before `next`.
    QByteArray lineState(QByteArrayView next) const;
    bool fail(const QString &why);

    QString m_path;
    RingLimits m_ring;
    SessionFormat m_format;
    std::unique_ptr<FdDevice> m_file;
    qint64 m_fileBytes = 0;
    bool m_fileHasData = false;
    std::deque<QString> m_files;
    qint64 m_sequence = 0;
    // pcapng: the section header and interface description, given before
    // the first packet, that begin every file.
    QByteArray m_head;
    bool m_headDone = false;
    // The control lines of the last packet written on each interface (a
    // tapped port's own, when there are several).
    std::map<quint32, quint8> m_lines;
    bool m_linesAtStart = false;
    // The start of a unit whose rest has not come yet.
    QByteArray m_partial;
};
