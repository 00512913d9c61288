#pragma once

#include "scriptrun.h"
#include "windowpart.h"

#include <QObject>
#include <QPointer>

class PortLink;
class QAction;
class ScriptPanel;

// Scripts in the terminal window: "Run Script..." picks a file and runs it
// in the script panel, the run hears the port link, and a run still going
// stops when the window closes. The folder last picked from is remembered.
class Scripts
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // `window` is the terminal: the panel opens beside it.
    Scripts(PortLink *link, QWidget *window);
    ~Scripts() override;

    QList<QAction *> sessionActions() const override;
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;
    void stop() override;

    // Runs the file in the panel, showing the panel.
    void run(const QString &path);
    ScriptRun *scriptRun() { return &m_run; }
    // The panel, made on first use.
    ScriptPanel *panel();

private:
    void chooseAndRun();
    // The file picked, or empty.
    QString choose();
    void onFinished(ScriptRun::Outcome outcome, const QString &message);

    QWidget *m_window = nullptr;
    ScriptRun m_run;
    QAction *m_open = nullptr;
    QPointer<ScriptPanel> m_panel;
    QString m_folder;
};
