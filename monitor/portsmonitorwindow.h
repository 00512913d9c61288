#pragma once

#include "portsmonitor.h"
#include "tapwindow.h"

#include <functional>

class QAction;
class QSettings;

// Several tapped ports in a window of their own: every port's bytes and line
// changes on one timeline under the port's name, how much each has heard and
// whether it is lost, Save to keep them as pcapng (an interface per port),
// and Stop.
class PortsMonitorWindow : public TapWindow
{
    Q_OBJECT

public:
    // `spoolDirectory` empty: the session record's default folder.
    explicit PortsMonitorWindow(QWidget *parent = nullptr, const QString &spoolDirectory = QString());

    // The session menu's "Monitor Ports...": a dialog chooses the ports, in
    // the mode `currentMode` gives by default, and they open in a new window
    // beside `terminal`. The dialog keeps the choice in `settings` (may be
    // null).
    static QAction *createAction(std::function<QString()> currentMode, QWidget *terminal,
                                 QSettings *settings = nullptr);

    // Opens the ports (names blank: "Port 1"...); false with the reason.
    bool start(const TappedPorts &ports, const QString &mode, QString *error);

    PortsMonitor *monitor() const { return static_cast<PortsMonitor *>(tapMonitor()); }

protected:
    QString endLabel(int end) const override;
};
