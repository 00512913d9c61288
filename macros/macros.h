#pragma once

#include "macrorunner.h"
#include "macroset.h"
#include "windowpart.h"

#include <QList>
#include <QObject>
#include <QPointer>

class MacroPanel;
class PortLink;
class QAction;
class QWidget;

// Macros in the terminal window: "Macros..." opens their panel, Ctrl+1 to
// Ctrl+9 send the first nine (or stop one that repeats), they are kept in
// the settings, and whatever repeats stops when the window closes.
class Macros
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    static constexpr int ShortcutCount = 9;

    // `window` is the terminal: the panel opens beside it.
    Macros(PortLink *link, QWidget *window);
    ~Macros() override;

    QList<QAction *> sessionActions() const override;
    QList<QAction *> windowActions() const override;
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;
    void stop() override;

    const MacroSet &macros() const { return m_set; }
    void setMacros(const MacroSet &set);

    // Sends the macro at `index` (from 0); when it repeats and runs, stops
    // it instead. Says in the status line why nothing went out.
    void trigger(int index);
    // Opens the panel with a new macro holding `bytes`, to be named.
    void keep(const QByteArray &bytes);
    void showPanel();

    MacroRunner *runner() { return &m_runner; }
    // The panel, made on first use.
    MacroPanel *panel();

private:
    void onPanelChanged(const MacroSet &before);
    void showRun(int key);

    QWidget *m_window = nullptr;
    MacroSet m_set;
    MacroRunner m_runner;
    QAction *m_open = nullptr;
    QList<QAction *> m_shortcuts;
    QPointer<MacroPanel> m_panel;
};
