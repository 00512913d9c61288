#include "tapmonitor.h"

#include "comportmap.h"
#include "networkbackend.h"

#include <QFileInfo>

#include <functional>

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

} // namespace

// What one end's port tells, put into the link's record as that end says:
// its bytes as the direction they went, on its port, its opening in its own
// words, and the link's lines where the end sees them. Until every end is
// open it holds what it hears, so that a choice that fails leaves nothing in
// the record.
class TapMonitor::Tap : public LineObserver
{
public:
    Tap(TapMonitor *monitor, int end)
        : m_monitor(monitor)
        , m_end(end)
    {}

    // Tells what it held, and from now on everything as it comes.
    void release()
    {
        m_holding = false;
        for (const Telling &tell : m_held)
            tellNow(tell);
        m_held.clear();
    }

    void portOpened(qint64 time, const QString &device, const QString &mode, int, bool reopened) override
    {
        const QString shared = sharedWith();
        const QString text = m_monitor->openedText(m_end, device);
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
        tell([=, sent = m_monitor->bytesAreSent(m_end)](LineObserver &o) {
            if (sent)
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
        if (m_monitor->tellsLines(m_end))
            tell([=](LineObserver &o) { o.inputLines(time, cts, dsr, cd, ri); });
    }
    void errorCounters(qint64 time, const ErrorCounters &counters) override
    {
        End &end = m_monitor->m_ends[size_t(m_end)];
        end.counters = true;
        end.counts = counters;
        if (m_monitor->m_open)
            m_monitor->tellCounters(time);
    }
    void noErrorCounters(qint64 time) override
    {
        End &end = m_monitor->m_ends[size_t(m_end)];
        end.counters = false;
        end.counts = Counters();
        if (m_monitor->m_open)
            m_monitor->tellCounters(time);
    }

private:
    using Telling = std::function<void(LineObserver &)>;

    void tell(Telling telling)
    {
        if (m_holding)
            m_held.push_back(std::move(telling));
        else
            tellNow(telling);
    }
    void tellNow(const Telling &telling)
    {
        LineObserver *observer = m_monitor->m_observer;
        if (!observer)
            return;
        observer->setPort(m_monitor->portOf(m_end));
        telling(*observer);
        observer->setPort(0);
    }

    TapMonitor *m_monitor;
    int m_end;
    bool m_holding = true;
    std::vector<Telling> m_held;
};

TapMonitor::TapMonitor(LineObserver *observer, QObject *parent)
    : QObject(parent)
    , m_observer(observer)
{}

TapMonitor::~TapMonitor()
{
    close();
}

QString TapMonitor::label(int end) const
{
    return QStringLiteral("%1 (%2)").arg(endName(end), m_ends[size_t(end)].device);
}

QString TapMonitor::sameDevice(const QString &a, const QString &b, const QString &nameA, const QString &nameB)
{
    const QString why = QStringLiteral("%1 (%2) is the same %5 as %3 (%4); tap each data line of the link with a "
                                       "port of its own")
                            .arg(nameB, b, nameA, a);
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

bool TapMonitor::openEnds(const QStringList &devices, const QString &mode, QString *error)
{
    close();
    // No handshake and the output lines left low: the monitor must not
    // answer the link or hold any device back.
    PortSettings settings;
    QString why;
    if (!settings.setMode(mode, &why)) {
        *error = QStringLiteral("Cannot use the mode \"%1\": %2").arg(mode, why);
        return false;
    }
    m_settings = settings;
    auto fresh = [&] {
        m_ends.clear();
        m_ends.resize(size_t(devices.size()));
        for (qsizetype k = 0; k < devices.size(); ++k)
            m_ends[size_t(k)].device = devices[k];
    };
    fresh();
    m_countersTold = false;
    m_noCountersTold = false;
    m_sum = Counters();
    for (int end = 0; end < endCount(); ++end) {
        if (!openEnd(end, error)) {
            // What the ends opened first told is let go with them.
            fresh();
            return false;
        }
    }
    m_open = true;
    for (End &end : m_ends) {
        end.replug->portOpened(end.device);
        end.tap->release();
    }
    tellCounters(LineObserver::now());
    return true;
}

bool TapMonitor::openEnd(int end, QString *error)
{
    End &port = m_ends[size_t(end)];
    port.tap = std::make_unique<Tap>(this, end);
    port.port = std::make_unique<SerialPort>();
    port.port->setLineObserver(port.tap.get());
    connect(port.port.get(), &SerialPort::received, this, [this, end](const QByteArray &bytes) {
        m_ends[size_t(end)].bytes += bytes.size();
        emit endReceived(end, bytes);
    });
    connect(port.port.get(), &SerialPort::lost, this, [this, end](const PortError &error) { onLost(end, error); });
    port.replug = std::make_unique<PortReplug>();
    port.replug->setReopener([this, end] {
        End &port = m_ends[size_t(end)];
        return port.port->open(port.device, m_settings, true).isNull();
    });
    connect(port.replug.get(), &PortReplug::reopened, this, [this, end] { emit endReconnected(end); });
    const PortError why = port.port->open(port.device, m_settings);
    if (!why.isNull()) {
        *error = QStringLiteral("%1: %2").arg(endName(end), why.text());
        return false;
    }
    return true;
}

bool TapMonitor::isEndConnected(int end) const
{
    return has(end) && m_ends[size_t(end)].port && m_ends[size_t(end)].port->isOpen();
}

void TapMonitor::close()
{
    if (!m_open)
        return;
    m_open = false;
    for (End &end : m_ends) {
        end.replug->cancel();
        // The observer hears the end close; a lost end has said so already.
        end.port->close();
    }
}

void TapMonitor::onLost(int end, const PortError &error)
{
    End &port = m_ends[size_t(end)];
    port.earlier = port.earlier + port.counts;
    port.counts = Counters();
    port.counters = false;
    QString text = QStringLiteral("%1: %2").arg(label(end), error.reason);
    if (!error.detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(error.detail);
    if (m_observer) {
        m_observer->setPort(portOf(end));
        m_observer->portLost(LineObserver::now(), text);
        m_observer->setPort(0);
    }
    port.replug->portLost();
    emit endLost(end, text);
}

void TapMonitor::tellCounters(qint64 time)
{
    bool any = false;
    Counters sum;
    for (const End &port : m_ends) {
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
