#include "linemonitor.h"

#include "backendchoice.h"
#include "comportmap.h"
#include "modemlinewatch.h"
#include "networkbackend.h"
#include "serialbackend.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

using Counters = LineObserver::ErrorCounters;

Counters operator+(Counters a, const Counters &b)
{
    a.overrun += b.overrun;
    a.bufferOverrun += b.bufferOverrun;
    a.parity += b.parity;
    a.framing += b.framing;
    a.breaks += b.breaks;
    return a;
}

// The character device a path ends at, through any links; 0 when it is none.
dev_t deviceNumber(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return st.st_rdev;
}

QString letter(LineMonitor::End end)
{
    return end == LineMonitor::A ? QStringLiteral("A") : QStringLiteral("B");
}

} // namespace

LineMonitor::LineMonitor(LineObserver *observer, QObject *parent)
    : QObject(parent)
    , m_observer(observer)
{
    m_reopen.setInterval(ReopenInterval);
    connect(&m_reopen, &QTimer::timeout, this, &LineMonitor::tryReopen);
    m_counterPoll.setInterval(CounterInterval);
    connect(&m_counterPoll, &QTimer::timeout, this, &LineMonitor::pollCounters);
}

LineMonitor::~LineMonitor()
{
    close();
}

QString LineMonitor::directionName(End end)
{
    return end == A ? QStringLiteral("A to B") : QStringLiteral("B to A");
}

QString LineMonitor::label(End end) const
{
    return QStringLiteral("%1 (%2)").arg(letter(end), m_ends[end].device);
}

QString LineMonitor::sameDeviceReason(const QString &a, const QString &b)
{
    const QString why = QStringLiteral("B (%1) is the same %3 as A (%2); tap each data line of the link with a "
                                       "port of its own")
                            .arg(b, a);
    if (a == b)
        return why.arg(QStringLiteral("port"));
    const NetworkBackend::Address na = NetworkBackend::parse(a);
    const NetworkBackend::Address nb = NetworkBackend::parse(b);
    if (na.scheme != NetworkBackend::Scheme::None || nb.scheme != NetworkBackend::Scheme::None) {
        // One server port serves one serial line, whichever way it is spoken to.
        if (na.scheme != NetworkBackend::Scheme::None && nb.scheme != NetworkBackend::Scheme::None && na.port == nb.port
            && na.host.compare(nb.host, Qt::CaseInsensitive) == 0)
            return why.arg(QStringLiteral("server port"));
        return QString();
    }
    if (a == ComPortMap::Loopback || b == ComPortMap::Loopback)
        return QString();
    const dev_t da = deviceNumber(a);
    if (da != 0 && da == deviceNumber(b))
        return why.arg(QStringLiteral("device"));
    const QString ca = QFileInfo(a).canonicalFilePath();
    if (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath())
        return why.arg(QStringLiteral("device"));
    return QString();
}

bool LineMonitor::open(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error)
{
    close();
    const QString a = deviceA.trimmed();
    const QString b = deviceB.trimmed();
    if (a.isEmpty() || b.isEmpty()) {
        *error = QStringLiteral("Choose a port for each end: A hears the bytes going from A to B, B those going "
                                "from B to A");
        return false;
    }
    if (const QString same = sameDeviceReason(a, b); !same.isEmpty()) {
        *error = same;
        return false;
    }
    QString why;
    m_mode = SerialMode::parse(mode, &why);
    if (!m_mode) {
        *error = QStringLiteral("Cannot use the mode \"%1\": %2").arg(mode, why);
        return false;
    }
    m_modeText = mode;
    m_ends[A] = Port();
    m_ends[A].device = a;
    m_ends[B] = Port();
    m_ends[B].device = b;
    m_linesTold = -1;
    m_countersTold = false;
    m_noCountersTold = false;
    m_sum = Counters();
    // Neither end is told to the observer until both are open, so a choice
    // that fails leaves nothing in the record.
    for (const End end : {A, B}) {
        if (!openEnd(end, error)) {
            if (SerialBackend *backend = std::exchange(m_ends[A].backend, nullptr)) {
                backend->disconnect(this);
                backend->close();
                backend->deleteLater();
            }
            return false;
        }
    }
    for (const End end : {A, B})
        announce(end, false);
    m_open = true;
    pollCounters();
    m_counterPoll.start();
    return true;
}

bool LineMonitor::openEnd(End end, QString *error)
{
    Port &port = m_ends[end];
    SerialBackend *backend = makeSerialBackend(port.device, this);
    // No handshake and both output lines left low: the monitor must not
    // answer the link or hold either device back.
    PortSettings portSettings;
    portSettings.setMode(m_modeText);
    const SerialBackend::OpenSettings settings{port.device, portSettings};
    PortError why;
    if (!backend->open(settings, &why)) {
        delete backend;
        *error = QStringLiteral("%1: %2").arg(letter(end), why.text());
        return false;
    }
    port.backend = backend;
    port.counters = true;
    connect(backend, &SerialBackend::received, this, [this, end](const QByteArray &bytes) { onReceived(end, bytes); });
    connect(backend, &SerialBackend::gone, this, [this, end](const QString &reason) { onGone(end, reason); });
    connect(backend, &SerialBackend::countersChanged, this, &LineMonitor::pollCounters);
    if (end == A)
        connect(backend, &SerialBackend::linesChanged, this, [this](int lines) { reportLines(lines); });
    return true;
}

void LineMonitor::announce(End end, bool reopening)
{
    SerialBackend *backend = m_ends[end].backend;
    if (m_observer) {
        m_observer->setSharedWith(backend->sharedWith());
        m_observer->portOpened(
            LineObserver::now(),
            QStringLiteral("%1 as %2, its bytes %3").arg(backend->path(), letter(end), directionName(end)), m_modeText,
            0, reopening);
        m_observer->setSharedWith(QString());
    }
    if (end == A)
        reportLines(backend->lines());
}

void LineMonitor::closeEnd(End end)
{
    Port &port = m_ends[end];
    if (!port.backend)
        return;
    SerialBackend *backend = std::exchange(port.backend, nullptr);
    backend->disconnect(this);
    // What was read but not yet handed over still belongs to the record.
    const QByteArray rest = backend->close();
    if (!rest.isEmpty())
        onReceived(end, rest);
    // Close may run inside one of the backend's own signals.
    backend->deleteLater();
    port.earlier = port.earlier + port.counts;
    port.counts = Counters();
}

void LineMonitor::close()
{
    m_reopen.stop();
    m_counterPoll.stop();
    if (!m_open)
        return;
    m_open = false;
    for (const End end : {A, B}) {
        const bool wasOpen = m_ends[end].backend != nullptr;
        closeEnd(end);
        if (wasOpen && m_observer)
            m_observer->portClosed(LineObserver::now());
    }
}

void LineMonitor::onReceived(End end, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 time = LineObserver::now();
    m_ends[end].bytes += bytes.size();
    if (m_observer) {
        if (end == A)
            m_observer->bytesSent(time, bytes);
        else
            m_observer->bytesReceived(time, bytes);
    }
    emit received(end, bytes);
}

void LineMonitor::onGone(End end, const QString &reason)
{
    closeEnd(end);
    QString text = QStringLiteral("%1: the device was disconnected").arg(label(end));
    if (!reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    if (m_observer)
        m_observer->portLost(LineObserver::now(), text);
    if (end == A)
        m_linesTold = -1;
    m_reopen.start();
    emit lost(end, text);
}

void LineMonitor::tryReopen()
{
    bool waiting = false;
    for (const End end : {A, B}) {
        Port &port = m_ends[end];
        if (port.backend)
            continue;
        // A network port would hold the window while it waits for an answer;
        // only a device that is back in /dev is tried again.
        if (NetworkBackend::isNetworkAddress(port.device) || !QFileInfo::exists(port.device)) {
            waiting = true;
            continue;
        }
        QString why;
        if (openEnd(end, &why)) {
            announce(end, true);
            emit reconnected(end);
        } else {
            waiting = true;
        }
    }
    if (!waiting)
        m_reopen.stop();
}

void LineMonitor::reportLines(int lines)
{
    if (lines == m_linesTold || !m_observer)
        return;
    m_linesTold = lines;
    using Line = ModemLineWatch::LineState;
    m_observer->inputLines(LineObserver::now(), lines & Line::Cts, lines & Line::Dsr, lines & Line::Cd,
                           lines & Line::Ring);
}

void LineMonitor::pollCounters()
{
    bool any = false;
    Counters sum;
    for (Port &port : m_ends) {
        if (port.backend && port.counters) {
            Counters now;
            if (port.backend->errorCounters(&now)) {
                port.counts = now;
                any = true;
            } else {
                port.counters = false;
            }
        }
        any = any || port.earlier != Counters();
        sum = sum + port.earlier + port.counts;
    }
    if (!m_observer)
        return;
    if (!any) {
        if (!m_noCountersTold && !m_countersTold) {
            m_noCountersTold = true;
            m_observer->noErrorCounters(LineObserver::now());
        }
        return;
    }
    if (m_countersTold && sum == m_sum)
        return;
    m_countersTold = true;
    m_sum = sum;
    m_observer->errorCounters(LineObserver::now(), sum);
}
