/*
 * Writes the events that a SessionRecord commits to a file, either one file opened in place or a
 * set of ring files, through a SessionWriter. Writing is driven by the record's eventsAppended
 * signal and by a 100 ms timer that lets the writer settle. A failed write ends the capture.
 * Outside stop that failure is sent out through failed; during stop it becomes stop's result.
 */
#include "livecapture.h"

#include "fddevice.h"
#include "lineobserver.h"
#include "ringfiles.h"
#include "sessionrecord.h"
#include "userfile.h"

LiveCapture::LiveCapture(SessionRecord &record, QObject *parent)
    : QObject(parent)
    , m_record(record)
{
    m_settleTimer.setInterval(100);
    connect(&m_settleTimer, &QTimer::timeout, this, &LiveCapture::settle);
    // Each batch the record appends is written as it arrives, through take.
    connect(&m_record, &SessionRecord::eventsAppended, this, &LiveCapture::take);
}

LiveCapture::~LiveCapture()
{
    if (isRunning())
        stop();
}

bool LiveCapture::start(const QString &path, const SessionWriter::Options &options, From from, QString *why,
                        const RingLimits &ring)
{
    // Refused without touching the capture that is already running.
    if (isRunning()) {
        *why = QStringLiteral("a capture is already running");
        return false;
    }
    // Buffered events are committed first, so From::Now starts after everything the record holds
    // so far.
    m_record.flush();
    const qint64 first = from == From::Beginning ? 0 : m_record.committedCount();
    std::unique_ptr<QIODevice> file;
    SessionWriter::Options o = options;
    if (ring.isOn()) {
        auto files = std::make_unique<RingFiles>(path, ring, options.format);
        if (first > 0)
            files->setLinesAtStart(m_record.linesInForce());
        if (!files->start(why))
            return false;
        // A piece is never larger than the ring allows.
        o.pieceBytes = qMin(o.pieceBytes, RingFiles::pieceBytes(ring));
        file = std::move(files);
    } else {
        auto one = std::make_unique<FdDevice>();
        if (!UserFile::openInPlace(one.get(), path, why))
            return false;
        file = std::move(one);
    }
    auto writer = std::make_unique<SessionWriter>(m_record, file.get(), o);
    if (!writer->begin(first)) {
        *why = writer->errorString();
        return false;
    }
    // The members are set only after begin succeeds, so a start that fails leaves the capture not
    // running.
    m_path = path;
    m_file = std::move(file);
    m_writer = std::move(writer);
    // Events committed before begin() (From::Beginning) go out now, not
    // with the next batch, which may never come.
    if (!m_writer->write(m_record.committedCount())) {
        *why = error();
        end();
        return false;
    }
    m_settleTimer.start();
    return true;
}

void LiveCapture::take(qint64 first, qint64 count)
{
    if (m_writer && !m_writer->write(first + count))
        fail();
}

void LiveCapture::settle()
{
    if (m_writer && !m_writer->settle(LineObserver::now()))
        fail();
}

QString LiveCapture::error() const
{
    // The writer's own message comes first; otherwise the file's message is used.
    return m_writer->errorString().isEmpty() ? m_file->errorString() : m_writer->errorString();
}

void LiveCapture::end()
{
    m_settleTimer.stop();
    m_writer.reset();
    m_file.reset();
}

void LiveCapture::fail()
{
    const QString why = error();
    end();
    // During stop the failure is kept for stop to return, instead of being emitted.
    if (m_stopping)
        m_stopFailure = why;
    else
        emit failed(why);
}

bool LiveCapture::stop(QString *why)
{
    // Returns false without touching `why` when no capture is running.
    if (!m_writer)
        return false;
    m_stopping = true;
    m_stopFailure.clear();
    // Takes in what is still buffered (through take(), which may fail and
    // end the capture), then whatever the record had committed already.
    m_record.flush();
    // m_writer is checked again because the flush may already have ended the capture through take.
    if (m_writer && !m_writer->write(m_record.committedCount()))
        m_stopFailure = error();
    else if (m_writer && !m_writer->finish())
        m_stopFailure = error();
    if (m_writer)
        end();
    m_stopping = false;
    if (why)
        *why = m_stopFailure;
    return m_stopFailure.isEmpty();
}
