#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class PortLink;
class QThread;
struct ScriptChannel;

// One run of a JavaScript file against the port: the script writes, waits
// for what it expects, sets lines and modes, and passes when it reaches its
// end. It runs on a thread of its own, so whoever owns the port (the window,
// a run without one) never waits for it; what it does to the port is carried
// out on the owner's thread through the port link, whose bytes and changes
// it hears as they happen.
class ScriptRun : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Passed, Failed, Stopped };
    Q_ENUM(Outcome)

    // `link` lives on this object's thread and outlasts it.
    explicit ScriptRun(PortLink *link, QObject *parent = nullptr);
    // Stops a run still going and waits for its thread.
    ~ScriptRun() override;

    // Reads the file and starts running it; false, with *why, when the file
    // cannot be read or a run is going already.
    bool start(const QString &path, QString *why = nullptr);
    bool isRunning() const;

    // Ends the run now, wherever it is (a loop, a sleep, a wait for bytes);
    // it finishes as Stopped.
    void stop();

    // The bytes a run keeps for the script to read: past this, the oldest go.
    static constexpr qsizetype MaxUnread = 16 * 1024 * 1024;

    // A run that grows the program's memory by more than this is stopped
    // and fails ("file.js: stopped: memory limit of N MiB reached"), so that
    // a script that allocates without end cannot bring the program down with
    // its record. Taken at the next start.
    static constexpr int DefaultMemoryLimitMiB = 512;
    void setMemoryLimitMiB(int mib) { m_memoryLimitMiB = mib; }
    // How often the memory is looked at while a run goes.
    static constexpr int MemoryCheckMs = 10;

signals:
    // A line for the run's log: what the script logs, and what it waits for.
    void logLine(const QString &text);
    // The run ended. Failed: message is "file.js:LINE: what went wrong".
    void finished(ScriptRun::Outcome outcome, const QString &message);

private:
    void threadEnded();
    // Bytes the link received, in order; the script reads them with read()
    // and expect(). Bytes received while no run goes are not kept.
    void received(const QByteArray &bytes);
    // Wakes a script waiting for the port's queue or lines to change.
    void portChanged();

    PortLink *m_link;
    std::shared_ptr<ScriptChannel> m_channel;
    QThread *m_thread = nullptr;
    // Watches the program's memory while the script thread runs.
    QThread *m_guard = nullptr;
    int m_memoryLimitMiB = DefaultMemoryLimitMiB;
};
