#include "extcapcapture.h"

#include "flowcontrol.h"
#include "lineobserver.h"

#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The signal handler's only way out: a byte into this pipe, read by the event
// loop (and seen by a blocking open of the fifo as its interruption).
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

// How often an open packet is looked at to see whether its gap has passed:
// short beside the 50 ms in which the record hands its events on.
constexpr int SettleInterval = 20; // ms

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
    // No SA_RESTART: a signal while waiting for the fifo's reader ends the wait.
    sa.sa_flags = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // A reader that goes away shows as a write that fails (EPIPE), which ends
    // the capture cleanly, rather than as a signal that kills the program.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

ExtcapCapture::ExtcapCapture(const ComPortMap &map, int com, const CaptureSettings &settings, QObject *parent)
    : QObject(parent)
    , m_comm(&map)
    , m_com(com)
    , m_settings(settings)
{
    m_settleTimer.setInterval(SettleInterval);
    connect(&m_settleTimer, &QTimer::timeout, this, &ExtcapCapture::settle);
    connect(&m_comm, &SerialPortControl::SerialEvent, this, &ExtcapCapture::portEvent);
}

ExtcapCapture::~ExtcapCapture()
{
    if (!m_stopped && m_writer)
        stop();
    m_comm.setLineObserver(nullptr);
    if (m_controlFd >= 0)
        ::close(m_controlFd);
}

bool ExtcapCapture::start(const QString &fifo, const QString &controlIn)
{
    if (g_signalPipe[0] >= 0) {
        m_signals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        connect(m_signals.get(), &QSocketNotifier::activated, this, [this] {
            while (signalled()) {
            }
            stop();
        });
    }

    m_record = std::make_unique<SessionRecord>();
    if (!m_record->isValid()) {
        m_error = QStringLiteral("the session record cannot be kept: %1").arg(m_record->errorString());
        return false;
    }
    m_comm.setLineObserver(m_record.get());

    // As the window opens a chosen port.
    m_comm.PortNumber(m_com);
    m_comm.ModeSettings(m_settings.mode);
    ApplyFlowControl(m_comm, m_settings.handshake);
    m_comm.DtrEnabled(m_settings.dtr);
    m_comm.RtsEnabled(m_settings.rts);
    m_comm.IsOpen(true);
    if (!m_comm.IsOpen()) {
        m_error
            = QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(m_com).arg(m_comm.DeviceName(), m_comm.LastError());
        return false;
    }

    // Opening a fifo for writing waits for its reader.
    const QByteArray path = QFile::encodeName(fifo);
    int fd = -1;
    while ((fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
        if (g_signalPipe[0] >= 0 && signalled()) {
            m_comm.IsOpen(false);
            return false; // stopped before it began: nothing to say
        }
    }
    if (fd < 0) {
        m_error = QStringLiteral("%1 cannot be opened: %2").arg(fifo, QString::fromLocal8Bit(strerror(errno)));
        m_comm.IsOpen(false);
        return false;
    }
    m_fifo = std::make_unique<QFile>();
    m_fifo->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);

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

    SessionWriter::Options options;
    options.format = SessionFormat::Pcapng;
    options.gapNs = m_settings.gapNs();
    m_record->flush();
    m_writer = std::make_unique<SessionWriter>(*m_record, m_fifo.get(), options);
    connect(m_record.get(), &SessionRecord::eventsAppended, this,
            [this](qint64 first, qint64 count) { writeEvents(first + count); });
    if (!m_writer->begin(0) || !m_writer->write(m_record->committedCount()) || !m_fifo->flush()) {
        writeFailed();
        return m_error.isEmpty(); // a reader gone at once is a capture stopped
    }
    m_settleTimer.start();
    return true;
}

void ExtcapCapture::writeEvents(qint64 end)
{
    if (m_stopped || !m_writer)
        return;
    if (!m_writer->write(end) || !m_fifo->flush())
        writeFailed();
}

void ExtcapCapture::settle()
{
    if (m_stopped || !m_writer)
        return;
    if (!m_writer->settle(LineObserver::now()) || !m_fifo->flush())
        writeFailed();
    else if (readerGone())
        stop(); // Wireshark has stopped reading while the line was quiet
}

void ExtcapCapture::portEvent()
{
    switch (m_comm.EventCode()) {
    case SerialPortControl::EventReceive:
        // The record has the bytes already, taken as they were read.
        while (!m_comm.ReadInput().isEmpty()) {
        }
        break;
    case SerialPortControl::EventDeviceGone:
        if (!m_stopped) {
            m_error
                = QStringLiteral("COM%1 (%2) went away: %3").arg(m_com).arg(m_comm.DeviceName(), m_comm.LastError());
            stop(1);
        }
        break;
    default:
        break;
    }
}

bool ExtcapCapture::readerGone() const
{
    if (!m_fifo)
        return false;
    pollfd p = {int(m_fifo->handle()), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

void ExtcapCapture::writeFailed()
{
    if (m_stopped)
        return;
    if (readerGone()) {
        stop(); // the reader went away: Wireshark stopped the capture
        return;
    }
    m_error = QStringLiteral("writing to the fifo failed: %1")
                  .arg(m_writer->errorString().isEmpty() ? m_fifo->errorString() : m_writer->errorString());
    stop(1);
}

void ExtcapCapture::stop(int exitCode)
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_settleTimer.stop();
    // The port's closing is the stream's last event.
    if (m_comm.IsOpen())
        m_comm.IsOpen(false);
    if (m_writer) {
        m_record->flush();
        const bool written = m_writer->write(m_record->committedCount()) && m_writer->finish() && m_fifo->flush();
        if (!written && !readerGone() && exitCode == 0) {
            m_error = QStringLiteral("writing to the fifo failed: %1")
                          .arg(m_writer->errorString().isEmpty() ? m_fifo->errorString() : m_writer->errorString());
            exitCode = 1;
        }
        m_fifo->close();
    }
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit finished(exitCode); }, Qt::QueuedConnection);
}
