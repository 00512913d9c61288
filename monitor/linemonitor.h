#pragma once

#include "lineobserver.h"
#include "porterror.h"
#include "portreplug.h"
#include "portsettings.h"
#include "serialport.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

// Listens to one link through two ports, each tapped onto one of its data
// lines: what port A reads is what went from A to B, what port B reads went
// from B to A. Both ends tell one observer, A's bytes as sent and B's as
// received, as if this program were A: a Modbus master on A reads as one
// (requests sent, responses received). Each chunk is stamped when it was
// read. Nothing is ever written to either port, and no handshake is used, so
// the monitor cannot disturb the link.
//
// Each end is a SerialPort, which tells what happens on it (its error
// counters included) as it happens, and an end whose device goes away is
// brought back by a PortReplug of its own, as a window's port is: a device
// when it is back, a network port when its server answers again.
class LineMonitor : public QObject
{
    Q_OBJECT

public:
    enum End { A, B };

    explicit LineMonitor(LineObserver *observer, QObject *parent = nullptr);
    ~LineMonitor() override;

    // Opens both ends (device paths, network addresses or the loopback plug)
    // in `mode`; false with the reason in *error, and nothing left open.
    bool open(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error);
    // Closes both ends; the observer is told.
    void close();
    bool isOpen() const { return m_open; }

    // Why `a` and `b` cannot be the two ends of one tap, because they are
    // one and the same device (a link to it, its by-id name, the same
    // server); empty when they are two.
    static QString sameDeviceReason(const QString &a, const QString &b);

    // "A to B" or "B to A": the direction an end's bytes went.
    static QString directionName(End end);

    QString device(End end) const { return m_ends[end].device; }
    // Whether the end is open now (false while a lost device is away).
    bool isConnected(End end) const;
    qint64 byteCount(End end) const { return m_ends[end].bytes; }

signals:
    // Bytes came in at one end (after the observer has them).
    void received(LineMonitor::End end, const QByteArray &bytes);
    // An end went away (`reason` in words) or came back.
    void lost(LineMonitor::End end, const QString &reason);
    void reconnected(LineMonitor::End end);

private:
    class Tap;

    struct Port
    {
        QString device;
        std::unique_ptr<Tap> tap;
        std::unique_ptr<SerialPort> port;
        std::unique_ptr<PortReplug> replug;
        qint64 bytes = 0;
        bool counters = false;               // the open device keeps error counters
        LineObserver::ErrorCounters counts;  // as the open device has them
        LineObserver::ErrorCounters earlier; // from its earlier opens
    };

    // Makes an end's port and opens it; its tap holds what it tells.
    bool openEnd(End end, QString *error);
    void onLost(End end, const PortError &error);
    // Both ends' error counters, summed, so that a count that grows on
    // either is one growth of the line's; told when the sum changes.
    void tellCounters(qint64 time);
    QString label(End end) const;

    LineObserver *m_observer;
    std::array<Port, 2> m_ends;
    PortSettings m_settings;
    bool m_open = false;
    bool m_countersTold = false;
    bool m_noCountersTold = false;
    LineObserver::ErrorCounters m_sum;
};
