#include "portsmonitorwindow.h"

#include "besidewindow.h"
#include "lastfolder.h"
#include "monitorwindow.h"
#include "portsmonitordialog.h"
#include "sessionrecord.h"
#include "timelinewindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

PortsMonitorWindow::PortsMonitorWindow(QWidget *parent, const QString &spoolDirectory)
    : QWidget(parent, Qt::Window)
    , m_record(std::make_unique<SessionRecord>(spoolDirectory))
    , m_monitor(std::make_unique<PortsMonitor>(m_record.get()))
{
    setObjectName(QStringLiteral("frmMonitorPorts"));
    setWindowTitle(QStringLiteral("Monitor Ports"));
    setAttribute(Qt::WA_DeleteOnClose);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("monitorStatus"));
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLabel->setWordWrap(true);
    saveButton = new QPushButton(QStringLiteral("&Save..."), this);
    saveButton->setObjectName(QStringLiteral("monitorSave"));
    saveButton->setToolTip(QStringLiteral("Saves every port as pcapng, each on an interface named after it"));
    stopButton = new QPushButton(QStringLiteral("S&top"), this);
    stopButton->setObjectName(QStringLiteral("monitorStop"));
    stopButton->setToolTip(QStringLiteral("Closes every port; the timeline stays"));

    m_timeline = new TimelineWindow(this);
    m_timeline->setWindowFlags(Qt::Widget);

    auto *bar = new QHBoxLayout;
    bar->addWidget(statusLabel, 1);
    bar->addWidget(saveButton);
    bar->addWidget(stopButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_timeline, 1);
    resize(std::max(m_timeline->width(), m_timeline->minimumSizeHint().width()), m_timeline->height() + 60);

    connect(m_timeline, &TimelineWindow::packetGapChanged, this,
            [this](qint64 gapNs) { m_gap = PacketGap::fromTimeline(gapNs); });
    connect(saveButton, &QPushButton::clicked, this, &PortsMonitorWindow::saveToFile);
    connect(stopButton, &QPushButton::clicked, this, &PortsMonitorWindow::stop);
    m_statusPace.setSingleShot(true);
    m_statusPace.setInterval(200);
    connect(&m_statusPace, &QTimer::timeout, this, &PortsMonitorWindow::showStatus);
    connect(m_monitor.get(), &TapMonitor::endReceived, this, [this] {
        if (!m_statusPace.isActive())
            m_statusPace.start();
    });
    connect(m_monitor.get(), &TapMonitor::endLost, this, [this](int, const QString &reason) {
        m_lostText = reason;
        showStatus();
    });
    connect(m_monitor.get(), &TapMonitor::endReconnected, this, [this] {
        m_lostText.clear();
        showStatus();
    });
}

PortsMonitorWindow::~PortsMonitorWindow()
{
    m_timeline->setSource(nullptr);
    m_monitor->close();
}

bool PortsMonitorWindow::start(const TappedPorts &ports, const QString &mode, QString *error)
{
    if (!m_record->isValid()) {
        *error = QStringLiteral("Cannot keep a record of the ports: %1").arg(m_record->errorString());
        return false;
    }
    const TappedPorts named = PortsMonitor::named(ports);
    if (const QString why = PortsMonitor::refusal(named); !why.isEmpty()) {
        *error = why;
        return false;
    }
    // The record names its ports before the first event comes.
    if (!m_record->setPorts(named)) {
        *error = QStringLiteral("Cannot keep a record of the ports: %1").arg(m_record->spoolPath());
        return false;
    }
    if (!m_monitor->open(named, mode, error))
        return false;
    m_mode = mode;
    m_lostText.clear();
    m_timeline->setSource(m_record.get());
    stopButton->setEnabled(true);
    QStringList shown;
    for (const TappedPort &p : named)
        shown << p.name;
    setWindowTitle(QStringLiteral("Monitor %1").arg(shown.join(QStringLiteral(", "))));
    showStatus();
    return true;
}

void PortsMonitorWindow::stop()
{
    m_monitor->close();
    stopButton->setEnabled(false);
    showStatus();
}

qint64 PortsMonitorWindow::heard() const
{
    qint64 bytes = 0;
    for (int k = 0; k < m_monitor->endCount(); ++k)
        bytes += m_monitor->bytesOf(k);
    return bytes;
}

void PortsMonitorWindow::showStatus()
{
    QStringList parts;
    for (int k = 0; k < m_monitor->endCount(); ++k) {
        parts << QStringLiteral("%1 %2: %3 bytes%4")
                     .arg(m_monitor->ports().value(k).name, m_monitor->deviceOf(k))
                     .arg(m_monitor->bytesOf(k))
                     .arg(!m_monitor->isOpen() || m_monitor->isEndConnected(k) ? QString() : QStringLiteral(" (lost)"));
    }
    QString text = parts.join(QStringLiteral("   ")) + QStringLiteral("   %1").arg(m_mode);
    if (!m_monitor->isOpen())
        text += QStringLiteral("   stopped");
    statusLabel->setText(text);
    statusLabel->setToolTip(m_lostText);
}

bool PortsMonitorWindow::save(const QString &path, QString *error)
{
    const qint64 bytes = heard();
    if (!MonitorWindow::saveRecord(*m_record, m_mode, m_gap, path, error))
        return false;
    m_savedBytes = bytes;
    return true;
}

bool PortsMonitorWindow::saveToFile()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save the monitored ports"),
                                                      LastFolder::Get(m_settings), QStringLiteral("pcapng (*.pcapng)"));
    if (name.isEmpty())
        return false;
    QString error;
    if (!save(name, &error)) {
        QMessageBox::warning(this, QStringLiteral("Save"), error);
        return false;
    }
    LastFolder::Remember(m_settings, name);
    return true;
}

void PortsMonitorWindow::closeEvent(QCloseEvent *event)
{
    if (!MonitorWindow::mayClose(this, QStringLiteral("Monitor Ports"), heard() > m_savedBytes,
                                 [this] { return saveToFile(); })) {
        event->ignore();
        return;
    }
    m_monitor->close();
    event->accept();
}

QAction *PortsMonitorWindow::createAction(std::function<QString()> currentMode, QWidget *terminal, QSettings *settings)
{
    auto *action = new QAction(QStringLiteral("Mo&nitor Ports..."), terminal);
    action->setObjectName(QStringLiteral("mnuMonitorPorts"));
    QObject::connect(action, &QAction::triggered, terminal, [currentMode, terminal, settings] {
        PortsMonitorWindow *opened = nullptr;
        PortsMonitorDialog dialog(
            currentMode(),
            [&](const TappedPorts &ports, const QString &mode, QString *error) {
                auto *window = new PortsMonitorWindow(terminal);
                window->m_settings = settings;
                if (!window->start(ports, mode, error)) {
                    delete window;
                    return false;
                }
                opened = window;
                return true;
            },
            terminal, settings);
        if (dialog.exec() != QDialog::Accepted || !opened)
            return;
        BesideWindow::place(opened, terminal);
        opened->show();
        opened->raise();
        opened->activateWindow();
    });
    return action;
}
