/*
 * Ties a PortsMonitor to the window's session record and opens it with the choice a
 * PortsMonitorDialog makes. start checks the record, then names and vets the ports, gives the
 * record their names and only then opens them. In that order nothing opens on a refused choice and
 * nothing reaches the record before it knows its ports. createAction builds the menu entry that
 * runs the dialog, each Monitor try making a new window through startNew, and shows the window
 * that opened beside the terminal.
 */
#include "portsmonitorwindow.h"

#include "portsmonitordialog.h"
#include "sessionrecord.h"

#include <QAction>

PortsMonitorWindow::PortsMonitorWindow(QWidget *parent, const QString &spoolDirectory)
    : TapWindow(parent, spoolDirectory,
                {QStringLiteral("frmMonitorPorts"), QStringLiteral("Monitor Ports"),
                 QStringLiteral("Saves every port as pcapng, each on an interface named after it"),
                 QStringLiteral("Closes every port; the timeline stays"), QStringLiteral("Save the monitored ports"),
                 true})
{
    // The window's record is the monitor's observer, so it is told everything the ports hear.
    attach(std::make_unique<PortsMonitor>(record()));
}

bool PortsMonitorWindow::start(const TappedPorts &ports, const QString &mode, QString *error)
{
    if (!recordUsable(error, QStringLiteral("the ports")))
        return false;
    // Refused on the named ports, so a blank name counts as its default: a blank first name and a
    // second typed "Port 1" are the same name twice.
    const TappedPorts named = PortsMonitor::named(ports);
    if (const QString why = PortsMonitor::refusal(named); !why.isEmpty()) {
        *error = why;
        return false;
    }
    // The record names its ports before the first event comes.
    if (!record()->setPorts(named)) {
        *error = QStringLiteral("Cannot keep a record of the ports: %1").arg(record()->spoolPath());
        return false;
    }
    if (!monitor()->open(named, mode, error))
        return false;
    QStringList shown;
    for (const TappedPort &p : named)
        shown << p.name;
    // The title lists the names in port order, e.g. "Monitor PLC, meter, Port 3".
    opened(mode, QStringLiteral("Monitor %1").arg(shown.join(QStringLiteral(", "))));
    return true;
}

QString PortsMonitorWindow::endLabel(int end) const
{
    // value() gives an empty name for an end past the ports.
    return QStringLiteral("%1 %2").arg(monitor()->ports().value(end).name, monitor()->deviceOf(end));
}

QAction *PortsMonitorWindow::createAction(std::function<QString()> currentMode, QWidget *terminal, QSettings *settings)
{
    auto *action = new QAction(QStringLiteral("Mo&nitor Ports..."), terminal);
    action->setObjectName(QStringLiteral("mnuMonitorPorts"));
    QObject::connect(action, &QAction::triggered, terminal, [currentMode, terminal, settings] {
        // Set by the opener while exec() runs, so the capture by reference holds; it stays null
        // unless a try opened.
        PortsMonitorWindow *opened = nullptr;
        PortsMonitorDialog dialog(
            currentMode(),
            [&](const TappedPorts &ports, const QString &mode, QString *error) {
                opened = startNew<PortsMonitorWindow>(terminal, settings, error, ports, mode);
                return opened != nullptr;
            },
            terminal, settings);
        if (dialog.exec() != QDialog::Accepted || !opened)
            return;
        // Shown only after the dialog has closed on success.
        showBeside(opened, terminal);
    });
    return action;
}
