#include "monitordialog.h"

#include "comportmap.h"
#include "deviceinventory.h"
#include "linemonitor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kPortAKey = QStringLiteral("Monitor/PortA");
const QString kPortBKey = QStringLiteral("Monitor/PortB");

} // namespace

QComboBox *MonitorDialog::portChooser(QWidget *parent)
{
    const QList<DeviceInventory::Device> devices = DeviceInventory::scan();
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const DeviceInventory::Device &d : devices) {
        box->addItem(d.path);
        const QString about = d.description();
        const QString tip = d.stablePath.isEmpty() ? about
                            : about.isEmpty()      ? d.stablePath
                                                   : about + u'\n' + d.stablePath;
        if (!tip.isEmpty())
            box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
    }
    box->addItem(ComPortMap::Loopback);
    box->setCurrentIndex(-1);
    box->setMinimumContentsLength(28);
    box->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0, rfc2217://host:port, tcp://host:port"));
    return box;
}

MonitorDialog::MonitorDialog(const QString &mode, Opener opener, QWidget *parent, QSettings *settings)
    : QDialog(parent)
    , m_opener(std::move(opener))
    , m_settings(settings)
{
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("Monitor Two Ports"));
    auto *intro = new QLabel(
        QStringLiteral("Two ports tap the two data lines of one link: A hears what goes from A to B, B what goes "
                       "from B to A. Nothing is sent on either."),
        this);
    intro->setWordWrap(true);
    endA = portChooser(this);
    endA->setObjectName(QStringLiteral("endA"));
    endB = portChooser(this);
    endB->setObjectName(QStringLiteral("endB"));
    if (m_settings) {
        endA->setCurrentText(m_settings->value(kPortAKey).toString());
        endB->setCurrentText(m_settings->value(kPortBKey).toString());
    }
    modeEdit = new QLineEdit(mode, this);
    modeEdit->setObjectName(QStringLiteral("modeEdit"));
    modeEdit->setToolTip(QStringLiteral("Rate, parity, data bits, stop bits, the same for both ports (9600,N,8,1)"));
    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QStringLiteral("color: #B00000"));
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel->hide();
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Monitor"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Port &A (A to B):"), endA);
    form->addRow(QStringLiteral("Port &B (B to A):"), endB);
    form->addRow(QStringLiteral("M&ode:"), modeEdit);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &MonitorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MonitorDialog::reject);
}

void MonitorDialog::accept()
{
    if (m_settings) {
        m_settings->setValue(kPortAKey, endA->currentText());
        m_settings->setValue(kPortBKey, endB->currentText());
    }
    QString error;
    // An open may wait for a network port's server for a few seconds.
    setEnabled(false);
    const bool ok = m_opener(endA->currentText(), endB->currentText(), modeEdit->text().trimmed(), &error);
    setEnabled(true);
    if (!ok) {
        errorLabel->setText(error);
        errorLabel->show();
        // Room for the reason without squeezing the choices.
        adjustSize();
        return;
    }
    QDialog::accept();
}
