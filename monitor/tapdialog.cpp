/*
 * Gives the dialogs that choose ports their shared parts: an editable device chooser, the mode
 * edit, and a layout of intro, choices, error line and buttons. A dialog calls makeModeEdit before
 * setChoices, since the choices layout it passes holds modeEdit. The buttons come last, so the
 * focus reaches them after the choices. Monitor goes to the derived dialog's accept, which calls
 * acceptIfOpened, and only an open that succeeds reaches QDialog::accept.
 */
#include "tapdialog.h"

#include "comportmap.h"
#include "deviceinventory.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QComboBox *TapDialog::portChooser(QWidget *parent)
{
    // Scanned on each call, so every chooser lists the devices present when it is made.
    const QList<DeviceInventory::Device> devices = DeviceInventory::scan();
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    // A typed address stays in the edit line and is never added to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const DeviceInventory::Device &d : devices) {
        box->addItem(d.path);
        const QString about = d.description();
        // The tip is the description, the stable path, or both on two lines; with neither, the
        // item gets no tip.
        const QString tip = d.stablePath.isEmpty() ? about
                            : about.isEmpty()      ? d.stablePath
                                                   : about + u'\n' + d.stablePath;
        if (!tip.isEmpty())
            box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
    }
    box->addItem(ComPortMap::Loopback);
    // No item chosen, so the edit starts blank and shows the placeholder unless the caller sets a
    // text.
    box->setCurrentIndex(-1);
    box->setMinimumContentsLength(28);
    box->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0, rfc2217://host:port, tcp://host:port"));
    return box;
}

TapDialog::TapDialog(const QString &objectName, const QString &title, QWidget *parent, QSettings *settings)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(objectName);
    setWindowTitle(title);
}

QLineEdit *TapDialog::makeModeEdit(const QString &mode, const QString &tip)
{
    modeEdit = new QLineEdit(mode, this);
    modeEdit->setObjectName(QStringLiteral("modeEdit"));
    modeEdit->setToolTip(tip);
    return modeEdit;
}

void TapDialog::setChoices(const QString &intro, QLayout *choices)
{
    auto *introLabel = new QLabel(intro, this);
    introLabel->setWordWrap(true);
    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QStringLiteral("color: #B00000"));
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel->hide();
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Monitor"));
    // accept is virtual, so Monitor reaches the derived dialog's override.
    connect(buttons, &QDialogButtonBox::accepted, this, &TapDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TapDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(introLabel);
    layout->addLayout(choices);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
}

void TapDialog::acceptIfOpened(const std::function<bool(QString *error)> &open)
{
    QString error;
    // Disabled for the length of the try, so the choices and Monitor cannot be used while an open
    // waits.
    setEnabled(false);
    const bool ok = open(&error);
    setEnabled(true);
    // On failure the dialog stays open showing the reason; on success it closes, so the error line
    // is left as it was.
    if (!ok) {
        errorLabel->setText(error);
        errorLabel->show();
        // Room for the reason without squeezing the choices.
        adjustSize();
        return;
    }
    QDialog::accept();
}
