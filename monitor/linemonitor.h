#pragma once

#include "lineobserver.h"
#include "serialmode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <optional>

class SerialBackend;

// Listens to one link through two ports, each tapped onto one of its data
// lines: what port A reads is what went from A to B, what port B reads went
// from B to A. Both ends tell one observer, A's bytes as sent and B's as
// received, as if this program were A: a Modbus master on A reads as one
// (requests sent, responses received). Each chunk is stamped when it was
// read. Nothing is ever written to either
// port, and no handshake is used, so the monitor cannot disturb the link.
class LineMonitor : public QObject
{
    Q_OBJECT

public:
    enum End { A, B };
    static constexpr int ReopenInterval = 1000; // ms between tries at a lost device
    static constexpr int CounterInterval = 250; // ms between looks at the error counters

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
    bool isConnected(End end) const { return m_ends[end].backend != nullptr; }
    qint64 byteCount(End end) const { return m_ends[end].bytes; }

signals:
    // Bytes came in at one end (after the observer has them).
    void received(LineMonitor::End end, const QByteArray &bytes);
    // An end went away (`reason` in words) or came back.
    void lost(LineMonitor::End end, const QString &reason);
    void reconnected(LineMonitor::End end);

private:
    struct Port
    {
        QString device;
        SerialBackend *backend = nullptr;
        qint64 bytes = 0;
        bool counters = false;               // the device keeps error counters
        LineObserver::ErrorCounters counts;  // as the open device has them
        LineObserver::ErrorCounters earlier; // from its earlier opens
    };

    // Opens an end's port and follows it, telling the observer nothing yet.
    bool openEnd(End end, QString *error);
    // Tells the observer that the end is open (again).
    void announce(End end, bool reopening);
    void closeEnd(End end);
    void onReceived(End end, const QByteArray &bytes);
    void onGone(End end, const QString &reason);
    void tryReopen();
    // Both ends' error counters, summed, so that a count that grows on
    // either is one growth of the line's.
    void pollCounters();
    // The observer hears the lines of port A: the link's lines, where the
    // tap wires them, are seen there.
    void reportLines(int lines);
    QString label(End end) const;

    LineObserver *m_observer;
    std::array<Port, 2> m_ends;
    std::optional<SerialMode> m_mode;
    QString m_modeText;
    bool m_open = false;
    int m_linesTold = -1;
    bool m_countersTold = false;
    bool m_noCountersTold = false;
    LineObserver::ErrorCounters m_sum;
    QTimer m_reopen;
    QTimer m_counterPoll;
};
