/*
 * Puts a monitor in a window of its own: a status bar with the counts, Save and Stop, above a
 * timeline of the session record. The derived window attaches its monitor; its start calls
 * recordUsable before opening and opened after, which points the timeline at the record. Byte
 * counts refresh through a 200 ms single-shot timer, while losses and returns show at once. Save
 * writes the committed record as pcapng and notes the bytes heard, so closing asks to save only
 * when more has come since. The window is deleted on close, and its record with it.
 */
#include "tapwindow.h"

#include "besidewindow.h"
#include "lastfolder.h"
#include "replacingfile.h"
#include "sessionrecord.h"
#include "tapmonitor.h"
#include "timelinewindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TapWindow::TapWindow(QWidget *parent, const QString &spoolDirectory, const Texts &texts)
    : QWidget(parent, Qt::Window)
    , m_texts(texts)
    , m_record(std::make_unique<SessionRecord>(spoolDirectory))
{
    setObjectName(texts.objectName);
    setWindowTitle(texts.title);
    // The record goes with the window, hence closeEvent's question.
    setAttribute(Qt::WA_DeleteOnClose);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("monitorStatus"));
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLabel->setWordWrap(texts.wrapStatus);
    saveButton = new QPushButton(QStringLiteral("&Save..."), this);
    saveButton->setObjectName(QStringLiteral("monitorSave"));
    saveButton->setToolTip(texts.saveTip);
    stopButton = new QPushButton(QStringLiteral("S&top"), this);
    stopButton->setObjectName(QStringLiteral("monitorStop"));
    stopButton->setToolTip(texts.stopTip);

    m_timeline = new TimelineWindow(this);
    m_timeline->setWindowFlags(Qt::Widget);

    auto *bar = new QHBoxLayout;
    bar->addWidget(statusLabel, 1);
    bar->addWidget(saveButton);
    bar->addWidget(stopButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_timeline, 1);
    // As wide as the timeline needs, and taller by room for the bar: 60 when the status wraps, 40
    // otherwise.
    resize(std::max(m_timeline->width(), m_timeline->minimumSizeHint().width()),
           m_timeline->height() + (texts.wrapStatus ? 60 : 40));

    // Saved as the timeline cuts it.
    connect(m_timeline, &TimelineWindow::packetGapChanged, this,
            [this](qint64 gapNs) { m_gap = PacketGap::fromTimeline(gapNs); });
    connect(saveButton, &QPushButton::clicked, this, &TapWindow::saveToFile);
    connect(stopButton, &QPushButton::clicked, this, &TapWindow::stop);
    // The counts follow the bytes a few times a second, not at every read.
    m_statusPace.setSingleShot(true);
    // Started only when idle, so a burst of reads starts it once and the status shows 200 ms
    // later, at most five times a second.
    m_statusPace.setInterval(200);
    connect(&m_statusPace, &QTimer::timeout, this, &TapWindow::showStatus);
}

TapWindow::~TapWindow()
{
    // The timeline lets go of the record (a search may be reading it)
    // before the ports and the record go.
    m_timeline->setSource(nullptr);
    // m_monitor is null if nothing was ever attached.
    if (m_monitor)
        m_monitor->close();
}

void TapWindow::attach(std::unique_ptr<TapMonitor> monitor)
{
    m_monitor = std::move(monitor);
    // Any end's bytes start the pace timer unless it is already running.
    connect(m_monitor.get(), &TapMonitor::endReceived, this, [this] {
        if (!m_statusPace.isActive())
            m_statusPace.start();
    });
    connect(m_monitor.get(), &TapMonitor::endLost, this, [this](int, const QString &reason) {
        // The tooltip holds the last reason given; a return of any end clears it.
        m_lostText = reason;
        showStatus();
    });
    connect(m_monitor.get(), &TapMonitor::endReconnected, this, [this] {
        m_lostText.clear();
        showStatus();
    });
}

bool TapWindow::recordUsable(QString *error, const QString &what) const
{
    if (m_record->isValid())
        return true;
    *error = QStringLiteral("Cannot keep a record of %1: %2").arg(what, m_record->errorString());
    return false;
}

void TapWindow::opened(const QString &mode, const QString &title)
{
    m_mode = mode;
    m_lostText.clear();
    // The timeline reads the record only from here, once the ports are open.
    m_timeline->setSource(m_record.get());
    stopButton->setEnabled(true);
    setWindowTitle(title);
    showStatus();
}

void TapWindow::stop()
{
    // Only the monitor closes: the window, the record and the timeline stay, so what was heard can
    // still be saved.
    m_monitor->close();
    stopButton->setEnabled(false);
    showStatus();
}

qint64 TapWindow::heard() const
{
    qint64 bytes = 0;
    for (int k = 0; k < m_monitor->endCount(); ++k)
        bytes += m_monitor->bytesOf(k);
    return bytes;
}

void TapWindow::showStatus()
{
    QStringList parts;
    for (int k = 0; k < m_monitor->endCount(); ++k) {
        // Each end reads as its label, its byte count and, only while the monitor is open and that
        // end is not connected, " (lost)".
        parts << QStringLiteral("%1: %2 bytes%3")
                     .arg(endLabel(k))
                     .arg(m_monitor->bytesOf(k))
                     .arg(!m_monitor->isOpen() || m_monitor->isEndConnected(k) ? QString() : QStringLiteral(" (lost)"));
    }
    // Ends are parted by three spaces, then comes the mode, then "stopped" once the monitor is
    // closed.
    QString text = parts.join(QStringLiteral("   ")) + QStringLiteral("   %1").arg(m_mode);
    if (!m_monitor->isOpen())
        text += QStringLiteral("   stopped");
    statusLabel->setText(text);
    statusLabel->setToolTip(m_lostText);
}

bool TapWindow::save(const QString &path, QString *error)
{
    // Taken before writing; m_savedBytes gets it only on success, so a later close asks only if
    // more has come.
    const qint64 bytes = heard();
    // Flushed before the writer reads the record up to committedCount.
    m_record->flush();
    ReplacingFile file(path);
    QString why;
    if (!file.open(&why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    SessionWriter writer(*m_record, file.device(),
                         captureOptions(SessionFormat::Pcapng, RecordEvent::Received, m_mode, m_gap));
    // commit runs only after begin, write and finish have all succeeded; a writer's error is
    // reported in place of the file's.
    const bool ok = writer.begin() && writer.write(m_record->committedCount()) && writer.finish();
    if (!ok)
        why = writer.errorString();
    if (!ok || !file.commit(&why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    m_savedBytes = bytes;
    return true;
}

bool TapWindow::saveToFile()
{
    const QString name = QFileDialog::getSaveFileName(this, m_texts.saveDialog, LastFolder::Get(m_settings),
                                                      QStringLiteral("pcapng (*.pcapng)"));
    // Empty when the file dialog is cancelled: nothing is saved and false is returned.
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

void TapWindow::closeEvent(QCloseEvent *event)
{
    // The record goes with the window: bytes heard since the last save are
    // not thrown away without asking.
    if (heard() > m_savedBytes) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, m_texts.title, QStringLiteral("Save what was heard on the link before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer != QMessageBox::Discard && !(answer == QMessageBox::Save && saveToFile())) {
            event->ignore();
            return;
        }
    }
    // Closed before the window and its record go.
    m_monitor->close();
    event->accept();
}

void TapWindow::showBeside(TapWindow *window, QWidget *terminal)
{
    // Placed before show, so the window first appears beside the terminal.
    BesideWindow::place(window, terminal);
    window->show();
    window->raise();
    window->activateWindow();
}
