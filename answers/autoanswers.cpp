/*
 * Connects the answer rules to a port link and keeps them in the settings. Each received block
 * goes to AnswerRules::feed(); each firing is reported as a switch-off, carried out at once
 * through carryOut(), or held as a Pending answer on its own single-shot timer until runPending()
 * checks the port and sends it. Closing, losing or changing the port, and stop(), drop all pending
 * answers with one message. Rules and the guard are read from and written to the "Answers" section
 * as numbered keys; the panel and its menu action are made only when asked for.
 */
#include "autoanswers.h"

#include "answerpanel.h"
#include "besidewindow.h"
#include "portlink.h"
#include "settingsstore.h"

#include <QAction>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

const QString Section = QStringLiteral("Answers");
// Upper bound handed to ReadStoredNumber for the stored rule count.
constexpr int MaxRules = 1000;

// Names stored in the settings; None is written as "none".
QString lineName(AnswerRule::LineAction line)
{
    using LA = AnswerRule::LineAction;
    switch (line) {
    case LA::None:
        break;
    case LA::DtrOn:
        return QStringLiteral("dtr-on");
    case LA::DtrOff:
        return QStringLiteral("dtr-off");
    case LA::RtsOn:
        return QStringLiteral("rts-on");
    case LA::RtsOff:
        return QStringLiteral("rts-off");
    case LA::PulseDtr:
        return QStringLiteral("pulse-dtr");
    case LA::PulseRts:
        return QStringLiteral("pulse-rts");
    }
    return QStringLiteral("none");
}

// Inverse of lineName(): "none", an empty value or any unknown name reads as no line action, so a
// hand-edited file cannot give an action outside the enum.
AnswerRule::LineAction lineFromName(const QString &name)
{
    using LA = AnswerRule::LineAction;
    for (LA line : {LA::DtrOn, LA::DtrOff, LA::RtsOn, LA::RtsOff, LA::PulseDtr, LA::PulseRts}) {
        if (name == lineName(line))
            return line;
    }
    return LA::None;
}

} // namespace

AutoAnswers::AutoAnswers(PortLink *link, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_window(window)
{
    // Straight from the link, ahead of the window's showing of the bytes:
    // an answer without a delay leaves in this very call.
    connect(m_link, &PortLink::received, this, &AutoAnswers::onReceived);
    connect(m_link, &PortLink::closed, this, &AutoAnswers::portEnded);
    connect(m_link, &PortLink::lost, this, &AutoAnswers::portEnded);
    // Reopened on another device without a close heard in between (a lost
    // port's reopening opens whatever the owner chooses).
    connect(m_link, &PortLink::opened, this, [this] {
        const QString now = device();
        if (std::any_of(m_pending.begin(), m_pending.end(), [&now](const Pending &p) { return p.device != now; }))
            dropPending(QStringLiteral("the port is now another device"));
    });
}

AutoAnswers::~AutoAnswers()
{
    delete m_panel;
}

QList<QAction *> AutoAnswers::sessionActions() const
{
    // Made when a window asks: a run without one (no GUI application) has
    // the rules at work all the same.
    if (!m_open) {
        // const_cast lets the const method give the action this object as its parent; later calls
        // return the same action.
        m_open = new QAction(QStringLiteral("&Automatic Answers..."), const_cast<AutoAnswers *>(this));
        m_open->setObjectName(QStringLiteral("mnuAutomaticAnswers"));
        connect(m_open, &QAction::triggered, this, &AutoAnswers::showPanel);
    }
    return {m_open};
}

void AutoAnswers::showPanel()
{
    // The panel is made once, with the main window as parent, and placed beside it only then;
    // later calls just bring it forward.
    if (!m_panel) {
        m_panel = new AnswerPanel(this, m_window);
        BesideWindow::place(m_panel, m_window);
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void AutoAnswers::setRules(const QList<AnswerRule> &rules)
{
    m_rules.setRules(rules);
    emit rulesChanged();
}

void AutoAnswers::setEnabled(int index, bool enabled)
{
    // No signal is emitted here, unlike setRules() and setGuard().
    m_rules.setEnabled(index, enabled);
}

void AutoAnswers::setGuard(const AnswerRules::Guard &guard)
{
    m_rules.setGuard(guard);
    emit rulesChanged();
}

void AutoAnswers::resetHits()
{
    m_rules.resetHits();
    emit hitsChanged();
}

QString AutoAnswers::device() const
{
    // Empty while the link is closed.
    return m_link->isOpen() ? m_link->device() : QString();
}

void AutoAnswers::onReceived(const QByteArray &bytes)
{
    // stop() is one-way: m_stopped is not cleared anywhere in this class.
    if (m_stopped)
        return;
    // Firings come in stream order, so answers without delay leave in that order and delayed ones
    // are queued in it.
    const QList<AnswerRules::Firing> firings = m_rules.feed(bytes);
    if (firings.isEmpty())
        return;
    bool switchedOff = false;
    for (const AnswerRules::Firing &f : firings) {
        const AnswerRule &rule = m_rules.rule(f.rule);
        const AnswerRules::Compiled &compiled = m_rules.compiled(f.rule);
        if (f.switchedOff) {
            const QString why = m_rules.switchedOffWhy(f.rule);
            m_link->mark(QStringLiteral("Answer \"%1\": %2").arg(rule.name, why));
            const QString text = QStringLiteral("Automatic answer \"%1\" %2").arg(rule.name, why);
            tell(text, 0);
            emit this->switchedOff(text);
            switchedOff = true;
            // A switched-off firing carries out nothing, not even its send.
            continue;
        }
        if (rule.delayMs == 0) {
            carryOut(rule, compiled);
            continue;
        }
        m_link->mark(QStringLiteral("Answer \"%1\": matched; in %2 ms: %3")
                         .arg(rule.name)
                         .arg(rule.delayMs)
                         .arg(AnswerRules::plan(rule, compiled)));
        // The device is remembered so that runPending() and the opened handler can tell when the
        // port has changed under the answer.
        Pending p{std::make_unique<QTimer>(), rule, compiled, device()};
        QTimer *timer = p.timer.get();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The lambda passes the raw timer pointer; runPending() looks it up, so a timer whose
        // answer was already dropped finds nothing and does nothing.
        connect(timer, &QTimer::timeout, this, [this, timer] { runPending(timer); });
        timer->start(rule.delayMs);
        m_pending.push_back(std::move(p));
    }
    // rulesChanged follows only when the guard switched a rule off; hitsChanged follows whenever
    // any rule matched.
    if (switchedOff)
        emit rulesChanged();
    emit hitsChanged();
}

void AutoAnswers::carryOut(const AnswerRule &rule, const AnswerRules::Compiled &compiled)
{
    // Heard back before act() returns on no line: the echo is expected now.
    m_rules.sent(compiled.send);
    const QString did = AnswerRules::act(rule, compiled, *m_link);
    m_link->mark(QStringLiteral("Answer \"%1\": %2").arg(rule.name, did));
}

void AutoAnswers::runPending(QTimer *timer)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [timer](const Pending &p) { return p.timer.get() == timer; });
    if (it == m_pending.end())
        return;
    // The link's signals have dropped the answer already when the port
    // closed or changed; this is the last look before the bytes go.
    if (!m_link->isOpen()) {
        // A closed port drops every pending answer, not only this one.
        dropPending(QStringLiteral("the port closed"));
        return;
    }
    if (device() != it->device) {
        dropPending(QStringLiteral("the port is now another device"));
        return;
    }
    // Taken out of the list before carryOut(), so anything carryOut() sets off no longer finds it
    // pending.
    Pending p = std::move(*it);
    m_pending.erase(it);
    carryOut(p.rule, p.compiled);
    // The timer is the one that called: it goes once its signal returns.
    p.timer.release()->deleteLater();
}

void AutoAnswers::portEnded()
{
    // Partial matches are forgotten, so bytes of the next stream cannot complete a match begun in
    // this one.
    m_rules.restart();
    dropPending(QStringLiteral("the port closed"));
}

void AutoAnswers::dropPending(const QString &why)
{
    // Nothing pending: no message and no dropped signal.
    if (m_pending.empty())
        return;
    QStringList names;
    for (const Pending &p : m_pending) {
        if (!names.contains(p.rule.name))
            names << QStringLiteral("\"%1\"").arg(p.rule.name);
    }
    // The count is of answers, so two delayed answers from one rule count twice.
    const int count = int(m_pending.size());
    for (Pending &p : m_pending) {
        // Stopped at once so none fires; deleted later because dropPending() may run inside one of
        // these timers' own timeout.
        p.timer->stop();
        p.timer.release()->deleteLater();
    }
    m_pending.clear();
    // Example: two answers dropped on closing give "2 delayed automatic answers not sent (the port
    // closed): " followed by the quoted names.
    const QString text = QStringLiteral("%1 delayed automatic answer%2 not sent (%3): %4")
                             .arg(count)
                             .arg(count == 1 ? QString() : QStringLiteral("s"))
                             .arg(why, names.join(QStringLiteral(", ")));
    tell(text);
    emit dropped(text);
}

void AutoAnswers::stop()
{
    // Set before dropping, so nothing received afterwards queues new answers.
    m_stopped = true;
    dropPending(QStringLiteral("the window closed"));
    if (m_panel)
        m_panel->close();
}

void AutoAnswers::loadSettings(SettingsStore &store)
{
    // The guard goes in without a signal; setRules() then emits rulesChanged once for both.
    m_rules.setGuard(readGuard(store));
    setRules(readRules(store));
}

void AutoAnswers::saveSettings(SettingsStore &store) const
{
    writeRules(store, m_rules.rules());
    writeGuard(store, m_rules.guard());
}

AnswerRules::Guard AutoAnswers::readGuard(SettingsStore &store)
{
    AnswerRules::Guard guard;
    // The range 1..MaxMaxPerSecond and the default are passed to ReadStoredNumber with the stored
    // text.
    guard.maxPerSecond = ReadStoredNumber(
        store.GetSetting(Section, QStringLiteral("MaxFiringsPerSecond"), QString::number(guard.maxPerSecond)), 1,
        AnswerRules::MaxMaxPerSecond, guard.maxPerSecond);
    // Only a stored 1 turns echo skipping on.
    guard.ignoreEcho
        = ReadStoredNumber(store.GetSetting(Section, QStringLiteral("IgnoreEcho"), QStringLiteral("0")), 0, 1, 0) == 1;
    return guard;
}

void AutoAnswers::writeGuard(SettingsStore &store, const AnswerRules::Guard &guard)
{
    store.SaveSetting(Section, QStringLiteral("MaxFiringsPerSecond"), QString::number(guard.maxPerSecond));
    store.SaveSetting(Section, QStringLiteral("IgnoreEcho"),
                      guard.ignoreEcho ? QStringLiteral("1") : QStringLiteral("0"));
}

QList<AnswerRule> AutoAnswers::readRules(SettingsStore &store)
{
    QList<AnswerRule> rules;
    // Keys are numbered from 1, as Rule1Name, Rule1Enabled and so on, up to the stored Count.
    const int count
        = ReadStoredNumber(store.GetSetting(Section, QStringLiteral("Count"), QStringLiteral("0")), 0, MaxRules, 0);
    for (int i = 1; i <= count; ++i) {
        const QString k = QStringLiteral("Rule%1").arg(i);
        const auto get = [&](const char *key, const QString &fallback = QString()) {
            return store.GetSetting(Section, k + QLatin1String(key), fallback);
        };
        AnswerRule r;
        // A rule with no stored name is named by its position, e.g. "Answer 3".
        r.name = get("Name", QStringLiteral("Answer %1").arg(i));
        r.enabled = ReadStoredNumber(get("Enabled", QStringLiteral("1")), 0, 1, 1) == 1;
        // Only "hex" gives a hex pattern; any other or missing value reads as text.
        r.patternForm
            = get("PatternForm") == QLatin1String("hex") ? AnswerRule::PatternForm::Hex : AnswerRule::PatternForm::Text;
        r.pattern = get("Pattern");
        r.sendForm = ByteSequence::formFromName(get("SendForm"));
        r.send = get("Send");
        r.delayMs = ReadStoredNumber(get("DelayMs", QStringLiteral("0")), 0, AnswerRules::MaxDelayMs, 0);
        r.line = lineFromName(get("Line"));
        r.pulseMs = ReadStoredNumber(get("PulseMs", QStringLiteral("100")), 1, AnswerRules::MaxPulseMs, 100);
        r.note = get("Note");
        // Rules are kept as read, unchecked; setRules() compiles them and keeps refused ones as
        // written.
        rules << r;
    }
    return rules;
}

void AutoAnswers::writeRules(SettingsStore &store, const QList<AnswerRule> &rules)
{
    // Rules removed since the last save leave no keys behind; the section's
    // other keys stay.
    QSettings &settings = store.settings();
    settings.beginGroup(Section);
    for (const QString &key : settings.childKeys()) {
        if (key == QLatin1String("Count") || key.startsWith(QLatin1String("Rule")))
            settings.remove(key);
    }
    settings.endGroup();
    // Count is written first, then each rule under a 1-based prefix that readRules() reads back:
    // rule index 0 becomes Rule1.
    store.SaveSetting(Section, QStringLiteral("Count"), QString::number(rules.size()));
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const AnswerRule &r = rules[i];
        const QString k = QStringLiteral("Rule%1").arg(i + 1);
        const auto put
            = [&](const char *key, const QString &value) { store.SaveSetting(Section, k + QLatin1String(key), value); };
        put("Name", r.name);
        put("Enabled", r.enabled ? QStringLiteral("1") : QStringLiteral("0"));
        put("PatternForm",
            r.patternForm == AnswerRule::PatternForm::Hex ? QStringLiteral("hex") : QStringLiteral("text"));
        put("Pattern", r.pattern);
        // formName() and formFromName() must agree for the send form to read back as saved.
        put("SendForm", ByteSequence::formName(r.sendForm));
        put("Send", r.send);
        put("DelayMs", QString::number(r.delayMs));
        put("Line", lineName(r.line));
        put("PulseMs", QString::number(r.pulseMs));
        put("Note", r.note);
    }
}
