#pragma once

#include "extcapfifo.h"
#include "extcapoptions.h"
#include "portlink.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "tappedport.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

class ComPortMap;
class PortsMonitor;

// One live capture for Wireshark: the port opened as the window opens it (or
// 2 to 8 ports tapped, listened to only, each on an interface of its own as
// a run without a window taps them), every event taken into a session record, and the record written to
// the fifo by the same writer a live capture from the window uses, so
// Wireshark gets exactly the packets a saved session holds. A packet goes
// out as soon as its idle gap has passed with no further bytes.
//
// The capture ends cleanly, the stream complete and the port closed, when
// Wireshark stops it: SIGTERM or SIGINT, the fifo's reader gone, or the
// control pipe closing. The fifo is written without blocking, what it has
// not yet taken waiting in the record, so a reader that stops reading
// neither deafens the program to signals nor stops it reading the port.
class ExtcapCapture : public QObject
{
    Q_OBJECT

public:
    ExtcapCapture(const ComPortMap &map, int com, const CaptureSettings &settings, QObject *parent = nullptr);
    // Taps `ports` (named and checked: tappedPorts()) at the settings' mode.
    ExtcapCapture(const TappedPorts &ports, const CaptureSettings &settings, QObject *parent = nullptr);
    ~ExtcapCapture() override;

    // Opens the port, then the fifo (waiting for its reader), and starts
    // writing. false, with errorString(), when either cannot be opened; a
    // path that is not a fifo is refused before anything is opened.
    bool start(const QString &fifo, const QString &controlIn);
    QString errorString() const { return m_error; }

    // Ends the capture (the record written out, the port closed); emits
    // finished() with the program's exit code.
    void stop(int exitCode = 0);

    // SIGTERM, SIGINT and SIGHUP stop the capture, and a write to a fifo whose
    // reader has gone fails instead of ending the program. Call once, before
    // start().
    static bool catchSignals();
    // Readable once one of those signals has come (-1 before catchSignals()).
    static int signalDescriptor();

signals:
    void finished(int exitCode);

private:
    // Hands the fifo what it takes of the stream, the record's events a
    // batch at a time, and waits (for the fifo to be writable) for the rest.
    void pump();
    // Whether the fifo has everything the record holds.
    bool caughtUp() const;
    // Writes the rest of the stream and its end, waiting a while at most
    // for a reader that takes nothing; why it cannot, or empty.
    QString finishStream();
    void settle();
    // Opens the port, or the taps into a record of their own; false with
    // m_error.
    bool openPorts();
    void closePorts();
    // A failed write: the reader went away (Wireshark stopped), or a fault.
    void writeFailed(const QString &why);

    const ComPortMap *m_map = nullptr;
    PortLink m_link;
    int m_com = 0;
    TappedPorts m_taps;
    std::unique_ptr<SessionRecord> m_tapRecord;
    std::unique_ptr<PortsMonitor> m_monitor; // goes before the record it tells
    CaptureSettings m_settings;
    SessionRecord *m_record = nullptr; // the link's
    ExtcapFifo m_fifo;
    std::unique_ptr<SessionWriter> m_writer;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_settleTimer;
    std::unique_ptr<QSocketNotifier> m_signals;
    std::unique_ptr<QSocketNotifier> m_control;
    int m_controlFd = -1;
    QString m_error;
    bool m_stopped = false;
};
