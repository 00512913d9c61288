#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class CommandLine;
class LiveCapture;
class PortsMonitor;
class SessionRecord;
class SettingsStore;
class StopSignals;

// A run without a window that taps several ports (--headless --monitor):
// each port opened read-only, nothing ever written to it, every port's bytes
// and line changes on its own interface of the capture file, written as they
// come. A port lost is said on standard error and opened again when it is
// back; the run goes on. It ends after the duration or on SIGINT, SIGTERM or
// SIGHUP, with the capture file complete.
//
// Exit status, as HeadlessRun's: 0 a clean end; 1 a port was lost on the way
// or the capture file failed; 2 it could not start (a port, the file).
class MonitorRun : public QObject
{
    Q_OBJECT

public:
    enum Status { Clean = 0, Failed = 1, CannotStart = 2 };

    MonitorRun(const CommandLine &commandLine, SettingsStore &store, QObject *parent = nullptr);
    ~MonitorRun() override;

    int exec();

private:
    bool start();
    void durationTick();
    void finish(int status);
    void complain(const QString &text) const;

    const CommandLine &m_commandLine;
    SettingsStore &m_store;
    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<PortsMonitor> m_monitor;
    std::unique_ptr<LiveCapture> m_capture;
    std::unique_ptr<StopSignals> m_signals;
    QTimer m_duration;
    QDeadlineTimer m_deadline;
    bool m_finished = false;
    int m_status = Clean;
};
