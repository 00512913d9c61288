#include "extcapcapture.h"

#include "lineobserver.h"
#include "portsession.h"
#include "portsmonitor.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The signal handler's only way out: a byte into this pipe, read by the event
// loop, and watched beside the fifo wherever the program waits for it.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool signalled()
{
    char byte;
    return ::read(g_signalPipe[0], &byte, 1) == 1;
}

// How often an open packet is looked at to see whether its gap has passed.
constexpr int SettleInterval = 20; // ms

// The record's events handed to the fifo's buffer at a time: what waits for a
// slow reader stays in the record's spool, not in memory.
constexpr qint64 WriteBatch = 1024;

// How long the stream's end waits, once the capture is stopped, for a reader
// that takes nothing.
constexpr int FinalWaitMs = 2000;

} // namespace

bool ExtcapCapture::catchSignals()
{
    if (g_signalPipe[0] >= 0)
        return true;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // A reader that goes away shows as a write that fails (EPIPE), which ends
    // the capture cleanly, rather than as a signal that kills the program.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int ExtcapCapture::signalDescriptor()
{
    return g_signalPipe[0];
}

ExtcapCapture::ExtcapCapture(const ComPortMap &map, int com, const CaptureSettings &settings, QObject *parent)
    : ExtcapCapture(TappedPorts(), settings, parent)
{
    m_map = &map;
    m_com = com;
}

ExtcapCapture::ExtcapCapture(const TappedPorts &ports, const CaptureSettings &settings, QObject *parent)
    : QObject(parent)
    , m_taps(ports)
    , m_settings(settings)
{
    m_settleTimer.setInterval(SettleInterval);
    connect(&m_settleTimer, &QTimer::timeout, this, &ExtcapCapture::settle);
    // Wireshark shows a capture that ends with its port.
    m_link.setReopenWhenBack(false);
    connect(&m_link, &PortLink::lost, this, [this](const PortError &error) {
        if (m_stopped)
            return;
        m_error = QStringLiteral("COM%1 (%2) went away: %3").arg(m_com).arg(m_link.device(), error.text());
        stop(1);
    });
}

ExtcapCapture::~ExtcapCapture()
{
    if (!m_stopped && m_writer)
        stop();
    if (m_controlFd >= 0)
        ::close(m_controlFd);
}

bool ExtcapCapture::start(const QString &fifo, const QString &controlIn)
{
    // Refused before the port is touched: a capture writes only into a fifo
    // its reader made, never over a file that happens to be at that path.
    if (const QString why = ExtcapFifo::refusal(fifo); !why.isEmpty()) {
        m_error = why;
        return false;
    }

    if (g_signalPipe[0] >= 0) {
        m_signals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        connect(m_signals.get(), &QSocketNotifier::activated, this, [this] {
            while (signalled()) {
            }
            stop();
        });
    }

    if (!openPorts())
        return false;

    switch (m_fifo.openForWriting(fifo, g_signalPipe[0], -1)) {
    case ExtcapFifo::Wait::Opened:
        break;
    case ExtcapFifo::Wait::Failed:
        m_error = m_fifo.errorText();
        closePorts();
        return false;
    default:
        closePorts();
        return false; // stopped before it began: nothing to say
    }
    m_writable = std::make_unique<QSocketNotifier>(m_fifo.descriptor(), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &ExtcapCapture::pump);

    if (!controlIn.isEmpty()) {
        // Wireshark closes its end when the capture stops. Until a writer
        // has come, the pipe reports nothing, so the wait does not end early.
        m_controlFd = ::open(QFile::encodeName(controlIn).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_controlFd >= 0) {
            m_control = std::make_unique<QSocketNotifier>(m_controlFd, QSocketNotifier::Read);
            connect(m_control.get(), &QSocketNotifier::activated, this, [this] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(m_controlFd, buffer, sizeof buffer)) > 0) {
                    // Control messages: this capture offers no controls.
                }
                if (n == 0)
                    stop();
            });
        }
    }

    m_record->flush();
    m_writer = std::make_unique<SessionWriter>(*m_record, &m_fifo, m_settings.writerOptions());
    connect(m_record, &SessionRecord::eventsAppended, this, &ExtcapCapture::pump);
    if (!m_writer->begin(0)) {
        writeFailed(m_writer->errorString());
        return m_error.isEmpty();
    }
    pump();
    if (m_stopped)
        return m_error.isEmpty(); // a reader gone at once is a capture stopped
    m_settleTimer.start();
    return true;
}

bool ExtcapCapture::openPorts()
{
    if (!m_taps.isEmpty()) {
        // Listening only, as a run without a window taps: each port's
        // events on its own interface, a lost port opened again when back.
        m_tapRecord = std::make_unique<SessionRecord>();
        m_record = m_tapRecord.get();
        if (!m_record->isValid() || !m_record->setPorts(m_taps)) {
            m_error = QStringLiteral("the session record cannot be kept: %1").arg(m_record->errorString());
            return false;
        }
        m_monitor = std::make_unique<PortsMonitor>(m_record);
        QString why;
        if (!m_monitor->open(m_taps, m_settings.modeText(), &why)) {
            m_error = QStringLiteral("the ports cannot be tapped: %1").arg(why);
            return false;
        }
        return true;
    }

    m_record = m_link.keepRecord();
    if (!m_record->isValid()) {
        m_error = QStringLiteral("the session record cannot be kept: %1").arg(m_record->errorString());
        return false;
    }

    // As the window opens a chosen port.
    const PortSession ports(m_map);
    PortError error;
    const QString device = ports.resolve(m_com, &error);
    QString why;
    const std::optional<PortSettings> settings = m_settings.portSettings(&why);
    if (!settings)
        error = PortError::make(PortError::Kind::BadMode, device,
                                QStringLiteral("cannot use the mode \"%1\": %2").arg(m_settings.mode, why));
    else if (!device.isEmpty())
        error = m_link.open(device, *settings);
    if (!error.isNull()) {
        m_error = QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(m_com).arg(ports.device(m_com), error.text());
        return false;
    }
    return true;
}

void ExtcapCapture::closePorts()
{
    m_link.close();
    if (m_monitor)
        m_monitor->close();
}

void ExtcapCapture::pump()
{
    if (m_stopped || !m_writer)
        return;
    for (;;) {
        switch (m_fifo.drain()) {
        case ExtcapFifo::Drain::Full:
            m_writable->setEnabled(true);
            return;
        case ExtcapFifo::Drain::ReaderGone:
            stop(); // the reader went away: Wireshark stopped the capture
            return;
        case ExtcapFifo::Drain::Failed:
            writeFailed(m_fifo.errorText());
            return;
        case ExtcapFifo::Drain::Done:
            break;
        }
        m_writable->setEnabled(false);
        const qint64 end = m_record->committedCount();
        if (m_writer->eventsDone() >= end)
            return;
        if (!m_writer->write(std::min(end, m_writer->eventsDone() + WriteBatch))) {
            writeFailed(m_writer->errorString());
            return;
        }
    }
}

bool ExtcapCapture::caughtUp() const
{
    return m_fifo.waiting() == 0 && m_writer->eventsDone() >= m_record->committedCount();
}

void ExtcapCapture::settle()
{
    if (m_stopped || !m_writer)
        return;
    // The record hands its events on in batches; whatever the port gave
    // before `now` is taken in first, so that a packet is ended only by a
    // gap that really passed without bytes, not by bytes still on their way.
    const qint64 now = LineObserver::now();
    m_record->flush();
    if (m_stopped || !caughtUp())
        return; // the packet's end waits for what is still to be written
    if (!m_writer->settle(now)) {
        writeFailed(m_writer->errorString());
        return;
    }
    pump();
    if (!m_stopped && m_fifo.readerGone())
        stop(); // Wireshark has stopped reading while the line was quiet
}

void ExtcapCapture::writeFailed(const QString &why)
{
    if (m_stopped)
        return;
    if (m_fifo.readerGone()) {
        stop(); // the reader went away: Wireshark stopped the capture
        return;
    }
    m_error = QStringLiteral("writing to the fifo failed: %1").arg(why);
    stop(1);
}

QString ExtcapCapture::finishStream()
{
    bool ended = false;
    for (;;) {
        switch (m_fifo.drain()) {
        case ExtcapFifo::Drain::ReaderGone:
            return QString(); // nobody is left to read the rest
        case ExtcapFifo::Drain::Failed:
            return QStringLiteral("writing to the fifo failed: %1").arg(m_fifo.errorText());
        case ExtcapFifo::Drain::Full:
            // A second signal gives up at once.
            if (!m_fifo.waitWritable(g_signalPipe[0], FinalWaitMs))
                return QStringLiteral("the capture's end is not written: the fifo's reader has stopped taking "
                                      "the stream");
            continue;
        case ExtcapFifo::Drain::Done:
            break;
        }
        const qint64 end = m_record->committedCount();
        bool written = true;
        if (m_writer->eventsDone() < end)
            written = m_writer->write(std::min(end, m_writer->eventsDone() + WriteBatch));
        else if (!ended)
            written = ended = m_writer->finish();
        else
            return QString();
        if (!written)
            return QStringLiteral("writing to the fifo failed: %1").arg(m_writer->errorString());
    }
}

void ExtcapCapture::stop(int exitCode)
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_settleTimer.stop();
    if (m_writable)
        m_writable->setEnabled(false);
    // The port's closing is the stream's last event.
    closePorts();
    if (m_writer) {
        m_record->flush();
        if (const QString why = finishStream(); !why.isEmpty()) {
            if (m_error.isEmpty())
                m_error = why;
            exitCode = 1;
        }
        m_fifo.close();
    }
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
