#pragma once

#include "linepulser.h"
#include "pacedwriter.h"
#include "portactions.h"
#include "porterror.h"
#include "portreplug.h"
#include "portsettings.h"
#include "serialport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class SessionRecord;

// One port's life, below any window: the port on its device with the
// settings it holds, the session record that sees every event on it, the
// paced writer that sends, the pulses of its lines and bringing it back
// when its device returns. Whatever works with the port (a window, a run
// without one, the answers, scripts and macros, the interposer, a capture
// for Wireshark) drives it with these calls and hears its signals, in the
// values PortSettings and PortError.
//
// Everything happens on the thread that owns the link. A handler of any
// signal may close the port.
class PortLink
    : public QObject
    , public PortActions
{
    Q_OBJECT

public:
    explicit PortLink(QObject *parent = nullptr);
    ~PortLink() override;

    // ---- the port's life

    // Opens `device` (a terminal device, "loopback" or a network address)
    // with `settings`, closing what was open first. A null error when open;
    // else lastError() says why and the port stays closed (the settings are
    // held all the same, for the next open).
    PortError open(const QString &device, const PortSettings &settings);
    // New settings. On the open port the line format and handshake change
    // in place, without a close, and DTR and RTS follow the values given;
    // when the device cannot run them the port runs on as it was and the
    // settings stay. While closed they are held for the next open.
    PortError apply(const PortSettings &settings);
    // Closes the port (bytes read but not yet passed on come out through
    // received() first) and stops waiting for a lost device.
    void close();
    bool isOpen() const override { return m_port.isOpen(); }

    // The device of the open or last port, and the settings held now (those
    // in force while open).
    const QString &device() const { return m_device; }
    const PortSettings &settings() const { return m_settings; }
    // Why the last open or change failed, or which device was lost; null
    // after a successful open.
    const PortError &lastError() const { return m_error; }
    // The input lines now (ModemLineWatch::LineState flags); 0 while closed.
    int lines() const { return m_port.lines(); }
    // Other programs with the device open, in words; empty when none.
    QString sharedWith() const { return m_port.sharedWith(); }

    // The output lines, live while open and held for the next open.
    void setDtr(bool on);
    void setRts(bool on);

    // ---- sending

    // Bytes go out at the pace set (straight to the device when unpaced).
    void send(const QByteArray &bytes) override;
    qint64 queued() const override { return m_writer.pending(); }
    // Discards every byte not yet on the line.
    void drop() { m_writer.drop(); }
    PacedWriter &writer() { return m_writer; }
    LinePulser &pulser() { return m_pulser; }

    // ---- acting as a part that acts by itself would

    bool setLine(Line line, bool on, QString *why) override;
    bool pulse(Line line, int milliseconds, QString *why) override;
    bool isPulsing(Line line) const override;
    bool sendBreak(int milliseconds, QString *why) override;
    // The mode alone, in place; the handshake and lines stay.
    bool setMode(const QString &mode, QString *why) override;
    void mark(const QString &text) override;

    // ---- who takes the bytes received

    // While set, the bytes received go to `taker` alone: received() and
    // delivered() stay quiet, so nothing else reacts to them or shows them
    // (a file transfer owns the line). The record still sees every byte. An
    // empty function gives them back.
    using InputTaker = std::function<void(const QByteArray &)>;
    void setInputTaker(InputTaker taker) { m_taker = std::move(taker); }
    bool isInputTaken() const { return bool(m_taker); }

    // ---- the record

    // Makes the session record (once) with its spool in `spoolDirectory`
    // (empty: SessionRecord::defaultDirectory()) and has it see the port
    // from now on; a record that could not make its spool is kept all the
    // same (isValid() false) and sees nothing. Outlives every user of the
    // link's port: the port closes with the record still listening.
    SessionRecord *keepRecord(const QString &spoolDirectory = QString());
    SessionRecord *record() const { return m_record.get(); }

    // ---- a lost device coming back

    // On (the default): when the open device goes away, waits for it and
    // reopens the port when it is back. Switched on after a loss, the wait
    // starts then.
    void setReopenWhenBack(bool on);
    bool reopenWhenBack() const { return m_replug.isEnabled(); }
    bool isWaiting() const { return m_replug.isWaiting(); }
    // Ends a wait under way; the port stays closed.
    void stopWaiting();
    // How the port is opened again: the owner may reopen it its own way
    // (through the window's port numbers, with what the window holds then);
    // without one, the same device with the settings held.
    using Reopener = std::function<bool()>;
    void setReopener(Reopener reopen) { m_reopen = std::move(reopen); }

    // The port below, for what a test scripts under it
    // (SerialPort::setBackendFactory).
    SerialPort &port() { return m_port; }

signals:
    // Bytes as read from the device, every value unchanged, in order.
    void received(const QByteArray &bytes);
    // The same bytes once every handler of received() has had them: for a
    // window that shows them, so that what reacts to the bytes is never held
    // up by their showing.
    void delivered(const QByteArray &bytes);
    void opened();
    // The owner closed the port (a lost device says lost() instead).
    void closed();
    // The device went away; the port is closed already.
    void lost(const PortError &error);
    // The input lines changed: the new flags and the events in order
    // (ModemLineWatch::LineEvent).
    void linesChanged(int lines, const QList<int> &events);
    // What settings() gives changed (a line set or pulsed, a mode applied,
    // a handshake changed).
    void settingsChanged(const PortSettings &settings);
    // queued() changed.
    void queuedChanged(qint64 bytes);
    // A wait for a lost device began or ended.
    void waitingChanged(bool waiting);
    // The port is open again by itself after its device was gone `goneMs`.
    void reopened(qint64 goneMs);

private:
    void onReceived(const QByteArray &bytes);
    void onLost(const PortError &error);
    void changeSettings(const PortSettings &settings);
    void tellWaiting(bool before);

    SerialPort m_port;
    std::unique_ptr<SessionRecord> m_record;
    PacedWriter m_writer;
    LinePulser m_pulser;
    PortReplug m_replug;
    Reopener m_reopen;
    InputTaker m_taker;
    QString m_device;
    PortSettings m_settings;
    PortError m_error;
    // The device lost last: opening it again is its return.
    QString m_lostDevice;
    // Lost and not opened or closed since: switching the reopening on starts
    // a wait.
    bool m_lost = false;
    bool m_reopening = false; // inside the wait's own reopening
};
