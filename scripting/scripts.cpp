/*
 * Ties a ScriptRun to the terminal window. A menu action picks a file and runs it, and the panel
 * is made on first use. The run's log lines and its outcome go to the panel and to tell(). The
 * folder of the last picked file is kept in settings under Scripts/Folder, and the file dialog
 * opens there.
 */
#include "scripts.h"

#include "besidewindow.h"
#include "scriptpanel.h"
#include "settingsstore.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
const QString Section = QStringLiteral("Scripts");
const QString FolderKey = QStringLiteral("Folder");
} // namespace

// m_run is a member, so the run lives exactly as long as this object, whose parent is the window.
Scripts::Scripts(PortLink *link, QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_run(link)
{
    m_open = new QAction(QStringLiteral("R&un Script..."), this);
    m_open->setObjectName(QStringLiteral("mnuRunScript"));
    connect(m_open, &QAction::triggered, this, &Scripts::chooseAndRun);
    // panel() makes the panel when there is none, so a log line always has a panel to go to.
    connect(&m_run, &ScriptRun::logLine, this, [this](const QString &text) { panel()->appendLog(text); });
    connect(&m_run, &ScriptRun::finished, this, &Scripts::onFinished);
}

Scripts::~Scripts()
{
    // m_panel is a QPointer, so a panel deleted elsewhere leaves null here and the delete does
    // nothing.
    delete m_panel;
}

QList<QAction *> Scripts::sessionActions() const
{
    return {m_open};
}

void Scripts::loadSettings(SettingsStore &store)
{
    m_folder = store.GetSetting(Section, FolderKey, QString());
}

void Scripts::saveSettings(SettingsStore &store) const
{
    // An empty folder is not saved, which leaves any stored value as it was.
    if (!m_folder.isEmpty())
        store.SaveSetting(Section, FolderKey, m_folder);
}

void Scripts::stop()
{
    m_run.stop();
}

ScriptPanel *Scripts::panel()
{
    if (!m_panel) {
        m_panel = new ScriptPanel(m_window);
        BesideWindow::place(m_panel, m_window);
        connect(m_panel, &ScriptPanel::runClicked, this, [this] { run(m_panel->file()); });
        // Stop goes straight to the run, without passing through this object.
        connect(m_panel, &ScriptPanel::stopClicked, &m_run, &ScriptRun::stop);
        connect(m_panel, &ScriptPanel::browseClicked, this, [this] {
            const QString path = choose();
            if (!path.isEmpty())
                m_panel->setFile(path);
        });
    }
    return m_panel;
}

QString Scripts::choose()
{
    // With no remembered folder the dialog opens in the home folder.
    const QString start = m_folder.isEmpty() ? QDir::homePath() : m_folder;
    const QString path = QFileDialog::getOpenFileName(m_window, QStringLiteral("Run Script"), start,
                                                      QStringLiteral("JavaScript (*.js);;All files (*)"));
    if (!path.isEmpty())
        m_folder = QFileInfo(path).absolutePath();
    return path;
}

void Scripts::chooseAndRun()
{
    // While a run goes, the menu item shows it rather than starting another.
    if (m_run.isRunning()) {
        panel()->show();
        panel()->raise();
        return;
    }
    const QString path = choose();
    if (!path.isEmpty())
        run(path);
}

void Scripts::run(const QString &path)
{
    // The panel is shown before start, so a refusal is visible in it.
    ScriptPanel *shown = panel();
    shown->setFile(path);
    shown->show();
    shown->raise();
    QString why;
    // A refused start leaves the panel's buttons as they were, and tells why both in the panel and
    // through tell().
    if (!m_run.start(path, &why)) {
        shown->showRefused(why);
        tell(QStringLiteral("Script not run: ") + why);
        return;
    }
    shown->showStarted();
}

void Scripts::onFinished(ScriptRun::Outcome outcome, const QString &message)
{
    panel()->showFinished(outcome, message);
    // Passed and Stopped messages already say "passed" or "stopped", so only Failed gets the extra
    // word.
    switch (outcome) {
    case ScriptRun::Outcome::Passed:
        tell(QStringLiteral("Script ") + message);
        break;
    case ScriptRun::Outcome::Failed:
        tell(QStringLiteral("Script failed: ") + message);
        break;
    case ScriptRun::Outcome::Stopped:
        tell(QStringLiteral("Script ") + message);
        break;
    }
}
