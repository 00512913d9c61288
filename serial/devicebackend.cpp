#include "devicebackend.h"

#include "portholders.h"
#include "devicecheck.h"
#include "deviceinventory.h"
#include "linerate.h"
#include "porterror.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads on from `fd` (non-blocking) after `bytes`, into their spare room,
// while the line discipline holds bytes, until the room (at most `upTo`) is
// full or `budget` has passed. The line discipline holds only 4 KiB, and in a
// flood the kernel's buffer work refills it while it is read, so each read
// here brings the next block without a turn of the event loop and a poll for
// it. Only what the line discipline says it holds is asked for: a read that
// finds it empty waits for that buffer work to be scheduled, which on a
// machine whose cores are busy takes a scheduler tick (4 ms) or several, and
// the window's event loop would wait with it. The refill is looked for a
// few tens of microseconds instead, and the budget bounds what one receive
// event takes all the same.
// Errors and end of file are left for the next read from the event loop.
constexpr std::chrono::microseconds RefillWait{50};

void readWhatFollows(int fd, QByteArray &bytes, qsizetype upTo, std::chrono::nanoseconds budget)
{
    const auto until = std::chrono::steady_clock::now() + budget;
    const qsizetype end = std::min(bytes.capacity(), upTo);
    while (bytes.size() < end) {
        int waiting = 0;
        // The buffer work that refills the line discipline runs on another
        // core within microseconds when one is free: it is given that long.
        const auto refillBy = std::chrono::steady_clock::now() + RefillWait;
        while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting <= 0 && std::chrono::steady_clock::now() < refillBy) {
        }
        if (waiting <= 0)
            break;
        const qsizetype held = bytes.size();
        const qsizetype want = std::min<qsizetype>(waiting, end - held);
        bytes.resize(held + want);
        const ssize_t n = ::read(fd, bytes.data() + held, size_t(want));
        bytes.resize(held + std::max<qsizetype>(n, 0));
        if (n <= 0 || std::chrono::steady_clock::now() >= until)
            break;
    }
}

// With XON/XOFF handshaking only XON may restart output held by an XOFF.
// QSerialPort turns IXANY on beside IXON and IXOFF, and then any byte from
// the far end (a reply, line noise) restarts sending into a receiver that
// asked for a pause. An empty result: done.
QString onlyXonResumes(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return systemError(errno);
    if (!(tio.c_iflag & IXANY))
        return QString();
    tio.c_iflag &= ~tcflag_t(IXANY);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return systemError(errno);
    return QString();
}

// Sets the line format and the handshake: kept for the open on a port not
// open yet, put on the device at once on an open one. An empty result: done.
QString setLineFormat(QSerialPort *serial, const PortSettings &mode)
{
    // A refusal on an open port is an error of this call alone: it must not
    // reach the port's error handling as if the device were failing.
    const QSignalBlocker quiet(serial);
    const bool ok = serial->setBaudRate(mode.baudRate) && serial->setParity(mode.parity)
                    && serial->setDataBits(mode.dataBits) && serial->setStopBits(mode.stopBits)
                    && serial->setFlowControl(mode.driverFlow());
    const QString why = ok ? QString() : serial->errorString();
    serial->clearError();
    return why;
}

} // namespace

DeviceBackend::DeviceBackend(QObject *parent)
    : SerialBackend(parent)
{
    connect(&m_watch, &ModemLineWatch::linesChanged, this, &SerialBackend::linesChanged);
    connect(&m_watch, &ModemLineWatch::lost, this, &DeviceBackend::scheduleGone);
}

DeviceBackend::~DeviceBackend()
{
    close();
}

PortError DeviceBackend::refusalReason(const QString &device, const QString &node, const QString &detail, bool busy)
{
    // What stands in the way, so the user knows what to close: a lock file
    // another program made (this program's own is another open of its own,
    // told by who holds the device), the programs holding the device, or the
    // exclusive-use mark one of them left behind.
    std::optional<PortHolders::Lock> lock = PortHolders::findLock(node);
    if (lock && lock->pid == ::getpid())
        lock.reset();
    const PortHolders::Scan scan = PortHolders::find(node);
    const bool exclusive = PortHolders::leftExclusive(scan, lock, busy, ::getpid());
    // A lock whose process is not seen holding the device (another user's,
    // or one left behind) is named as what stands in the way.
    const bool lockOnly = lock && std::none_of(scan.holders.begin(), scan.holders.end(), [&](const auto &h) {
                              return h.pid == lock->pid;
                          });
    PortError error
        = exclusive ? PortError::make(PortError::Kind::LeftExclusive, device,
                                      QStringLiteral("left marked for exclusive use"), detail)
          : lockOnly
              ? PortError::make(PortError::Kind::Locked, device, QStringLiteral("locked by another program"), detail)
              : PortError::make(PortError::Kind::InUse, device, QStringLiteral("in use by another program"), detail);
    error.holders
        = PortHolders::describeRefusal(node, scan, lock, exclusive, DeviceInventory::lookup(node).udevMatch());
    return error;
}

PortError DeviceBackend::permissionDeniedReason(const QString &device)
{
    QString group;
    struct stat st;
    if (::stat(QFile::encodeName(device).constData(), &st) == 0) {
        if (const struct group *g = ::getgrgid(st.st_gid))
            group = QString::fromLocal8Bit(g->gr_name);
    }
    if (group.isEmpty())
        group = QStringLiteral("dialout");
    return PortError::make(PortError::Kind::PermissionDenied, device,
                           QStringLiteral("%1; to use this port the user must belong to the group \"%2\" that owns "
                                          "the device")
                               .arg(systemError(EACCES), group),
                           QStringLiteral("sudo usermod -aG %1 $USER, then log in again").arg(group));
}

bool DeviceBackend::open(const OpenSettings &settings, PortError *error)
{
    const QString &device = settings.device;
    // Open the node itself, not a by-id link to it, so that the lock file
    // names the same device whichever path another program used.
    const QString path = QFileInfo(device).canonicalFilePath();
    if (path.isEmpty()) {
        *error = PortError::make(PortError::Kind::NotFound, device, systemError(ENOENT));
        return false;
    }
    if (const QString why = NotSerialDeviceReason(path); !why.isEmpty()) {
        *error = PortError::make(PortError::Kind::NotSerial, device, why);
        return false;
    }

    const PortSettings &mode = settings.port;
    auto *serial = new QSerialPort(this);
    serial->setPortName(path);
    setLineFormat(serial, mode);
    // Unlimited: received data is handed on at once.
    serial->setReadBufferSize(0);

    if (!serial->open(QIODevice::ReadWrite)) {
        const int savedErrno = errno;
        const QSerialPort::SerialPortError failure = serial->error();
        const QString detail = serial->errorString();
        delete serial;
        const QByteArray node = QFile::encodeName(path);
        if (failure == QSerialPort::PermissionError || savedErrno == EACCES || savedErrno == EBUSY
            || detail == systemError(EBUSY)) {
            if (::access(node.constData(), R_OK | W_OK) != 0 && errno == EACCES)
                *error = permissionDeniedReason(device);
            else
                *error = refusalReason(device, path, detail, savedErrno == EBUSY || detail == systemError(EBUSY));
        } else if (failure == QSerialPort::UnsupportedOperationError) {
            *error
                = PortError::make(PortError::Kind::ModeRefused, device,
                                  QStringLiteral("the device cannot use the mode \"%1\"").arg(mode.modeText()), detail);
        } else {
            *error = PortError::make(failure == QSerialPort::DeviceNotFoundError ? PortError::Kind::NotFound
                                                                                 : PortError::Kind::Other,
                                     device, detail);
        }
        return false;
    }

    // A rate outside a device's reach is not refused by the open: the driver
    // quietly runs at another one, which would garble every byte.
    if (const QString why = LineRateRefusal(int(serial->handle()), mode.baudRate); !why.isEmpty()) {
        serial->close();
        delete serial;
        *error = PortError::make(PortError::Kind::RateRefused, device, why);
        return false;
    }

    if (mode.flow == PortSettings::Flow::XonXoff) {
        if (const QString why = onlyXonResumes(int(serial->handle())); !why.isEmpty()) {
            serial->close();
            delete serial;
            *error = PortError::make(PortError::Kind::FlowRefused, device,
                                     QStringLiteral("cannot set XON/XOFF handshaking so that only XON resumes sending"),
                                     why);
            return false;
        }
    }

    // Another program reading the same device takes a share of what arrives;
    // the user must know the pane may not hold everything the line carried.
    m_sharedWith = PortHolders::sharingText(PortHolders::sharing(PortHolders::find(path), ::getpid()));

    m_serial = serial;
    m_path = path;
    m_mode = mode;
    m_driverOwnsRts = mode.driverOwnsRts();
    m_failedReads = 0;
    m_emptyReads = 0;
    m_gonePending = false;
    connect(serial, &QSerialPort::readyRead, this, &DeviceBackend::onReadyRead);
    connect(serial, &QSerialPort::errorOccurred, this, &DeviceBackend::onPortError);
    m_writable = new QSocketNotifier(serial->handle(), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &DeviceBackend::writeOut);

    for (QSocketNotifier *notifier : serial->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == serial->handle())
            m_qtReader = notifier;
    }
    if (m_qtReader) {
        m_qtReader->setEnabled(false);
        m_readable = new QSocketNotifier(serial->handle(), QSocketNotifier::Read, this);
        connect(m_readable, &QSocketNotifier::activated, this, &DeviceBackend::onReadable);
    }

    m_watch.attach(int(serial->handle()));
    setDtr(mode.dtr);
    setRts(mode.rts);
    m_watch.start();

    // Bytes may already be waiting (sent before the port was opened).
    if (m_readable)
        QMetaObject::invokeMethod(this, &DeviceBackend::onReadable, Qt::QueuedConnection);
    else if (serial->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &DeviceBackend::onReadyRead, Qt::QueuedConnection);
    return true;
}

bool DeviceBackend::apply(const PortSettings &settings, PortError *error)
{
    if (!m_serial)
        return false;
    const int fd = int(m_serial->handle());
    // Why the device does not run `mode` now; null when it does.
    auto put = [&](const PortSettings &mode) {
        if (const QString why = setLineFormat(m_serial, mode); !why.isEmpty())
            return PortError::make(PortError::Kind::ModeRefused, m_path,
                                   QStringLiteral("the device cannot use the mode \"%1\"").arg(mode.modeText()), why);
        // As at the open: a driver settles quietly on a rate it can make.
        if (const QString why = LineRateRefusal(fd, mode.baudRate); !why.isEmpty())
            return PortError::make(PortError::Kind::RateRefused, m_path, why);
        if (mode.flow == PortSettings::Flow::XonXoff) {
            if (const QString why = onlyXonResumes(fd); !why.isEmpty())
                return PortError::make(PortError::Kind::FlowRefused, m_path,
                                       QStringLiteral("cannot set XON/XOFF handshaking so that only XON resumes "
                                                      "sending"),
                                       why);
        }
        return PortError();
    };
    *error = put(settings);
    if (error->isNull()) {
        m_mode = settings;
        m_driverOwnsRts = settings.driverOwnsRts();
        return true;
    }
    // Back to what ran before, which the device took then.
    put(m_mode);
    return false;
}

QByteArray DeviceBackend::close()
{
    m_watch.detach();
    m_unwritten.clear();
    m_frontTaken = 0;
    m_unwrittenCount = 0;
    // Before the descriptor they watch is closed.
    delete std::exchange(m_writable, nullptr);
    delete std::exchange(m_readable, nullptr);
    m_qtReader = nullptr;
    if (!m_serial)
        return QByteArray();
    QSerialPort *serial = m_serial;
    m_serial = nullptr;
    serial->disconnect(this);
    // What QSerialPort has read but not yet handed on is the caller's.
    QByteArray left = serial->readAll();
    serial->close();
    // This may run inside one of the port's own signals, so it is deleted
    // from the event loop.
    serial->deleteLater();
    return left;
}

void DeviceBackend::setDtr(bool on)
{
    m_watch.setLine(TIOCM_DTR, on);
}

void DeviceBackend::setRts(bool on)
{
    if (!m_driverOwnsRts)
        m_watch.setLine(TIOCM_RTS, on);
}

int DeviceBackend::lines() const
{
    return m_watch.lines();
}

void DeviceBackend::write(const QByteArray &bytes)
{
    if (!m_serial || bytes.isEmpty())
        return;
    m_unwritten.push_back(bytes);
    m_unwrittenCount += bytes.size();
    // What the device has room for goes now; the rest when it makes room.
    if (!m_writable->isEnabled())
        writeOut();
    if (m_serial)
        emit pendingChanged();
}

void DeviceBackend::writeOut()
{
    if (!m_serial)
        return;
    const int fd = int(m_serial->handle());
    QByteArray taken;
    int failure = 0;
    while (!m_unwritten.empty()) {
        const QByteArray &front = m_unwritten.front();
        const ssize_t n = ::write(fd, front.constData() + m_frontTaken, size_t(front.size() - m_frontTaken));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                failure = errno;
            break;
        }
        taken.append(front.constData() + m_frontTaken, n);
        m_frontTaken += n;
        if (m_frontTaken == front.size()) {
            m_unwritten.pop_front();
            m_frontTaken = 0;
        }
    }
    m_writable->setEnabled(!m_unwritten.empty() && failure == 0);
    if (!taken.isEmpty()) {
        m_unwrittenCount -= taken.size();
        emit sent(taken);
        if (!m_serial)
            return; // a handler closed the line
        emit pendingChanged();
    }
    if (failure != 0) {
        // A hung-up terminal (far end gone, adapter unplugged) says so in
        // poll(); the write's own error is then only a symptom of it.
        pollfd p{fd, POLLOUT, 0};
        const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
        scheduleGone(hungUp ? QString() : systemError(failure));
    }
}

void DeviceBackend::drop()
{
    if (!m_serial)
        return;
    // Flushes the driver's buffer (TCOFLUSH).
    m_serial->clear(QSerialPort::Output);
    m_unwritten.clear();
    m_frontTaken = 0;
    m_unwrittenCount = 0;
    m_writable->setEnabled(false);
    emit pendingChanged();
}

bool DeviceBackend::setBreak(bool on)
{
    return m_serial && m_serial->setBreakEnabled(on);
}

bool DeviceBackend::errorCounters(LineObserver::ErrorCounters *counters) const
{
    if (!m_serial)
        return false;
    serial_icounter_struct c{};
    if (::ioctl(int(m_serial->handle()), TIOCGICOUNT, &c) != 0)
        return false;
    counters->overrun = quint32(c.overrun);
    counters->bufferOverrun = quint32(c.buf_overrun);
    counters->parity = quint32(c.parity);
    counters->framing = quint32(c.frame);
    counters->breaks = quint32(c.brk);
    return true;
}

void DeviceBackend::onReadyRead()
{
    if (!m_serial)
        return;
    handOn(m_serial->readAll());
}

void DeviceBackend::onReadable()
{
    if (!m_serial || !m_readable || !m_readable->isEnabled())
        return;
    // A steady line's blocks are short: read into room on the stack, and
    // keep only what came (a block of the line discipline's full size
    // gets the room to read on past it). At most what a full line
    // discipline holds: a read asking for more than is there waits for the
    // kernel's buffer work, which in a flood has more on its way.
    char room[LineDisciplineBytes - 1];
    ssize_t n;
    do
        n = ::read(int(m_serial->handle()), room, sizeof room);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        QByteArray bytes;
        if (n >= LineDisciplineBytes - 1)
            bytes.reserve(MaxReceiveBlock);
        bytes.append(room, n);
        handOn(std::move(bytes));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n == 0) {
        // With VMIN and VTIME 0, as QSerialPort sets a port up, a read that
        // finds nothing says 0, as a hung-up terminal does: poll() tells
        // them apart. A device that says readable and then keeps giving
        // nothing goes to QSerialPort's reader too, which gives up on it.
        pollfd p{int(m_serial->handle()), POLLIN, 0};
        const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
        if (!hungUp && ++m_emptyReads < MaxFailedReads)
            return;
    }
    // A hang-up or an error: QSerialPort's reader meets it on its next turn
    // and reports it, as for every device before this reader.
    m_readable->setEnabled(false);
    if (m_qtReader)
        m_qtReader->setEnabled(true);
}

void DeviceBackend::handOn(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    m_failedReads = 0;
    m_emptyReads = 0;
    // Only a read that emptied a full line discipline can have more behind
    // it at once; on a steady line the block is short, and a second read
    // would only find nothing, at the cost of a system call per block.
    if (bytes.size() >= LineDisciplineBytes - 1)
        readWhatFollows(int(m_serial->handle()), bytes, MaxReceiveBlock, ReadOnBudget);
    emit received(bytes);
}

void DeviceBackend::onPortError(QSerialPort::SerialPortError error)
{
    if (!m_serial || error == QSerialPort::NoError)
        return;
    const QString detail = m_serial->errorString();
    if (error == QSerialPort::ResourceError) {
        scheduleGone(detail);
    } else if (error == QSerialPort::ReadError || error == QSerialPort::WriteError) {
        // A read that finds end of file is reported as a plain read error; a
        // hung-up terminal (far end gone, adapter unplugged) says so in poll().
        // QSerialPort's text for it then carries a stale errno, so none is given.
        // A read error that repeats without any data in between is a device
        // that only answers end of file, which would otherwise keep the event
        // loop spinning.
        pollfd p{int(m_serial->handle()), POLLIN | POLLOUT, 0};
        const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
        if (hungUp || (error == QSerialPort::ReadError && ++m_failedReads >= MaxFailedReads))
            scheduleGone(QString());
    }
    if (m_serial)
        m_serial->clearError();
}

void DeviceBackend::scheduleGone(const QString &reason)
{
    if (!m_serial || m_gonePending)
        return;
    m_gonePending = true;
    m_watch.stop();
    // Told from the event loop, away from QSerialPort's own signal, and only
    // if this same port is still open by then.
    QMetaObject::invokeMethod(
        this,
        [this, reason, port = QPointer<QSerialPort>(m_serial)] {
            m_gonePending = false;
            if (port && port == m_serial)
                emit gone(reason);
        },
        Qt::QueuedConnection);
}
