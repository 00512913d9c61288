#pragma once

#include "comportmap.h"
#include "portsettings.h"
#include "sessionwriter.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class CommandLine;
class LiveCapture;
class OutputDrain;
class PortLink;
class PortTransfer;
class ScriptRun;
class SessionRecord;
class SettingsStore;
class StopSignals;
class TriggerAlarm;
class TriggerCapture;

// A run without a window (--headless): opens the port, records every event
// on it (spooled to disk as the window's session record is, so a long run
// stays small in memory), writes the capture file as it goes, and ends after
// the duration, on SIGINT, SIGTERM or SIGHUP, when the port is lost, or when
// its script ends. Before the port closes, every byte still queued for it
// goes out (a second signal, or the port taking none for a few seconds, ends
// the wait). The capture file is complete whichever way it ends. The
// script's log goes to standard output as it comes, its failure last. A file
// transfer (--send-file, --receive-file) is the run instead of a script: it
// ends with the transfer, its outcome one line on standard output or error.
//
// Exit status: 0 a clean end, the script passed or the transfer completed,
// all its output sent; 1 the script or the transfer failed or was stopped, or the run went wrong once started (the port
// lost, the capture file failed, bytes queued for the port not sent); 2 it
// could not start (the port, the capture file, the script's file); 3 it
// ended on --end-on's condition (after a snapshot waiting for its post time
// was written) and nothing went wrong.
//
// With --trigger, --trigger-start or --trigger-stop the capture file holds
// what the triggers cut (TriggerCapture); a trigger that never fired is
// told on standard error and leaves no snapshot.
class HeadlessRun : public QObject
{
    Q_OBJECT

public:
    enum Status { Clean = 0, Failed = 1, CannotStart = 2, EndedOnTrigger = 3 };

    HeadlessRun(const CommandLine &commandLine, SettingsStore &store, QObject *parent = nullptr);
    ~HeadlessRun() override;

    // Starts, runs the event loop until the end, and gives the exit status.
    // What goes wrong is one line on standard error.
    int exec();

    // The capture format a file name asks for by its ending; nullopt for an
    // ending the run does not know.
    static std::optional<SessionFormat> formatOf(const QString &path);
    // The port settings a run opens with: --mode's, else the mode last
    // chosen in the window, with no handshake and both lines off.
    static PortSettings modeOf(const CommandLine &commandLine, SettingsStore &store);

private:
    bool start();
    // The duration has passed or a signal came: a script is stopped (and
    // its end ends the run), a run without one ends cleanly.
    void requestEnd();
    // The duration's timer came: the run ends if its deadline has passed,
    // else the timer waits again.
    void durationTick();
    void scriptFinished(int outcome, const QString &message);
    bool startTransfer();
    // Ends the run: what is queued for the port goes out, then closeDown().
    // A later call only raises the status.
    void finish(int status);
    // The port closes, the capture file is completed, and the event loop
    // returns the status (raised to Failed if output was left unsent or the
    // file fails now).
    void closeDown();
    void complain(const QString &text) const;
    // The trigger options: the capture they cut and the condition that ends
    // the run. False (told) when a condition cannot be read or the file
    // cannot be made.
    bool startTriggers(const SessionWriter::Options &options);
    void endOnTrigger();

    const CommandLine &m_commandLine;
    SettingsStore &m_store;
    ComPortMap m_ports;
    PortSettings m_settings;
    std::unique_ptr<PortLink> m_link;
    SessionRecord *m_record = nullptr; // the link's
    std::unique_ptr<LiveCapture> m_capture;
    std::unique_ptr<TriggerCapture> m_triggered;
    std::unique_ptr<TriggerAlarm> m_endOn;
    bool m_endedOnTrigger = false;
    std::unique_ptr<ScriptRun> m_script;
    // --send-file or --receive-file: the transfer that is the run.
    std::unique_ptr<PortTransfer> m_transfer;
    std::unique_ptr<StopSignals> m_signals;
    std::unique_ptr<OutputDrain> m_drain;
    QTimer m_duration;
    QDeadlineTimer m_deadline;
    bool m_finished = false;
    bool m_closed = false;
    int m_status = Clean;
};
