#include "capturesource.h"

#include "cachefolder.h"
#include "pcapng.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blocks indexed between looks at the clock: a few hundred microseconds'
// work, so a slice ends close to its time.
constexpr qint64 BlocksPerStep = 2048;

QString scratchFolderFor(const QString &wanted)
{
    const QString folder = wanted.isEmpty() ? captureCacheFolder() : wanted;
    // Without the folder the index stays in memory: it still works.
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

} // namespace

CaptureSource::CaptureSource(const QString &scratchFolder, QObject *parent)
    : EventSource(parent)
    , m_file(scratchFolderFor(scratchFolder))
{
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &CaptureSource::indexSlice);
}

CaptureSource::~CaptureSource() = default;

bool CaptureSource::open(const QString &path, QString *error)
{
    m_slices.stop();
    m_file.close();
    m_path = path;
    m_mode.clear();
    m_lookForMode = true;
    m_announced = 0;
    m_notesTaken = 0;
    bookmarks().clear();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };

    // Told apart before opening: a pipe or a device is never opened at all,
    // so nothing can wait on its other end.
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1: a folder, not a capture file").arg(path));
    if (S_ISFIFO(st.st_mode))
        return fail(QStringLiteral("%1: a pipe, not a capture file").arg(path));
    if (S_ISSOCK(st.st_mode))
        return fail(QStringLiteral("%1: a socket, not a capture file").arg(path));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return fail(QStringLiteral("%1: a device, not a capture file").arg(path));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("%1: not a regular file").arg(path));
    if (!m_file.open(path, error))
        return false;
    m_slices.start();
    return true;
}

void CaptureSource::indexAll()
{
    m_slices.stop();
    const qint64 first = m_file.eventCount();
    while (m_file.indexMore(BlocksPerStep * 16)) {
    }
    announce(first);
}

void CaptureSource::indexSlice()
{
    const qint64 first = m_file.eventCount();
    m_sliceClock.start();
    const qint64 step = m_sliceBlocks > 0 ? std::min(m_sliceBlocks, BlocksPerStep) : BlocksPerStep;
    qint64 left = m_sliceBlocks > 0 ? m_sliceBlocks : std::numeric_limits<qint64>::max();
    while (m_file.indexMore(std::min(step, left)) && (left -= step) > 0 && m_sliceClock.nsecsElapsed() < SliceNs) {
    }
    announce(first);
}

void CaptureSource::announce(qint64 first)
{
    const qint64 end = m_file.eventCount();
    if (m_lookForMode) {
        for (qint64 i = first; i < end; ++i) {
            const quint8 kind = m_file.event(i).kind;
            if (kind == RecordEvent::Opened || kind == RecordEvent::Reopened) {
                m_mode = modeOfOpening(m_file.describe(i));
                m_lookForMode = false;
                break;
            }
        }
    }
    const std::vector<qint64> &noted = m_file.notedEvents();
    if (m_notesTaken < noted.size()) {
        Bookmarks::Notes notes;
        for (; m_notesTaken < noted.size(); ++m_notesTaken)
            notes.insert(noted[m_notesTaken], m_file.note(noted[m_notesTaken]));
        bookmarks().setAll(notes);
    }
    const bool done = m_file.atEnd();
    if (done) {
        m_slices.stop();
        m_lookForMode = false;
    }
    if (end > m_announced || done) {
        const qint64 from = m_announced;
        m_announced = end;
        emit eventsAppended(from, end - from);
    }
    emit progress(m_file.bytesIndexed(), m_file.fileSize());
    if (done)
        emit indexed();
}

qint64 CaptureSource::startEventTime() const
{
    return m_file.eventCount() > 0 ? m_file.event(0).time : 0;
}

int CaptureSource::openBytes(QString *error) const
{
    // The file opened, even if its name has since been given to another.
    const int own = m_file.descriptor();
    const int fd = own < 0 ? -1 : ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && error)
        *error = own < 0 ? QStringLiteral("no file is open") : QString::fromLocal8Bit(std::strerror(errno));
    return fd;
}

bool CaptureSource::errorsGrew(qint64 i) const
{
    // As the session record tells: a report in which no count grew carries
    // the plain status-change event type, a grown count its error's type.
    const RecordEvent e = m_file.event(i);
    if (e.kind != RecordEvent::Errors || m_file.format() == CaptureFile::Format::Raw)
        return true;
    return m_file.eventType(i) != Pcapng::StatusChange;
}

QString CaptureSource::modeOfOpening(const QString &text)
{
    static const QString prefixes[] = {QStringLiteral("Port opened: "), QStringLiteral("Port reopened: ")};
    for (const QString &prefix : prefixes) {
        if (!text.startsWith(prefix))
            continue;
        const qsizetype end = text.indexOf(QLatin1String(", handshake "), prefix.size());
        if (end < 0)
            return QString();
        // A device path has no ", " in it; the mode may have blanks.
        const qsizetype device = text.indexOf(QLatin1String(", "), prefix.size());
        if (device < 0 || device >= end)
            return QString();
        return text.mid(device + 2, end - device - 2).trimmed();
    }
    return QString();
}
