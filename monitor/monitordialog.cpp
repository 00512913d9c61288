/*
 * Dialog that chooses the two tap ports, which are shown as A and B, and the shared mode. The last
 * ports tried are restored from the settings under Monitor/PortA and Monitor/PortB. On accept they
 * are passed with the trimmed mode to the opener given by the caller.
 */
#include "monitordialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSettings>

namespace {

const QString kPortAKey = QStringLiteral("Monitor/PortA");
const QString kPortBKey = QStringLiteral("Monitor/PortB");

} // namespace

MonitorDialog::MonitorDialog(const QString &mode, Opener opener, QWidget *parent, QSettings *settings)
    : TapDialog(QStringLiteral("frmMonitor"), QStringLiteral("Monitor Two Ports"), parent, settings)
    , m_opener(std::move(opener))
{
    endA = portChooser(this);
    endA->setObjectName(QStringLiteral("endA"));
    endB = portChooser(this);
    endB->setObjectName(QStringLiteral("endB"));
    // Without settings, both choosers start with no port chosen.
    if (m_settings) {
        endA->setCurrentText(m_settings->value(kPortAKey).toString());
        endB->setCurrentText(m_settings->value(kPortBKey).toString());
    }
    makeModeEdit(mode, QStringLiteral("Rate, parity, data bits, stop bits, the same for both ports (9600,N,8,1)"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Port &A (A to B):"), endA);
    form->addRow(QStringLiteral("Port &B (B to A):"), endB);
    form->addRow(QStringLiteral("M&ode:"), modeEdit);
    setChoices(QStringLiteral("Two ports tap the two data lines of one link: A hears what goes from A to B, B what "
                              "goes from B to A. Nothing is sent on either."),
               form);
}

void MonitorDialog::accept()
{
    // The choice is stored before the ports are tried, so ports that fail to open are still
    // offered the next time.
    if (m_settings) {
        m_settings->setValue(kPortAKey, endA->currentText());
        m_settings->setValue(kPortBKey, endB->currentText());
    }
    // The port texts go to the opener as shown in the choosers; only the mode is trimmed here.
    acceptIfOpened([this](QString *error) {
        return m_opener(endA->currentText(), endB->currentText(), modeEdit->text().trimmed(), error);
    });
}
