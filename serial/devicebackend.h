#pragma once

#include "modemlinewatch.h"
#include "serialbackend.h"

#include <QSerialPort>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>
#include <deque>

// A real terminal device through QSerialPort: a UART, a USB adapter or a
// pseudo-terminal. Received bytes are handed on as soon as they arrive, so a
// device that goes away loses nothing already read; the lines are watched
// by a ModemLineWatch.
class DeviceBackend : public SerialBackend
{
    Q_OBJECT

public:
    explicit DeviceBackend(QObject *parent = nullptr);
    ~DeviceBackend() override;

    bool open(const OpenSettings &settings, PortError *error) override;
    bool apply(const PortSettings &settings, PortError *error) override;
    QByteArray close() override;
    QString path() const override { return m_path; }
    void setDtr(bool on) override;
    void setRts(bool on) override;
    int lines() const override;
    void write(const QByteArray &bytes) override;
    qint64 pending() const override { return m_unwrittenCount; }
    void drop() override;
    bool setBreak(bool on) override;
    bool errorCounters(LineObserver::ErrorCounters *counters) const override;
    QString sharedWith() const override { return m_sharedWith; }

    // The reason given when permission to open `device` is denied: the system
    // error plus the group the user must belong to ("dialout" on Debian).
    static PortError permissionDeniedReason(const QString &device);

private:
    // The error for an open of `node` refused as in use or locked; `busy`:
    // the system said the device is busy (EBUSY).
    static PortError refusalReason(const QString &device, const QString &node, const QString &detail, bool busy);
    void onReadyRead();
    // Reads what the device has for the reader of this backend's own
    // (m_readable); a read that fails hands the device back to QSerialPort's
    // reader, which reports the failure as it always does.
    void onReadable();
    // Hands a block read on, after reading on past a full line discipline.
    void handOn(QByteArray bytes);
    // Hands the device what it takes of the queue now, without blocking.
    void writeOut();
    void onPortError(QSerialPort::SerialPortError error);
    void scheduleGone(const QString &reason);

    QSerialPort *m_serial = nullptr;
    QString m_path;
    PortSettings m_mode;          // the line format and handshake in force
    QString m_sharedWith;         // other programs holding the device at the open
    bool m_driverOwnsRts = false; // RTS/CTS handshaking: RTS is not ours to set
    ModemLineWatch m_watch;
    // The most one receive event hands on: what a flood brings in about half a
    // millisecond, so the window stays as responsive as ever.
    static constexpr qsizetype MaxReceiveBlock = 64 * 1024;
    // The longest one receive event reads on past the line discipline: a
    // fraction of a frame, so that a flood on a busy machine does not hold
    // the window's event loop while the kernel's buffer work waits for a core.
    static constexpr std::chrono::milliseconds ReadOnBudget{2};
    // What the kernel's line discipline holds for a reader (N_TTY).
    static constexpr qsizetype LineDisciplineBytes = 4096;
    static constexpr int MaxFailedReads = 50;
    int m_failedReads = 0;
    int m_emptyReads = 0; // by this backend's reader, since the last bytes
    bool m_gonePending = false;
    // Bytes queued and not yet written to the device, oldest first; the
    // first block's leading m_frontTaken bytes are written already. Written
    // here rather than through QSerialPort's own buffer, which tells what it
    // wrote only a turn of the event loop (or, on a slow line, the line's
    // drain) later, and nothing at all of its last write when the port
    // closes: the record must have each byte the moment the device took it.
    std::deque<QByteArray> m_unwritten;
    qsizetype m_frontTaken = 0;
    qint64 m_unwrittenCount = 0;
    QSocketNotifier *m_writable = nullptr; // on while bytes wait for room
    // The device is read here rather than through QSerialPort, whose reader
    // reserves a block in its ring buffer, reads, signals readyRead and
    // copies the bytes out again for every block: at a steady line that
    // costs more than the read itself. Its own reader (a child notifier) is
    // switched off meanwhile; it stays off as long as nothing reads through
    // the QSerialPort. Null: QSerialPort's reader is not to be found (another
    // Qt), and it reads as before.
    QSocketNotifier *m_readable = nullptr;
    QPointer<QSocketNotifier> m_qtReader;
};
