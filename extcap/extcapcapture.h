#pragma once

#include "extcapoptions.h"
#include "realserialportcontrol.h"
#include "sessionrecord.h"
#include "sessionwriter.h"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

class ComPortMap;

// One live capture for Wireshark: the port opened as the window opens it,
// every event on it taken into a session record, and the record written to
// the fifo by the same writer a live capture from the window uses, so
// Wireshark gets exactly the packets a saved session holds. A packet goes
// out as soon as its idle gap has passed.
//
// The capture ends cleanly, the stream complete and the port closed, when
// Wireshark stops it: SIGTERM or SIGINT, the fifo's reader gone, or the
// control pipe closing.
class ExtcapCapture : public QObject
{
    Q_OBJECT

public:
    ExtcapCapture(const ComPortMap &map, int com, const CaptureSettings &settings, QObject *parent = nullptr);
    ~ExtcapCapture() override;

    // Opens the port, then the fifo (waiting for its reader), and starts
    // writing. false, with errorString(), when either cannot be opened.
    bool start(const QString &fifo, const QString &controlIn);
    QString errorString() const { return m_error; }

    // Ends the capture (the record written out, the port closed); emits
    // finished() with the program's exit code.
    void stop(int exitCode = 0);

    // SIGTERM, SIGINT and SIGHUP stop the capture, and a write to a fifo whose
    // reader has gone fails instead of ending the program. Call once, before
    // start().
    static bool catchSignals();

signals:
    void finished(int exitCode);

private:
    void writeEvents(qint64 end);
    void settle();
    void portEvent();
    // A failed write: the reader went away (Wireshark stopped), or a fault.
    void writeFailed();
    bool readerGone() const;

    RealSerialPortControl m_comm;
    int m_com;
    CaptureSettings m_settings;
    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<QFile> m_fifo;
    std::unique_ptr<SessionWriter> m_writer;
    QTimer m_settleTimer;
    std::unique_ptr<QSocketNotifier> m_signals;
    std::unique_ptr<QSocketNotifier> m_control;
    int m_controlFd = -1;
    QString m_error;
    bool m_stopped = false;
};
