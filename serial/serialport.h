#pragma once

#include "lineobserver.h"
#include "porterror.h"
#include "portsettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class SerialBackend;

// One port as the program uses it: opened on a device with settings, written
// to, and telling what happens as it happens. Bytes are pushed with
// received() the moment they are read; nothing is kept to be pulled back.
// The line observer (the session record) is told every event from here, at
// the place it happens.
//
// A handler of any signal may close the port; the port then signals nothing
// more.
class SerialPort : public QObject
{
    Q_OBJECT

public:
    // How often the driver's error counters are looked at while the port is
    // open (they are also read after every receive).
    static constexpr int ErrorCounterInterval = 1000; // ms

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // Opens `device` (a terminal device, "loopback" or a network address)
    // with `settings`, closing what was open first; a null error when open.
    // `returning`: the same device came back after it was lost (the
    // observer is told so).
    PortError open(const QString &device, const PortSettings &settings, bool returning = false);
    // Changes the open port's line format and handshake to those of
    // `settings` without closing it, as a program changes a terminal's
    // settings: bytes on their way stay on their way, and the output lines
    // follow settings.dtr and settings.rts (as settings() has them, for
    // lines that stay as they are). The observer is told "Mode changed to
    // ..." as a note. A null error when done; else the port runs on as it
    // was.
    PortError apply(const PortSettings &settings);
    // Closes the port. Bytes read but not yet pushed come out through
    // received() before this returns.
    void close();
    bool isOpen() const { return m_backend != nullptr; }

    // The device as given to open(), and the node actually opened.
    const QString &device() const { return m_device; }
    QString path() const;
    const PortSettings &settings() const { return m_settings; }

    // Queues bytes for sending without blocking; dropped while closed.
    void write(const QByteArray &bytes);
    qint64 pending() const;
    void drop();
    // The output lines; kept in the settings while closed, for the next open.
    void setDtr(bool on);
    void setRts(bool on);
    // Holds the line in the break state for `milliseconds` without blocking.
    bool sendBreak(int milliseconds);

    // The input lines now (ModemLineWatch::LineState flags); 0 while closed.
    int lines() const;
    QString sharedWith() const;

    void setLineObserver(LineObserver *observer) { m_observer = observer; }

    // What makes the line for a device at each open. Empty (the default):
    // the backend the device name calls for (loopback plug, network
    // address, terminal device). Tests put a FakeBackend here.
    using BackendFactory = std::function<SerialBackend *(const QString &device, QObject *parent)>;
    void setBackendFactory(BackendFactory factory) { m_factory = std::move(factory); }

signals:
    // Bytes as read from the device, every value unchanged.
    void received(const QByteArray &bytes);
    // The input lines changed: the new flags and the events in order
    // (ModemLineWatch::LineEvent).
    void linesChanged(int lines, const QList<int> &events);
    // The device went away; the port is closed already.
    void lost(const PortError &error);
    // pending() changed.
    void pendingChanged(qint64 bytes);

private:
    void onReceived(const QByteArray &bytes);
    void onLinesChanged(int lines, const QList<int> &events);
    void onGone(const QString &reason);
    // Closes the backend and gives what it had read but not handed on.
    QByteArray shut();
    void setPending(qint64 bytes);
    void endBreak();
    void reportOpened(bool returning);
    void reportOutputLines();
    void reportInputLines(int lines); // told only when changed
    void pollErrorCounters();         // told when changed (or the first time)

    SerialBackend *m_backend = nullptr;
    LineObserver *m_observer = nullptr;
    BackendFactory m_factory;
    QString m_device;
    PortSettings m_settings;
    qint64 m_pendingTold = 0;
    QTimer m_counterPoll;
    QTimer m_breakTimer;
    LineObserver::ErrorCounters m_counters; // last told
    bool m_countersTold = false;
    bool m_noCounters = false;
    int m_inputsTold = -1;
};
