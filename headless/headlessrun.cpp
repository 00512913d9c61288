/*
 * Runs one serial port without a window, from the command line's options and the user's stored
 * settings. start() opens the port and then sets up, in order, the trigger or plain capture, the
 * script, the file transfer, the stop signals and the duration timer; a start that fails after the
 * port is open closes it and returns false. Each ending the run watches for goes through finish(),
 * which lets queued output drain before closeDown() closes the port, completes the capture files
 * and ends the event loop. The exit status only rises (qMax), so a later clean end never hides a
 * failure.
 */
#include "headlessrun.h"

#include "commandline.h"
#include "livecapture.h"
#include "outputdrain.h"
#include "portlink.h"
#include "portsession.h"
#include "porttransfer.h"
#include "scriptrun.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "stopsignals.h"
#include "storedport.h"
#include "triggeralarm.h"
#include "triggercapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>

#include <cstdio>
#include <utility>

namespace {

void writeOut(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    // Flushed at once so that each line reaches a pipe as it happens, not when the buffer fills.
    std::fflush(stdout);
}

} // namespace

HeadlessRun::HeadlessRun(const CommandLine &commandLine, SettingsStore &store, QObject *parent)
    : QObject(parent)
    , m_commandLine(commandLine)
    , m_store(store)
{
    // Single-shot: durationTick() restarts it for each step until the deadline.
    m_duration.setSingleShot(true);
    connect(&m_duration, &QTimer::timeout, this, &HeadlessRun::durationTick);
}

HeadlessRun::~HeadlessRun()
{
    // The script's thread ends before the port it acts on goes.
    m_script.reset();
    // The transfer also works on the port link (it was given m_link at creation), so it too goes
    // before the remaining members.
    m_transfer.reset();
}

std::optional<SessionFormat> HeadlessRun::formatOf(const QString &path)
{
    // The suffix is matched without regard to case, so "Run.PCAPNG" is pcapng; an empty path, or
    // one without a known suffix, gives nullopt.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pcapng"))
        return SessionFormat::Pcapng;
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("log"))
        return SessionFormat::TextLog;
    if (suffix == QLatin1String("bin") || suffix == QLatin1String("raw"))
        return SessionFormat::Raw;
    return std::nullopt;
}

PortSettings HeadlessRun::modeOf(const CommandLine &commandLine, SettingsStore &store)
{
    if (commandLine.portSettings())
        return *commandLine.portSettings();
    PortSettings settings;
    // A stored mode that PortSettings cannot take falls back to a fresh default PortSettings.
    if (!settings.setMode(StoredPort::read(store.settings()).mode))
        settings = PortSettings();
    return settings;
}

void HeadlessRun::complain(const QString &text) const
{
    std::fprintf(stderr, "portlark: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool HeadlessRun::start()
{
    const QString port = m_commandLine.port();
    // The user's port map names the COM numbers; a device path given here
    // gets a number for this run only: nothing is saved.
    m_ports.readSettings(m_store.settings());
    QString why;
    const int com = m_commandLine.portNumberIn(m_ports, &why);
    if (com <= 0) {
        // An empty reason means no port was named at all.
        complain(why.isEmpty() ? QStringLiteral("--headless needs a port: --port") : why);
        return false;
    }
    m_settings = modeOf(m_commandLine, m_store);

    const std::optional<SessionFormat> format = formatOf(m_commandLine.capturePath());
    if (!m_commandLine.capturePath().isEmpty() && !format) {
        complain(QStringLiteral("--capture %1: the name must end in .pcapng, .txt, .log, .bin or .raw")
                     .arg(m_commandLine.capturePath()));
        return false;
    }
    m_link = std::make_unique<PortLink>();
    // Not reopened behind the run's back: a lost port ends it.
    m_link->setReopenWhenBack(false);
    // The record is kept before the port opens so that the opening is an event in it, which the
    // capture below reads from the beginning.
    m_record = m_link->keepRecord();
    if (!m_record->isValid() && format) {
        complain(QStringLiteral("--capture %1: no session record: %2")
                     .arg(m_commandLine.capturePath(), m_record->errorString()));
        return false;
    }

    PortError error;
    const QString device = PortSession(&m_ports).resolve(com, &error);
    // An empty device means resolve() failed and set the error itself; only a resolved device is
    // opened.
    if (!device.isEmpty())
        error = m_link->open(device, m_settings);
    if (!error.isNull()) {
        complain(QStringLiteral("--port %1: cannot open: %2").arg(port, error.text()));
        return false;
    }
    connect(m_link.get(), &PortLink::lost, this, [this](const PortError &error) {
        // closeDown() sets m_closed before it closes the link, so a loss reported by that close is
        // not taken as a failure.
        if (m_closed)
            return;
        complain(QStringLiteral("--port %1: lost: %2").arg(m_commandLine.port(), error.text()));
        finish(Failed);
    });

    // Cut as the window's live capture of the same port would be: the
    // user's gap at the mode the port opened with.
    const SessionWriter::Options options
        = captureOptions(format.value_or(SessionFormat::Pcapng), RecordEvent::Received, m_link->settings().modeText(),
                         PacketGap::fromSettings(&m_store.settings()));
    // Triggers are set up before the plain capture. When they arm a triggered capture, m_triggered
    // is set and the plain capture is skipped, so only one of the two writes the file.
    if (m_commandLine.triggers().any() && !startTriggers(options)) {
        m_link->close();
        return false;
    }
    if (format && !m_triggered) {
        m_capture = std::make_unique<LiveCapture>(*m_record);
        // From the start of the record: the port's opening is in the file.
        if (!m_capture->start(m_commandLine.capturePath(), options, LiveCapture::From::Beginning, &why,
                              m_commandLine.ring())) {
            complain(QStringLiteral("--capture %1: %2").arg(m_commandLine.capturePath(), why));
            m_link->close();
            return false;
        }
        connect(m_capture.get(), &LiveCapture::failed, this, [this](const QString &why) {
            complain(QStringLiteral("--capture %1: stopped: %2").arg(m_commandLine.capturePath(), why));
            finish(Failed);
        });
    }

    if (!m_commandLine.scriptPath().isEmpty()) {
        m_script = std::make_unique<ScriptRun>(m_link.get());
        connect(m_script.get(), &ScriptRun::logLine, this, &writeOut);
        connect(m_script.get(), &ScriptRun::finished, this,
                [this](ScriptRun::Outcome outcome, const QString &message) { scriptFinished(int(outcome), message); });
        if (!m_script->start(m_commandLine.scriptPath(), &why)) {
            complain(QStringLiteral("--script %1: %2").arg(m_commandLine.scriptPath(), why));
            m_finished = true;
            m_link->close();
            if (m_capture)
                m_capture->stop();
            // Drops an armed triggered capture, so that nothing is written for a run that never
            // started.
            m_triggered.reset();
            return false;
        }
    }

    if (!startTransfer())
        return false;

    // Stop signals are watched only once every part has started, so a stop request always finds
    // the run set up.
    m_signals = std::make_unique<StopSignals>();
    connect(m_signals.get(), &StopSignals::requested, this, &HeadlessRun::requestEnd);
    if (m_commandLine.durationMs() > 0) {
        m_deadline = QDeadlineTimer(m_commandLine.durationMs(), Qt::PreciseTimer);
        // Called at once: it arms the first step here, or ends the run straight away when the
        // deadline has already passed.
        durationTick();
    }
    return true;
}

bool HeadlessRun::startTriggers(const SessionWriter::Options &options)
{
    const TriggerOptions &t = m_commandLine.triggers();
    QString why;
    const std::optional<TriggerFraming> framing
        = TriggerPlans::framing(m_commandLine.framingText(), m_commandLine.decodeText(), &why);
    if (!framing) {
        complain(why);
        return false;
    }
    TriggerCapture::Plan plan;
    plan.framing = *framing;
    const std::pair<const char *, const QString *> conditions[]
        = {{"trigger", &t.snapshot}, {"trigger-start", &t.start}, {"trigger-stop", &t.stop}, {"end-on", &t.endOn}};
    std::optional<TriggerCondition> read[4];
    for (int i = 0; i < 4; ++i) {
        if (conditions[i].second->isEmpty())
            continue;
        read[i] = TriggerPlans::condition(QLatin1String(conditions[i].first), *conditions[i].second, &why);
        if (!read[i]) {
            complain(why);
            return false;
        }
    }
    if (t.capturing()) {
        plan.snapshot = read[0].has_value();
        // --trigger takes the start role and wins over --trigger-start: with both given, the
        // snapshot's condition starts the capture and plan.snapshot is true.
        plan.start = read[0] ? read[0] : read[1];
        plan.stop = read[2];
        plan.preNs = t.preNs;
        plan.postNs = t.postNs;
        plan.path = m_commandLine.capturePath();
        plan.options = options;
        // A capture a trigger only stops holds the port's opening, as any.
        plan.firstEvent = 0;
        m_triggered = std::make_unique<TriggerCapture>(*m_record);
        if (!m_triggered->arm(plan, &why)) {
            complain(QStringLiteral("--capture %1: %2").arg(plan.path, why));
            return false;
        }
        connect(m_triggered.get(), &TriggerCapture::failed, this, [this](const QString &why) {
            complain(QStringLiteral("--capture %1: stopped: %2").arg(m_commandLine.capturePath(), why));
            finish(Failed);
        });
    }
    // --end-on works whether or not a triggered capture was armed, on the same record and framing.
    if (read[3]) {
        m_endOn = std::make_unique<TriggerAlarm>(*m_record, *read[3], *framing);
        connect(m_endOn.get(), &TriggerAlarm::fired, this, &HeadlessRun::endOnTrigger);
    }
    return true;
}

void HeadlessRun::endOnTrigger()
{
    // Remembered so that closeDown() reports EndedOnTrigger in place of a clean status.
    m_endedOnTrigger = true;
    // A snapshot that has fired is written before the run ends.
    if (m_triggered && m_triggered->state() == TriggerCapture::State::Waiting) {
        // Each change of the triggered capture is checked, and the run ends once the capture is no
        // longer active.
        connect(m_triggered.get(), &TriggerCapture::changed, this, [this] {
            if (!m_triggered->isActive())
                finish(Clean);
        });
        return;
    }
    finish(Clean);
}

bool HeadlessRun::startTransfer()
{
    // When both are given, the files to send are used and --receive-file is not looked at.
    const bool send = !m_commandLine.sendFiles().isEmpty();
    if (!send && m_commandLine.receiveFile().isEmpty())
        return true;
    const QString option = send ? QStringLiteral("--send-file") : QStringLiteral("--receive-file");
    QString why;
    const std::optional<TransferRequest> request = TransferRequest::parse(
        send ? m_commandLine.sendFiles() : QStringList{m_commandLine.receiveFile()}, send, &why);
    if (request) {
        m_transfer = std::make_unique<PortTransfer>(m_link.get(), *request);
        // Queued: a transfer that fails at once (a file that cannot be read)
        // ends the run from the event loop, not before it runs.
        connect(
            m_transfer.get(), &PortTransfer::finished, this,
            [this](bool ok, const QString &message) {
                if (ok)
                    writeOut(message);
                else
                    complain(m_transfer->title() + QStringLiteral(": ") + message);
                finish(ok ? Clean : Failed);
            },
            Qt::QueuedConnection);
        if (m_transfer->start(&why))
            return true;
    }
    // Reached when the request cannot be parsed or the transfer cannot start; why holds the reason
    // from whichever step failed.
    complain(QStringLiteral("%1: %2").arg(option, why));
    m_finished = true;
    m_link->close();
    if (m_capture)
        m_capture->stop();
    return false;
}

void HeadlessRun::durationTick()
{
    // A timer's interval is an int of milliseconds (24.8 days): a longer run
    // waits in steps, and each step ends on the deadline or before it.
    constexpr qint64 StepMs = 3600 * 1000;
    const qint64 remaining = m_deadline.remainingTime();
    // remainingTime() is 0 once the deadline has passed. For example, 5400000 ms left arms a
    // coarse step of 3600000 ms, and the 1800000 ms then left arm a precise timer for exactly that
    // time.
    if (remaining == 0) {
        requestEnd();
        return;
    }
    m_duration.setTimerType(remaining > StepMs ? Qt::CoarseTimer : Qt::PreciseTimer);
    m_duration.start(std::chrono::milliseconds(qMin(remaining, StepMs)));
}

// Each request moves the ending one step on. With a script running, the first request stops it,
// and its finished report calls finish(), which may start a drain; a second request then gives up
// the drain.
void HeadlessRun::requestEnd()
{
    // A second request while the last output drains: it is left unsent.
    if (m_drain && m_drain->isRunning())
        m_drain->giveUp();
    else if (m_script && m_script->isRunning())
        m_script->stop(); // its end, reported as stopped, ends the run
    else if (m_transfer && m_transfer->isRunning())
        m_transfer->cancel(); // the same: it ends as failed
    else
        finish(Clean);
}

void HeadlessRun::scriptFinished(int outcome, const QString &message)
{
    // A passing script's message is not written; the message of any other outcome is.
    if (!message.isEmpty() && ScriptRun::Outcome(outcome) != ScriptRun::Outcome::Passed)
        writeOut(message);
    finish(ScriptRun::Outcome(outcome) == ScriptRun::Outcome::Passed ? Clean : Failed);
}

void HeadlessRun::finish(int status)
{
    // Raised before the guard, so a worse status reported after the run began finishing still
    // counts.
    m_status = qMax(m_status, status);
    if (m_finished)
        return;
    m_finished = true;
    m_duration.stop();
    // A script still running (the port was lost) ends before the port closes.
    if (m_script && m_script->isRunning()) {
        // Disconnected first, so that the finished report stop() may bring does not call
        // scriptFinished() and finish() again.
        disconnect(m_script.get(), nullptr, this, nullptr);
        m_script->stop();
        m_script.reset();
    }
    // Closing the port would throw away what is still queued for it.
    if (m_link && m_link->isOpen() && m_link->queued() > 0) {
        PortLink *link = m_link.get();
        // The drain polls the link for the number of bytes still queued, or gets -1 once the link
        // has closed.
        m_drain = std::make_unique<OutputDrain>([link] { return link->isOpen() ? link->queued() : qint64(-1); });
        connect(m_drain.get(), &OutputDrain::finished, this, &HeadlessRun::closeDown);
        m_drain->start();
        return;
    }
    closeDown();
}

void HeadlessRun::closeDown()
{
    // Only the first call does anything; exec() calls it again after the loop in case no drain
    // reached it.
    if (std::exchange(m_closed, true))
        return;
    if (m_drain && m_drain->isRunning())
        m_drain->giveUp();
    // Output that the drain gave up on is reported, and the run counts as failed.
    if (m_drain && m_drain->left() > 0) {
        complain(QStringLiteral("--port %1: %2").arg(m_commandLine.port(), m_drain->notSentText()));
        m_status = qMax(m_status, int(Failed));
    }
    // The close is the record's last event; the file then takes in all.
    if (m_link)
        m_link->close();
    if (m_capture && m_capture->isRunning()) {
        QString why;
        if (!m_capture->stop(&why)) {
            complain(QStringLiteral("--capture %1: not completed: %2").arg(m_commandLine.capturePath(), why));
            m_status = qMax(m_status, int(Failed));
        }
    }
    if (m_triggered && m_triggered->isActive()) {
        QString why;
        if (!m_triggered->finish(&why)) {
            complain(QStringLiteral("--capture %1: %2").arg(m_commandLine.capturePath(), why));
            // Only a triggered capture in the Failed state raises the status; other reasons are
            // only reported.
            if (m_triggered->state() == TriggerCapture::State::Failed)
                m_status = qMax(m_status, int(Failed));
        }
    }
    // An end-on trigger is reported only when nothing failed.
    if (m_endedOnTrigger && m_status == Clean)
        m_status = EndedOnTrigger;
    QCoreApplication::exit(m_status);
}

int HeadlessRun::exec()
{
    // A run that cannot start returns before the event loop ever runs.
    if (!start())
        return CannotStart;
    const int status = QCoreApplication::exec();
    // The loop may end without finish() (a quit from elsewhere), and then
    // nothing waits for the output any more.
    finish(status);
    // When the finish() above has just started a drain, the loop is already gone, so closeDown()
    // gives the drain up at once and reports what stayed unsent; when closeDown() has already run,
    // this call does nothing.
    closeDown();
    return m_status;
}
