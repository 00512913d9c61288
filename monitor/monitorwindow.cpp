/*
 * Window for one monitored link. It attaches a LineMonitor that records into the session record,
 * and it labels the timeline's received and sent sides "B to A" and "A to B". start opens both
 * ports and titles the window after them. createAction gives the menu entry: its dialog creates a
 * window through startNew for each choice it tries, and the window that opened is shown beside the
 * terminal.
 */
#include "monitorwindow.h"

#include "monitordialog.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QAction>
#include <QCheckBox>

MonitorWindow::MonitorWindow(QWidget *parent, const QString &spoolDirectory)
    : TapWindow(parent, spoolDirectory,
                {QStringLiteral("frmMonitorTwoPorts"), QStringLiteral("Monitor Two Ports"),
                 QStringLiteral("Saves both directions as pcapng: A to B as sent, B to A as received"),
                 QStringLiteral("Closes both ports; the timeline stays"), QStringLiteral("Save the monitored link")})
{
    attach(std::make_unique<LineMonitor>(record()));
    // B to A is passed first and labels the received side, and A to B the sent side, as with
    // showReceived and showSent below. This matches A's bytes being counted as sent.
    timeline()->model()->setDirectionNames(LineMonitor::directionName(LineMonitor::B),
                                           LineMonitor::directionName(LineMonitor::A));
    timeline()->showReceived->setText(LineMonitor::directionName(LineMonitor::B));
    timeline()->showSent->setText(LineMonitor::directionName(LineMonitor::A));
}

bool MonitorWindow::start(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error)
{
    // The record is checked before any port is opened.
    if (!recordUsable(error, QStringLiteral("the link")) || !monitor()->open(deviceA, deviceB, mode, error))
        return false;
    opened(
        mode,
        QStringLiteral("Monitor %1 and %2").arg(monitor()->device(LineMonitor::A), monitor()->device(LineMonitor::B)));
    return true;
}

QString MonitorWindow::endLabel(int end) const
{
    const auto e = LineMonitor::End(end);
    return QStringLiteral("%1 %2").arg(LineMonitor::directionName(e), monitor()->device(e));
}

QAction *MonitorWindow::createAction(std::function<QString()> currentMode, QWidget *terminal, QSettings *settings)
{
    auto *action = new QAction(QStringLiteral("&Monitor Two Ports..."), terminal);
    action->setObjectName(QStringLiteral("mnuMonitorTwoPorts"));
    QObject::connect(action, &QAction::triggered, terminal, [currentMode, terminal, settings] {
        // The opener captures opened by reference and sets it on each try, so after the dialog it
        // holds the window from the last try.
        MonitorWindow *opened = nullptr;
        MonitorDialog dialog(
            currentMode(),
            [&](const QString &a, const QString &b, const QString &mode, QString *error) {
                opened = startNew<MonitorWindow>(terminal, settings, error, a, b, mode);
                return opened != nullptr;
            },
            terminal, settings);
        // A cancelled dialog, or one accepted with no window started, shows nothing.
        if (dialog.exec() != QDialog::Accepted || !opened)
            return;
        showBeside(opened, terminal);
    });
    return action;
}
