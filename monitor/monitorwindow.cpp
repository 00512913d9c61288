#include "monitorwindow.h"

#include "besidewindow.h"
#include "lastfolder.h"
#include "monitordialog.h"
#include "replacingfile.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

MonitorWindow::MonitorWindow(QWidget *parent, const QString &spoolDirectory)
    : QWidget(parent, Qt::Window)
    , m_record(std::make_unique<SessionRecord>(spoolDirectory))
    , m_monitor(std::make_unique<LineMonitor>(m_record.get()))
{
    setObjectName(QStringLiteral("frmMonitorTwoPorts"));
    setWindowTitle(QStringLiteral("Monitor Two Ports"));
    setAttribute(Qt::WA_DeleteOnClose);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("monitorStatus"));
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    saveButton = new QPushButton(QStringLiteral("&Save..."), this);
    saveButton->setObjectName(QStringLiteral("monitorSave"));
    saveButton->setToolTip(QStringLiteral("Saves both directions as pcapng: A to B as sent, B to A as received"));
    stopButton = new QPushButton(QStringLiteral("S&top"), this);
    stopButton->setObjectName(QStringLiteral("monitorStop"));
    stopButton->setToolTip(QStringLiteral("Closes both ports; the timeline stays"));

    m_timeline = new TimelineWindow(this);
    m_timeline->setWindowFlags(Qt::Widget);
    m_timeline->model()->setDirectionNames(LineMonitor::directionName(LineMonitor::B),
                                           LineMonitor::directionName(LineMonitor::A));
    m_timeline->showReceived->setText(LineMonitor::directionName(LineMonitor::B));
    m_timeline->showSent->setText(LineMonitor::directionName(LineMonitor::A));

    auto *bar = new QHBoxLayout;
    bar->addWidget(statusLabel, 1);
    bar->addWidget(saveButton);
    bar->addWidget(stopButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_timeline, 1);
    resize(std::max(m_timeline->width(), m_timeline->minimumSizeHint().width()), m_timeline->height() + 40);

    // Saved as the timeline cuts it.
    connect(m_timeline, &TimelineWindow::packetGapChanged, this,
            [this](qint64 gapNs) { m_gap = PacketGap::fromTimeline(gapNs); });
    connect(saveButton, &QPushButton::clicked, this, &MonitorWindow::saveToFile);
    connect(stopButton, &QPushButton::clicked, this, &MonitorWindow::stop);
    // The counts follow the bytes a few times a second, not at every read.
    m_statusPace.setSingleShot(true);
    m_statusPace.setInterval(200);
    connect(&m_statusPace, &QTimer::timeout, this, &MonitorWindow::showStatus);
    connect(m_monitor.get(), &LineMonitor::received, this, [this] {
        if (!m_statusPace.isActive())
            m_statusPace.start();
    });
    connect(m_monitor.get(), &LineMonitor::lost, this, [this](LineMonitor::End, const QString &reason) {
        m_lostText = reason;
        showStatus();
    });
    connect(m_monitor.get(), &LineMonitor::reconnected, this, [this] {
        m_lostText.clear();
        showStatus();
    });
}

MonitorWindow::~MonitorWindow()
{
    // The timeline lets go of the record (a search may be reading it)
    // before the ports and the record go.
    m_timeline->setSource(nullptr);
    m_monitor->close();
}

bool MonitorWindow::start(const QString &deviceA, const QString &deviceB, const QString &mode, QString *error)
{
    if (!m_record->isValid()) {
        *error = QStringLiteral("Cannot keep a record of the link: %1").arg(m_record->errorString());
        return false;
    }
    if (!m_monitor->open(deviceA, deviceB, mode, error))
        return false;
    m_mode = mode;
    m_lostText.clear();
    m_timeline->setSource(m_record.get());
    stopButton->setEnabled(true);
    setWindowTitle(
        QStringLiteral("Monitor %1 and %2").arg(m_monitor->device(LineMonitor::A), m_monitor->device(LineMonitor::B)));
    showStatus();
    return true;
}

void MonitorWindow::stop()
{
    m_monitor->close();
    stopButton->setEnabled(false);
    showStatus();
}

void MonitorWindow::showStatus()
{
    QStringList parts;
    for (const LineMonitor::End end : {LineMonitor::A, LineMonitor::B}) {
        parts << QStringLiteral("%1 %2: %3 bytes%4")
                     .arg(LineMonitor::directionName(end), m_monitor->device(end))
                     .arg(m_monitor->byteCount(end))
                     .arg(!m_monitor->isOpen()          ? QString()
                          : m_monitor->isConnected(end) ? QString()
                                                        : QStringLiteral(" (lost)"));
    }
    QString text = parts.join(QStringLiteral("   ")) + QStringLiteral("   %1").arg(m_mode);
    if (!m_monitor->isOpen())
        text += QStringLiteral("   stopped");
    statusLabel->setText(text);
    statusLabel->setToolTip(m_lostText);
}

bool MonitorWindow::save(const QString &path, QString *error)
{
    const qint64 heard = m_monitor->byteCount(LineMonitor::A) + m_monitor->byteCount(LineMonitor::B);
    if (!saveRecord(*m_record, m_mode, m_gap, path, error))
        return false;
    m_savedBytes = heard;
    return true;
}

bool MonitorWindow::saveRecord(SessionRecord &record, const QString &mode, const PacketGap &gap, const QString &path,
                               QString *error)
{
    record.flush();
    ReplacingFile file(path);
    QString why;
    if (!file.open(&why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    SessionWriter writer(record, file.device(),
                         captureOptions(SessionFormat::Pcapng, RecordEvent::Received, mode, gap));
    bool ok = writer.begin() && writer.write(record.committedCount()) && writer.finish();
    if (!ok)
        why = writer.errorString();
    if (!ok || !file.commit(&why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

bool MonitorWindow::saveToFile()
{
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save the monitored link"),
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

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    // The record goes with the window: bytes heard since the last save are
    // not thrown away without asking.
    const qint64 heard = m_monitor->byteCount(LineMonitor::A) + m_monitor->byteCount(LineMonitor::B);
    if (!mayClose(this, QStringLiteral("Monitor Two Ports"), heard > m_savedBytes, [this] { return saveToFile(); })) {
        event->ignore();
        return;
    }
    m_monitor->close();
    event->accept();
}

bool MonitorWindow::mayClose(QWidget *window, const QString &title, bool unsaved, const std::function<bool()> &save)
{
    if (!unsaved)
        return true;
    const QMessageBox::StandardButton answer
        = QMessageBox::question(window, title, QStringLiteral("Save what was heard on the link before closing?"),
                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    return answer == QMessageBox::Discard || (answer == QMessageBox::Save && save());
}

QAction *MonitorWindow::createAction(std::function<QString()> currentMode, QWidget *terminal, QSettings *settings)
{
    auto *action = new QAction(QStringLiteral("&Monitor Two Ports..."), terminal);
    action->setObjectName(QStringLiteral("mnuMonitorTwoPorts"));
    QObject::connect(action, &QAction::triggered, terminal, [currentMode, terminal, settings] {
        MonitorWindow *opened = nullptr;
        MonitorDialog dialog(
            currentMode(),
            [&](const QString &a, const QString &b, const QString &mode, QString *error) {
                auto *window = new MonitorWindow(terminal);
                window->m_settings = settings;
                if (!window->start(a, b, mode, error)) {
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
