/*
 * Ties the macro list, the runner that sends macros and the panel that edits them to the terminal
 * window. The constructor makes the "Macros..." action and nine Ctrl+digit shortcuts, each calling
 * trigger with its index. It also routes the runner's signals to showRun and the status line.
 * m_set holds the macros, and every key given to the runner here is an index into it. Any change
 * to the list stops the runs whose place no longer holds the same macro. The panel is made on
 * first use, and showRun keeps it up to date on each run.
 */
#include "macros.h"

#include "besidewindow.h"
#include "macropanel.h"

#include <QAction>
#include <QWidget>

Macros::Macros(PortLink *link, QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_runner(link)
{
    m_open = new QAction(QStringLiteral("Macr&os..."), this);
    m_open->setObjectName(QStringLiteral("mnuMacros"));
    connect(m_open, &QAction::triggered, this, &Macros::showPanel);
    for (int i = 0; i < ShortcutCount; ++i) {
        auto *action = new QAction(QStringLiteral("Send Macro %1").arg(i + 1), this);
        action->setObjectName(QStringLiteral("macroShortcut%1").arg(i + 1));
        // Digit key codes are consecutive, so i from 0 to 8 gives Ctrl+1 to Ctrl+9.
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
        // A window shortcut fires only while its window is active, which is why panel() also adds
        // these actions to the panel.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, i] { trigger(i); });
        m_shortcuts << action;
    }
    connect(&m_runner, &MacroRunner::started, this, &Macros::showRun);
    connect(&m_runner, &MacroRunner::sent, this, &Macros::showRun);
    connect(&m_runner, &MacroRunner::skipped, this, [this](int key, int skipped) {
        showRun(key);
        // The key is checked against the list before it is indexed, so a signal for a place the
        // list no longer has only refreshes the panel.
        if (key < m_set.macros.size())
            tell(QStringLiteral("Macro \"%1\": %2").arg(m_set.macros[key].name, MacroRunner::skippedText(skipped)));
    });
    connect(&m_runner, &MacroRunner::stopped, this, [this](int key, int count, const QString &why) {
        showRun(key);
        // Only a non-empty why is told. trigger and onPanelChanged already report the stops they
        // make themselves.
        if (!why.isEmpty() && key < m_set.macros.size())
            tell(QStringLiteral("Macro \"%1\" stopped after %2 sends: %3")
                     .arg(m_set.macros[key].name)
                     .arg(count)
                     .arg(why));
    });
}

Macros::~Macros()
{
    // The panel's parent is the terminal window, not this object, so it is deleted here. The
    // QPointer is null if the panel is already gone, and then this does nothing.
    delete m_panel;
}

QList<QAction *> Macros::sessionActions() const
{
    return {m_open};
}

QList<QAction *> Macros::windowActions() const
{
    return m_shortcuts;
}

void Macros::loadSettings(SettingsStore &store)
{
    setMacros(MacroSet::fromSettings(store));
}

void Macros::saveSettings(SettingsStore &store) const
{
    m_set.toSettings(store);
}

void Macros::stop()
{
    m_runner.stopAll();
}

void Macros::setMacros(const MacroSet &set)
{
    // Runs are keyed by index, so the old set's runs end before the indexes take on their new
    // meaning.
    m_runner.stopAll();
    m_set = set;
    if (m_panel)
        m_panel->setMacros(m_set);
}

void Macros::trigger(int index)
{
    if (index < 0 || index >= m_set.macros.size()) {
        tell(QStringLiteral("No macro %1 (Session > Macros... makes one)").arg(index + 1));
        return;
    }
    const Macro &m = m_set.macros[index];
    // Pressing the key of a running macro stops it. The count is read first because it reads 0
    // once no run exists.
    if (m_runner.isRunning(index)) {
        const int count = m_runner.sentCount(index);
        m_runner.stop(index);
        tell(QStringLiteral("Macro \"%1\" stopped after %2 sends").arg(m.name).arg(count));
        return;
    }
    QString why;
    if (!m_runner.start(index, m, &why)) {
        tell(QStringLiteral("Macro \"%1\" not sent: %2").arg(m.name, why));
        return;
    }
    // The repeating message appears only when a run is still active after start. Otherwise the
    // macro is reported as sent.
    if (m.repeat != Macro::Repeat::Once && m_runner.isRunning(index))
        tell(QStringLiteral("Macro \"%1\" repeating every %2 ms (Ctrl+%3 or Stop ends it)")
                 .arg(m.name)
                 .arg(m.intervalMs)
                 .arg(index + 1));
    else
        tell(QStringLiteral("Macro \"%1\" sent").arg(m.name), 3000);
}

MacroPanel *Macros::panel()
{
    if (!m_panel) {
        // Its own window beside the terminal, not a child that closes with
        // a dialog: parented to the terminal only so that it goes with it.
        m_panel = new MacroPanel(m_window);
        m_panel->setMacros(m_set);
        // The shortcuts work while the panel has the focus too.
        m_panel->addActions(m_shortcuts);
        connect(m_panel, &MacroPanel::changed, this, &Macros::onPanelChanged);
        connect(m_panel, &MacroPanel::sendRequested, this, [this](int row) {
            // A click on Send always sends: it restarts a repeat rather
            // than stopping it (Stop is beside it).
            m_runner.stop(row);
            trigger(row);
        });
        connect(m_panel, &MacroPanel::stopRequested, this, [this](int row) {
            // Stop on a row with no run does nothing; calling trigger there would send the macro.
            if (m_runner.isRunning(row))
                trigger(row);
        });
        // A panel made while runs are active is brought up to date with each of them.
        for (int key : m_runner.running())
            showRun(key);
        BesideWindow::place(m_panel, m_window);
    }
    return m_panel;
}

void Macros::showPanel()
{
    MacroPanel *p = panel();
    p->show();
    p->raise();
    p->activateWindow();
}

void Macros::keep(const QByteArray &bytes)
{
    showPanel();
    // showPanel has made the panel, so m_panel is set here.
    m_panel->editNew(Macro::holding(bytes));
}

void Macros::onPanelChanged(const MacroSet &before)
{
    // before is the set as it was before the edit. If macro 2 is removed, key 2 now holds a
    // different macro or none, and its run is stopped.
    m_set = m_panel->macros();
    // A repeat goes on only while its place holds the macro it started with.
    for (int key : m_runner.running()) {
        if (key < m_set.macros.size() && key < before.macros.size() && m_set.macros[key] == before.macros[key])
            continue;
        const int count = m_runner.sentCount(key);
        m_runner.stop(key);
        // value(key) gives a default, nameless Macro when the key lies past the old list's end.
        tell(QStringLiteral("Macro \"%1\" stopped after %2 sends: it was changed")
                 .arg(before.macros.value(key).name)
                 .arg(count));
    }
}

void Macros::showRun(int key)
{
    // The runner reports 0 for a key with no run, so a stopped run shows zero counts.
    if (m_panel)
        m_panel->showRun(key, m_runner.isRunning(key), m_runner.sentCount(key), m_runner.skippedCount(key));
}
