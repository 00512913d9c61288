/*
 * Builds a grid of eight name and device rows and shows as many as the Ports spin box asks for. On
 * Monitor it saves the rows shown and hands them, with the trimmed mode, to the opener. The
 * settings fill the rows and the count when the dialog is made, and are written back on each try
 * before the opener runs, so a choice that fails to open is still offered the next time. The
 * opener's result decides, through acceptIfOpened, whether the dialog closes.
 */
#include "portsmonitordialog.h"

#include "portsmonitor.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

namespace {

// A settings key under MonitorPorts: with k from 1 the number follows the word, so key("Name", 3)
// is "MonitorPorts/Name3"; k 0 leaves it off, as in "MonitorPorts/Count".
QString key(const char *what, int k = 0)
{
    return k > 0 ? QStringLiteral("MonitorPorts/%1%2").arg(QLatin1String(what)).arg(k)
                 : QStringLiteral("MonitorPorts/%1").arg(QLatin1String(what));
}

} // namespace

PortsMonitorDialog::PortsMonitorDialog(const QString &mode, Opener opener, QWidget *parent, QSettings *settings)
    : TapDialog(QStringLiteral("frmMonitorPorts"), QStringLiteral("Monitor Ports"), parent, settings)
    , m_opener(std::move(opener))
{
    portCount = new QSpinBox(this);
    portCount->setObjectName(QStringLiteral("portCount"));
    portCount->setRange(PortsMonitor::MinPorts, PortsMonitor::MaxPorts);
    auto *grid = new QGridLayout;
    auto *countLabel = new QLabel(QStringLiteral("&Ports:"), this);
    countLabel->setBuddy(portCount);
    grid->addWidget(countLabel, 0, 0);
    grid->addWidget(portCount, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Name"), this), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Device"), this), 1, 2);
    // All MaxPorts rows are made up front, whatever the count, so changing the count only shows or
    // hides them and what was typed in a hidden row stays.
    for (int k = 1; k <= PortsMonitor::MaxPorts; ++k) {
        auto *label = new QLabel(QStringLiteral("%1:").arg(k), this);
        auto *name = new QLineEdit(this);
        name->setObjectName(QStringLiteral("portName%1").arg(k));
        name->setPlaceholderText(PortsMonitor::defaultName(k));
        auto *device = portChooser(this);
        device->setObjectName(QStringLiteral("portDevice%1").arg(k));
        // Every row takes its saved name and device; rows past the saved count keep theirs too, as
        // accept writes only the rows shown.
        if (m_settings) {
            name->setText(m_settings->value(key("Name", k)).toString());
            device->setCurrentText(m_settings->value(key("Device", k)).toString());
        }
        // Row 0 holds the count and row 1 the headings, so port k sits on row k + 1 and the mode
        // on row MaxPorts + 2, below the last.
        grid->addWidget(label, k + 1, 0);
        grid->addWidget(name, k + 1, 1);
        grid->addWidget(device, k + 1, 2);
        m_labels << label;
        names << name;
        devices << device;
    }
    makeModeEdit(mode, QStringLiteral("Rate, parity, data bits, stop bits, the same for every port (9600,N,8,1)"));
    auto *modeLabel = new QLabel(QStringLiteral("M&ode:"), this);
    modeLabel->setBuddy(modeEdit);
    grid->addWidget(modeLabel, PortsMonitor::MaxPorts + 2, 0);
    grid->addWidget(modeEdit, PortsMonitor::MaxPorts + 2, 1, 1, 2);
    setChoices(QStringLiteral("Each port taps a line of its own (a bus, one data line of a link, a device's "
                              "output) and shows under its name. Nothing is sent on any."),
               grid);
    // Connected before the saved count is set, so a change shows its rows.
    connect(portCount, &QSpinBox::valueChanged, this, &PortsMonitorDialog::showRows);
    // Three ports when nothing is saved; a saved count outside 2 to 8 is clamped by the range.
    portCount->setValue(m_settings ? m_settings->value(key("Count"), 3).toInt() : 3);
    // Still called, since setValue emits nothing when the count equals the value the range left,
    // 2.
    showRows(portCount->value());
}

void PortsMonitorDialog::showRows(int count)
{
    // Rows from index count on are hidden, not removed; adjustSize then fits the dialog to the
    // rows left.
    for (int k = 0; k < PortsMonitor::MaxPorts; ++k) {
        m_labels[k]->setVisible(k < count);
        names[k]->setVisible(k < count);
        devices[k]->setVisible(k < count);
    }
    adjustSize();
}

TappedPorts PortsMonitorDialog::chosen() const
{
    TappedPorts ports;
    // Only the first portCount rows are taken, as typed: trimming and default names are left to
    // PortsMonitor::named.
    for (int k = 0; k < portCount->value(); ++k)
        ports.append({names[k]->text(), devices[k]->currentText()});
    return ports;
}

void PortsMonitorDialog::accept()
{
    const TappedPorts ports = chosen();
    if (m_settings) {
        m_settings->setValue(key("Count"), portCount->value());
        for (qsizetype k = 0; k < ports.size(); ++k) {
            m_settings->setValue(key("Name", int(k + 1)), ports[k].name);
            m_settings->setValue(key("Device", int(k + 1)), ports[k].device);
        }
    }
    // ports is captured by reference, which holds because acceptIfOpened runs the opener before
    // accept returns.
    acceptIfOpened([this, &ports](QString *error) { return m_opener(ports, modeEdit->text().trimmed(), error); });
}
