#pragma once

#include "lineobserver.h"
#include "porterror.h"
#include "portreplug.h"
#include "portsettings.h"
#include "serialport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Listens through ports tapped onto a link's lines, every end telling one
// observer what it hears, stamped when it was read. Nothing is ever written
// to a port, and no handshake is used, so the monitor cannot disturb the
// link. What an end's events are to the observer (the direction of its
// bytes, its port, its name) the monitor built on it says.
//
// Each end is a SerialPort, which tells what happens on it (its error
// counters included) as it happens, and an end whose device goes away is
// brought back by a PortReplug of its own, as a window's port is: a device
// when it is back, a network port when its server answers again.
class TapMonitor : public QObject
{
    Q_OBJECT

public:
    ~TapMonitor() override;

    // Closes every end; the observer is told (as the ends say what they
    // are, a monitor built on this closes in its own destructor).
    void close();
    bool isOpen() const { return m_open; }

    int endCount() const { return int(m_ends.size()); }
    // (Ends not yet chosen have no device and have heard nothing.)
    QString deviceOf(int end) const { return has(end) ? m_ends[size_t(end)].device : QString(); }
    // Whether the end is open now (false while a lost device is away).
    bool isEndConnected(int end) const;
    qint64 bytesOf(int end) const { return has(end) ? m_ends[size_t(end)].bytes : 0; }

    // Why `a` and `b` (named `nameA` and `nameB`) cannot be two ends of one
    // tap, because they are one and the same device (a link to it, its by-id
    // name, the same server); empty when they are two.
    static QString sameDevice(const QString &a, const QString &b, const QString &nameA, const QString &nameB);

signals:
    // Bytes came in at one end (after the observer has them).
    void endReceived(int end, const QByteArray &bytes);
    // An end went away (`reason` in words) or came back.
    void endLost(int end, const QString &reason);
    void endReconnected(int end);

protected:
    explicit TapMonitor(LineObserver *observer, QObject *parent = nullptr);

    // Opens an end at each of `devices` (trimmed, none empty, no two the
    // same: the caller has checked) in `mode`; false with the reason in
    // *error, and nothing left open.
    bool openEnds(const QStringList &devices, const QString &mode, QString *error);

    // --- What an end's events are to the observer.
    // The end's name in messages ("A", "PLC").
    virtual QString endName(int end) const = 0;
    // The port the observer is told the end's events are of (0: the only).
    virtual quint8 portOf(int end) const = 0;
    // The words of the end's opening.
    virtual QString openedText(int end, const QString &device) const = 0;
    // Whether what the end reads is told as sent (else as received).
    virtual bool bytesAreSent(int end) const = 0;
    // Whether the end's input lines are the link's to tell.
    virtual bool tellsLines(int end) const = 0;

private:
    class Tap;

    struct End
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

    bool has(int end) const { return end >= 0 && end < endCount(); }
    // Makes an end's port and opens it; its tap holds what it tells.
    bool openEnd(int end, QString *error);
    void onLost(int end, const PortError &error);
    // Every end's error counters, summed, so that a count that grows on
    // any is one growth of the line's; told when the sum changes.
    void tellCounters(qint64 time);
    QString label(int end) const;

    LineObserver *m_observer;
    std::vector<End> m_ends;
    PortSettings m_settings;
    bool m_open = false;
    bool m_countersTold = false;
    bool m_noCountersTold = false;
    LineObserver::ErrorCounters m_sum;
};
