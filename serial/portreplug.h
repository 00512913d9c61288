#pragma once

#include "devicewatcher.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

// Brings a lost port back by itself: when the open device goes away, waits
// for a device of the same identity to return and has the port reopened by
// whoever owns it (with the settings it holds then). The identity of a port is the
// /dev/serial/by-id name of its device where it has one (the name stays when
// the adapter comes back as another ttyUSB number), else the path it is
// mapped to; a network port's is its address.
class PortReplug : public QObject
{
    Q_OBJECT

public:
    // While the identity is present but the open fails (udev has not yet
    // given the node its group, or another program was quicker), the open is
    // tried again this often.
    static constexpr int RetryInterval = 100; // ms
    // A network port is tried again this often until its server answers:
    // there is nothing to watch for it, and a refused connect costs the
    // server little.
    static constexpr int NetworkRetryInterval = 1000; // ms

    explicit PortReplug(QObject *parent = nullptr);

    // Opens the port again, called once its device is back, so that a line
    // or setting changed while waiting is honoured; true when it is open.
    // A refusal is tried again a little later.
    using Reopener = std::function<bool()>;
    void setReopener(Reopener reopen) { m_reopen = std::move(reopen); }

    // Off: a lost port stays closed (and a wait under way ends).
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // The port opened on `device`: remembers who it is, while it is there to
    // ask.
    void portOpened(const QString &device);
    // The open device went away: starts waiting for it (when enabled and the
    // identity is known). true when waiting.
    bool portLost();
    // The user chose another port or none, or the window closes.
    void cancel();
    bool isWaiting() const { return m_waiting; }
    QString identity() const { return m_identity; }

    // The identity of `device`: itself when it is a link in byIdDir, else the
    // link there that resolves to the same node (the first by name), else
    // `device` as given. The loopback plug and anything that is not an
    // absolute path have none (empty).
    static QString identityOf(const QString &device, const QString &byIdDir = QStringLiteral("/dev/serial/by-id"));
    // Whether a device of that identity is there: the path resolves to a
    // character device.
    static bool isPresent(const QString &identity);

signals:
    // The port is open again after `goneMs` without its device;
    // `returnToOpenMs` is how long the open took after the device was seen.
    void reopened(qint64 goneMs, qint64 returnToOpenMs);

private:
    void check();
    // A network address: whether a server answers there is asked without
    // waiting (an unreachable host would hold the window for seconds at
    // every try); true once one has answered since the port was lost.
    bool serverAnswers();
    void stopProbe();

    bool m_enabled = true;
    bool m_waiting = false;
    QString m_identity;
    Reopener m_reopen;
    DeviceWatcher m_watcher;
    QTimer m_retry;
    QElapsedTimer m_gone;
    QElapsedTimer m_seen; // since the identity was first seen present again
    QTcpSocket *m_probe = nullptr;
    QElapsedTimer m_probing;
    bool m_answered = false;
};
