/*
 * Taps several ports at once without a window. start() checks the capture name and the ports,
 * builds a session record that a PortsMonitor fills, then a LiveCapture that writes that record
 * from its beginning, and connects the stop signals and the duration. finish() is the one way the
 * run ends: the ports close so their closes are recorded, the capture stops to complete the file,
 * and the event loop returns the highest status seen.
 */
#include "monitorrun.h"

#include "commandline.h"
#include "headlessrun.h"
#include "livecapture.h"
#include "portsmonitor.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "stopsignals.h"

#include <QCoreApplication>

#include <cstdio>

MonitorRun::MonitorRun(const CommandLine &commandLine, SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_commandLine(commandLine)
    , m_store(store)
{
    m_duration.setSingleShot(true);
    connect(&m_duration, &QTimer::timeout, this, &MonitorRun::durationTick);
}

MonitorRun::~MonitorRun()
{
    // The ports close into the record before it goes.
    m_monitor.reset();
}

void MonitorRun::complain(const QString &text) const
{
    std::fprintf(stderr, "portlark: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool MonitorRun::start()
{
    const QString path = m_commandLine.capturePath();
    const std::optional<SessionFormat> format = HeadlessRun::formatOf(path);
    // An empty name, an ending formatOf() does not know, or one it maps to Raw all refuse the run,
    // and exec() then returns CannotStart.
    if (path.isEmpty() || !format || *format == SessionFormat::Raw) {
        complain(QStringLiteral("--monitor needs --capture with a name ending in .pcapng, .txt or .log"));
        return false;
    }
    const TappedPorts ports = PortsMonitor::named(m_commandLine.monitorDevices(), m_commandLine.monitorNames());
    if (const QString why = PortsMonitor::refusal(ports); !why.isEmpty()) {
        complain(QStringLiteral("--monitor: %1").arg(why));
        return false;
    }
    // Only the mode's text is kept; it goes both to open() for the ports and into the capture
    // options.
    const QString mode = HeadlessRun::modeOf(m_commandLine, m_store).modeText();

    m_record = std::make_unique<SessionRecord>();
    if (!m_record->isValid() || !m_record->setPorts(ports)) {
        complain(QStringLiteral("--capture %1: no session record: %2").arg(path, m_record->errorString()));
        return false;
    }
    m_monitor = std::make_unique<PortsMonitor>(m_record.get());
    QString why;
    if (!m_monitor->open(ports, mode, &why)) {
        complain(QStringLiteral("--monitor: cannot open: %1").arg(why));
        return false;
    }
    connect(m_monitor.get(), &TapMonitor::endLost, this, [this](int, const QString &reason) {
        complain(QStringLiteral("--monitor: lost: %1").arg(reason));
        // A lost port raises the status to Failed but does not end the run; qMax keeps a higher
        // status already set.
        m_status = qMax(m_status, int(Failed));
    });
    connect(m_monitor.get(), &TapMonitor::endReconnected, this, [this](int end) {
        complain(QStringLiteral("--monitor: %1 (%2) is back")
                     .arg(m_monitor->ports().value(end).name, m_monitor->deviceOf(end)));
    });

    m_capture = std::make_unique<LiveCapture>(*m_record);
    const SessionWriter::Options options
        = captureOptions(*format, RecordEvent::Received, mode, PacketGap::fromSettings(&m_store.settings()));
    // From::Beginning makes the file take the record from its start, so events since the ports
    // opened are not missed.
    if (!m_capture->start(path, options, LiveCapture::From::Beginning, &why, m_commandLine.ring())) {
        complain(QStringLiteral("--capture %1: %2").arg(path, why));
        // The ports are already open here, so they are closed before start() reports failure.
        m_monitor->close();
        return false;
    }
    connect(m_capture.get(), &LiveCapture::failed, this, [this](const QString &why) {
        complain(QStringLiteral("--capture %1: stopped: %2").arg(m_commandLine.capturePath(), why));
        finish(Failed);
    });

    m_signals = std::make_unique<StopSignals>();
    connect(m_signals.get(), &StopSignals::requested, this, [this] { finish(Clean); });
    if (m_commandLine.durationMs() > 0) {
        m_deadline = QDeadlineTimer(m_commandLine.durationMs(), Qt::PreciseTimer);
        // Called at once to arm the timer for the first step.
        durationTick();
    }
    return true;
}

void MonitorRun::durationTick()
{
    // As HeadlessRun's: a long run waits in steps of an hour at most.
    constexpr qint64 StepMs = 3600 * 1000;
    const qint64 remaining = m_deadline.remainingTime();
    // remainingTime() gives 0 once the deadline has passed. For a 2.5 h duration, coarse waits of
    // 1 h come at 1 h and 2 h, then a precise wait of 30 min.
    if (remaining == 0) {
        finish(Clean);
        return;
    }
    m_duration.setTimerType(remaining > StepMs ? Qt::CoarseTimer : Qt::PreciseTimer);
    m_duration.start(std::chrono::milliseconds(qMin(remaining, StepMs)));
}

void MonitorRun::finish(int status)
{
    m_status = qMax(m_status, status);
    // A later call only raises the status.
    if (m_finished)
        return;
    m_finished = true;
    m_duration.stop();
    // The closes are the record's last events; the file then takes in all.
    if (m_monitor)
        m_monitor->close();
    if (m_capture && m_capture->isRunning()) {
        QString why;
        if (!m_capture->stop(&why)) {
            complain(QStringLiteral("--capture %1: not completed: %2").arg(m_commandLine.capturePath(), why));
            m_status = qMax(m_status, int(Failed));
        }
    }
    QCoreApplication::exit(m_status);
}

int MonitorRun::exec()
{
    if (!start())
        return CannotStart;
    QCoreApplication::exec();
    // Reached when the loop returns; if something other than finish() ended it, this completes the
    // file, otherwise it changes nothing.
    finish(Clean);
    return m_status;
}
