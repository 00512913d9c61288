#pragma once

#include "linemonitor.h"
#include "tapwindow.h"

#include <functional>

class QAction;
class QSettings;

// One monitored link in a window of its own: the two ports' bytes on one
// timeline ("A to B", "B to A"), how much each end has heard, Save to keep
// it as pcapng (A to B as sent, B to A as received), and Stop.
class MonitorWindow : public TapWindow
{
    Q_OBJECT

public:
    // `spoolDirectory` empty: the session record's default folder.
    explicit MonitorWindow(QWidget *parent = nullptr, const QString &spoolDirectory = QString());

    // The session menu's "Monitor Two Ports...": a dialog chooses the ports,
    // in the mode `currentMode` gives by default, and each link opens in a
    // new window beside `terminal`. The dialog keeps the ports last tried in
    // `settings` (may be null).
    static QAction *createAction(std::function<QString()> currentMode, QWidget *terminal,
                                 QSettings *settings = nullptr);

    // Opens the two ports; false with the reason in *error.
    bool start(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error);

    LineMonitor *monitor() const { return static_cast<LineMonitor *>(tapMonitor()); }

protected:
    QString endLabel(int end) const override;
};
