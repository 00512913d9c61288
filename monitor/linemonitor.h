#pragma once

#include "tapmonitor.h"

#include <QByteArray>
#include <QString>

// Listens to one link through two ports, each tapped onto one of its data
// lines: what port A reads is what went from A to B, what port B reads went
// from B to A. Both ends tell one observer, A's bytes as sent and B's as
// received, as if this program were A: a Modbus master on A reads as one
// (requests sent, responses received), and the link's lines as port A sees
// them. Nothing is ever written to either port (see TapMonitor).
class LineMonitor : public TapMonitor
{
    Q_OBJECT

public:
    enum End { A, B };

    explicit LineMonitor(LineObserver *observer, QObject *parent = nullptr);
    ~LineMonitor() override { close(); }

    // Opens both ends (device paths, network addresses or the loopback plug)
    // in `mode`; false with the reason in *error, and nothing left open.
    bool open(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error);

    // Why `a` and `b` cannot be the two ends of one tap, because they are
    // one and the same device (a link to it, its by-id name, the same
    // server); empty when they are two.
    static QString sameDeviceReason(const QString &a, const QString &b);

    // "A to B" or "B to A": the direction an end's bytes went.
    static QString directionName(End end);

    QString device(End end) const { return deviceOf(end); }
    // Whether the end is open now (false while a lost device is away).
    bool isConnected(End end) const { return isEndConnected(end); }
    qint64 byteCount(End end) const { return bytesOf(end); }

signals:
    // Bytes came in at one end (after the observer has them).
    void received(LineMonitor::End end, const QByteArray &bytes);
    // An end went away (`reason` in words) or came back.
    void lost(LineMonitor::End end, const QString &reason);
    void reconnected(LineMonitor::End end);

protected:
    QString endName(int end) const override;
    quint8 portOf(int) const override { return 0; }
    QString openedText(int end, const QString &device) const override;
    bool bytesAreSent(int end) const override { return end == A; }
    // The link's lines, where the tap wires them, are seen at port A.
    bool tellsLines(int end) const override { return end == A; }
};
