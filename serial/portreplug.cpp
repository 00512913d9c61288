#include "portreplug.h"

#include "comportmap.h"
#include "networkbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <sys/stat.h>

PortReplug::PortReplug(QObject *parent)
    : QObject(parent)
{
    m_retry.setInterval(RetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &PortReplug::check);
    connect(&m_watcher, &DeviceWatcher::changed, this, [this] { check(); });
}

void PortReplug::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        cancel();
}

QString PortReplug::identityOf(const QString &device, const QString &byIdDir)
{
    // Only a device path or a network address names something that can come
    // back; the loopback plug never goes, and a bare name would be looked for
    // wherever the program happens to run.
    if (NetworkBackend::isNetworkAddress(device))
        return device;
    if (!device.startsWith(u'/'))
        return QString();
    const QFileInfo info(device);
    if (QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(byIdDir))
        return device;
    const QString node = info.canonicalFilePath();
    if (!node.isEmpty()) {
        const QMap<QString, QString> links = ComPortMap::stableLinks(byIdDir);
        const auto it = links.constFind(node);
        if (it != links.constEnd())
            return it.value();
    }
    return device;
}

bool PortReplug::isPresent(const QString &identity)
{
    // Whether a server answers is only known by connecting.
    if (NetworkBackend::isNetworkAddress(identity))
        return true;
    const QString node = QFileInfo(identity).canonicalFilePath();
    struct stat st;
    return !node.isEmpty() && ::stat(QFile::encodeName(node).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

void PortReplug::portOpened(const QString &device)
{
    cancel();
    m_identity = identityOf(device);
}

bool PortReplug::portLost()
{
    cancel();
    if (!m_enabled || m_identity.isEmpty() || !m_reopen)
        return false;
    m_waiting = true;
    m_gone.start();
    m_seen.invalidate();
    if (NetworkBackend::isNetworkAddress(m_identity)) {
        // No file to watch: the connection is tried now and then instead.
        m_retry.setInterval(NetworkRetryInterval);
        check();
        if (m_waiting)
            m_retry.start();
        return m_waiting;
    }
    m_retry.setInterval(RetryInterval);
    const QString dir = QFileInfo(m_identity).absolutePath();
    QStringList dirs{QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")};
    if (!dirs.contains(dir))
        dirs.append(dir);
    // Without inotify the one path is looked at now and then instead.
    if (!m_watcher.watch(dirs))
        m_retry.start();
    // It may be back already.
    check();
    return m_waiting;
}

void PortReplug::cancel()
{
    m_waiting = false;
    m_watcher.stop();
    m_retry.stop();
    stopProbe();
    m_answered = false;
}

void PortReplug::stopProbe()
{
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
}

bool PortReplug::serverAnswers()
{
    if (m_answered)
        return true;
    // A try still under way is given the time an open would wait.
    if (m_probe && m_probing.elapsed() < NetworkBackend::ConnectTimeout)
        return false;
    stopProbe();
    const NetworkBackend::Address address = NetworkBackend::parse(m_identity);
    m_probe = new QTcpSocket(this);
    connect(m_probe, &QTcpSocket::connected, this, [this] {
        stopProbe();
        m_answered = true;
        check();
    });
    connect(m_probe, &QTcpSocket::errorOccurred, this, [this] { stopProbe(); });
    m_probing.start();
    m_probe->connectToHost(address.host, address.port);
    return false;
}

void PortReplug::check()
{
    if (!m_waiting)
        return;
    if (NetworkBackend::isNetworkAddress(m_identity) ? !serverAnswers() : !isPresent(m_identity)) {
        m_seen.invalidate();
        if (m_watcher.isWatching())
            m_retry.stop();
        return;
    }
    if (!m_seen.isValid())
        m_seen.start();
    if (!m_reopen()) {
        m_answered = false;
        m_retry.start();
        return;
    }
    const qint64 gone = m_gone.elapsed();
    const qint64 toOpen = m_seen.elapsed();
    cancel();
    emit reopened(gone, toOpen);
}
