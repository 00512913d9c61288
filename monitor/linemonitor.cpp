#include "linemonitor.h"

#include "comportmap.h"
#include "networkbackend.h"

#include <QFileInfo>

#include <functional>
#include <vector>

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

// What one end's port tells, put into the link's record as that end: its
// bytes as the direction they went, its opening named as the end, and the
// link's lines as port A sees them. Until both ends are open it holds what
// it hears, so that a choice that fails leaves nothing in the record.
class LineMonitor::Tap : public LineObserver
{
public:
    Tap(LineMonitor *monitor, End end)
        : m_monitor(monitor)
        , m_end(end)
    {}

    // Tells what it held, and from now on everything as it comes.
    void release()
    {
        m_holding = false;
        if (LineObserver *observer = m_monitor->m_observer) {
            for (const Telling &tell : m_held)
                tell(*observer);
        }
        m_held.clear();
    }

    void portOpened(qint64 time, const QString &device, const QString &mode, int, bool reopened) override
    {
        const QString shared = sharedWith();
        const QString text
            = QStringLiteral("%1 as %2, its bytes %3").arg(device, letter(m_end), LineMonitor::directionName(m_end));
        tell([=](LineObserver &o) {
            o.setSharedWith(shared);
            o.portOpened(time, text, mode, 0, reopened);
            o.setSharedWith(QString());
        });
    }
    void portClosed(qint64 time) override
    {
        tell([=](LineObserver &o) { o.portClosed(time); });
    }
    // Told by the monitor, which names the end.
    void portLost(qint64, const QString &) override {}
    void bytesReceived(qint64 time, const QByteArray &bytes) override
    {
        tell([=, end = m_end](LineObserver &o) {
            if (end == A)
                o.bytesSent(time, bytes);
            else
                o.bytesReceived(time, bytes);
        });
    }
    // The monitor sends nothing, and the lines it leaves low are no part of
    // the link.
    void bytesSent(qint64, const QByteArray &) override {}
    void outputLines(qint64, bool, bool) override {}
    void breakSent(qint64, int) override {}
    void inputLines(qint64 time, bool cts, bool dsr, bool cd, bool ri) override
    {
        // The link's lines, where the tap wires them, are seen at port A.
        if (m_end == A)
            tell([=](LineObserver &o) { o.inputLines(time, cts, dsr, cd, ri); });
    }
    void errorCounters(qint64 time, const ErrorCounters &counters) override
    {
        Port &port = m_monitor->m_ends[m_end];
        port.counters = true;
        port.counts = counters;
        if (m_monitor->m_open)
            m_monitor->tellCounters(time);
    }
    void noErrorCounters(qint64 time) override
    {
        Port &port = m_monitor->m_ends[m_end];
        port.counters = false;
        port.counts = Counters();
        if (m_monitor->m_open)
            m_monitor->tellCounters(time);
    }

private:
    using Telling = std::function<void(LineObserver &)>;

    void tell(Telling telling)
    {
        if (m_holding)
            m_held.push_back(std::move(telling));
        else if (LineObserver *observer = m_monitor->m_observer)
            telling(*observer);
    }

    LineMonitor *m_monitor;
    End m_end;
    bool m_holding = true;
    std::vector<Telling> m_held;
};

LineMonitor::LineMonitor(LineObserver *observer, QObject *parent)
    : QObject(parent)
    , m_observer(observer)
{}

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
    // No handshake and both output lines left low: the monitor must not
    // answer the link or hold either device back.
    PortSettings settings;
    QString why;
    if (!settings.setMode(mode, &why)) {
        *error = QStringLiteral("Cannot use the mode \"%1\": %2").arg(mode, why);
        return false;
    }
    m_settings = settings;
    m_ends[A] = Port();
    m_ends[A].device = a;
    m_ends[B] = Port();
    m_ends[B].device = b;
    m_countersTold = false;
    m_noCountersTold = false;
    m_sum = Counters();
    for (const End end : {A, B}) {
        if (!openEnd(end, error)) {
            // What the end opened first told is let go with it.
            m_ends[A] = Port();
            m_ends[A].device = a;
            m_ends[B] = Port();
            m_ends[B].device = b;
            return false;
        }
    }
    m_open = true;
    for (const End end : {A, B}) {
        m_ends[end].replug->portOpened(m_ends[end].device);
        m_ends[end].tap->release();
    }
    tellCounters(LineObserver::now());
    return true;
}

bool LineMonitor::openEnd(End end, QString *error)
{
    Port &port = m_ends[end];
    port.tap = std::make_unique<Tap>(this, end);
    port.port = std::make_unique<SerialPort>();
    port.port->setLineObserver(port.tap.get());
    connect(port.port.get(), &SerialPort::received, this, [this, end](const QByteArray &bytes) {
        m_ends[end].bytes += bytes.size();
        emit received(end, bytes);
    });
    connect(port.port.get(), &SerialPort::lost, this, [this, end](const PortError &error) { onLost(end, error); });
    port.replug = std::make_unique<PortReplug>();
    port.replug->setReopener([this, end] {
        Port &port = m_ends[end];
        return port.port->open(port.device, m_settings, true).isNull();
    });
    connect(port.replug.get(), &PortReplug::reopened, this, [this, end] { emit reconnected(end); });
    const PortError why = port.port->open(port.device, m_settings);
    if (!why.isNull()) {
        *error = QStringLiteral("%1: %2").arg(letter(end), why.text());
        return false;
    }
    return true;
}

bool LineMonitor::isConnected(End end) const
{
    return m_ends[end].port && m_ends[end].port->isOpen();
}

void LineMonitor::close()
{
    if (!m_open)
        return;
    m_open = false;
    for (Port &port : m_ends) {
        port.replug->cancel();
        // The observer hears the end close; a lost end has said so already.
        port.port->close();
    }
}

void LineMonitor::onLost(End end, const PortError &error)
{
    Port &port = m_ends[end];
    port.earlier = port.earlier + port.counts;
    port.counts = Counters();
    port.counters = false;
    QString text = QStringLiteral("%1: %2").arg(label(end), error.reason);
    if (!error.detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(error.detail);
    if (m_observer)
        m_observer->portLost(LineObserver::now(), text);
    port.replug->portLost();
    emit lost(end, text);
}

void LineMonitor::tellCounters(qint64 time)
{
    bool any = false;
    Counters sum;
    for (const Port &port : m_ends) {
        any = any || port.counters || port.earlier != Counters();
        sum = sum + port.earlier + port.counts;
    }
    if (!m_observer)
        return;
    if (!any) {
        if (!m_noCountersTold && !m_countersTold) {
            m_noCountersTold = true;
            m_observer->noErrorCounters(time);
        }
        return;
    }
    if (m_countersTold && sum == m_sum)
        return;
    m_countersTold = true;
    m_sum = sum;
    m_observer->errorCounters(time, sum);
}
