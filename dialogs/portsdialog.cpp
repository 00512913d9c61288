/*
 * Lets the user edit a working copy of the COM number map against the devices present when it
 * opened, plus any typed in. The top table lists the devices (m_present), with m_held as a
 * parallel, index-aligned list of holder texts; the bottom table has one row per COM number, row r
 * being COM r+1. Assigning, adding and taking numbers away change m_map or m_present and then call
 * fill, which rebuilds both tables and ends in updateButtons. Devices are matched by path, stable
 * path or canonical node, so different names for one device count as the same device.
 */
#include "portsdialog.h"

#include "devicecheck.h"
#include "networkbackend.h"
#include "portholders.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QString nodeOf(const QString &path)
{
    // canonicalFilePath resolves symlinks and is empty for a path that does not exist, so a
    // missing path or a network address compares as its own text.
    const QString node = QFileInfo(path).canonicalFilePath();
    return node.isEmpty() ? path : node;
}

// Whether the map entry `entry` names `device`, whose node is `node`: by its
// path, its stable name or any other path to the same node.
bool namesDevice(const QString &entry, const DeviceInventory::Device &device, const QString &node)
{
    return entry == device.path || entry == device.stablePath || nodeOf(entry) == node;
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Leaving out ItemIsEditable makes the cells selectable but read-only.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(text);
    return item;
}

} // namespace

PortsDialog::PortsDialog(const ComPortMap &map, const QList<DeviceInventory::Device> &present, HolderLookup holders,
                         QWidget *parent)
    : QDialog(parent)
    , m_map(map)
    , m_present(present)
    , m_holders(std::move(holders))
{
    setObjectName(QStringLiteral("PortsDialog"));
    setWindowTitle(QStringLiteral("Ports"));
    for (const DeviceInventory::Device &d : m_present)
        m_held.append(m_holders ? m_holders(d.path) : QString());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Devices plugged in now:"), this));
    tblDevices = new QTableWidget(0, 6, this);
    tblDevices->setObjectName(QStringLiteral("tblDevices"));
    tblDevices->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("Device"), QStringLiteral("Node"),
                                           QStringLiteral("Maker and product"), QStringLiteral("Serial number"),
                                           QStringLiteral("Held by")});
    layout->addWidget(tblDevices, 2);

    auto *assignRow = new QHBoxLayout;
    assignRow->addWidget(new QLabel(QStringLiteral("Give the selected device the number"), this));
    cboCom = new QComboBox(this);
    cboCom->setObjectName(QStringLiteral("cboCom"));
    // The item data carries the number, so combo index com - 1 shows COMcom.
    for (int com = 1; com <= ComPortMap::MaxCom; ++com)
        cboCom->addItem(QStringLiteral("COM%1").arg(com), com);
    assignRow->addWidget(cboCom);
    cmdAssign = new QPushButton(QStringLiteral("&Assign"), this);
    cmdAssign->setObjectName(QStringLiteral("cmdAssign"));
    assignRow->addWidget(cmdAssign);
    assignRow->addStretch();
    layout->addLayout(assignRow);

    // A device no scan finds (a pseudo-terminal from socat, a driver without
    // sysfs entries) is typed in by its path.
    auto *otherRow = new QHBoxLayout;
    auto *otherLabel = new QLabel(QStringLiteral("&Other device:"), this);
    otherRow->addWidget(otherLabel);
    txtDevice = new QLineEdit(this);
    txtDevice->setObjectName(QStringLiteral("txtDevice"));
    txtDevice->setPlaceholderText(QStringLiteral("/dev/pts/3"));
    otherLabel->setBuddy(txtDevice);
    otherRow->addWidget(txtDevice, 1);
    cmdAddDevice = new QPushButton(QStringLiteral("Add &Device"), this);
    cmdAddDevice->setObjectName(QStringLiteral("cmdAddDevice"));
    // Without autoDefault, focus on this button does not turn it into the dialog's default.
    cmdAddDevice->setAutoDefault(false);
    otherRow->addWidget(cmdAddDevice);
    layout->addLayout(otherRow);
    lblDeviceProblem = new QLabel(this);
    lblDeviceProblem->setObjectName(QStringLiteral("lblDeviceProblem"));
    lblDeviceProblem->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Stays hidden until addDevice refuses a path.
    lblDeviceProblem->hide();
    layout->addWidget(lblDeviceProblem);

    layout->addWidget(new QLabel(QStringLiteral("COM numbers:"), this));
    tblPorts = new QTableWidget(ComPortMap::MaxCom, 3, this);
    tblPorts->setObjectName(QStringLiteral("tblPorts"));
    tblPorts->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("Opens"), QStringLiteral("State")});
    layout->addWidget(tblPorts, 3);

    auto *buttons = new QHBoxLayout;
    cmdUnassign = new QPushButton(QStringLiteral("&Take Number Away"), this);
    cmdUnassign->setObjectName(QStringLiteral("cmdUnassign"));
    buttons->addWidget(cmdUnassign);
    buttons->addStretch();
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    for (QTableWidget *t : {tblDevices, tblPorts}) {
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->verticalHeader()->hide();
        t->horizontalHeader()->setStretchLastSection(true);
    }

    connect(cmdAssign, &QPushButton::clicked, this, &PortsDialog::assignSelected);
    connect(cmdAddDevice, &QPushButton::clicked, this, [this] { addDevice(txtDevice->text()); });
    txtDevice->installEventFilter(this);
    // With no current row this calls unassign(0).
    connect(cmdUnassign, &QPushButton::clicked, this, [this] { unassign(tblPorts->currentRow() + 1); });
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tblDevices, &QTableWidget::currentCellChanged, this, [this](int row) {
        // Offer the device's own number, else the lowest free one.
        if (row < 0 || row >= m_present.size())
            return;
        int com = comOf(m_present[row]);
        // Only numbers from FirstAutoCom up are offered automatically; the loop stops at the first
        // free one, and if none is free com stays 0 and the combo keeps its choice.
        for (int n = ComPortMap::FirstAutoCom; com == 0 && n <= ComPortMap::MaxCom; ++n) {
            if (m_map.device(n).isEmpty())
                com = n;
        }
        if (com > 0)
            cboCom->setCurrentIndex(com - 1);
        updateButtons();
    });
    // updateButtons takes no arguments, so the signal's row and column values are dropped.
    connect(tblPorts, &QTableWidget::currentCellChanged, this, &PortsDialog::updateButtons);

    // fill runs before setCurrentCell so that row 0 exists when the lambda proposes a number for
    // it.
    fill();
    if (!m_present.isEmpty())
        tblDevices->setCurrentCell(0, 0);
    updateButtons();
    resize(860, 620);
}

QString PortsDialog::keyOf(const DeviceInventory::Device &device) const
{
    // The stable path is preferred as the map key, falling back to the node path.
    return device.stablePath.isEmpty() ? device.path : device.stablePath;
}

int PortsDialog::comOf(const DeviceInventory::Device &device) const
{
    const QString node = nodeOf(device.path);
    // entries() holds only the map's own assignments; numbers without one may still open a default
    // device through device().
    const QMap<int, QString> entries = m_map.entries();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (namesDevice(it.value(), device, node))
            return it.key();
    }
    // The built-in defaults COM1..COM4 = ttyS0..3.
    for (int com = 1; com < ComPortMap::FirstAutoCom; ++com) {
        if (!entries.contains(com) && nodeOf(m_map.device(com)) == node)
            return com;
    }
    return 0;
}

void PortsDialog::assign(int deviceRow, int com)
{
    if (deviceRow < 0 || deviceRow >= m_present.size() || com < 1 || com > ComPortMap::MaxCom)
        return;
    const DeviceInventory::Device &device = m_present[deviceRow];
    QMap<int, QString> entries = m_map.entries();
    // One number per device: the old one goes.
    const QString node = nodeOf(device.path);
    // Removes every entry naming this device under any of its names; erase returns the next
    // iterator, so no element is skipped.
    for (auto it = entries.begin(); it != entries.end();) {
        if (namesDevice(it.value(), device, node))
            it = entries.erase(it);
        else
            ++it;
    }
    // QMap::insert replaces an existing entry, so the number's previous device loses it, as the
    // question in assignSelected warns.
    entries.insert(com, keyOf(device));
    m_map.setEntries(entries);
    // Dropping both of the device's names from the unassigned list stops it from being passed over
    // from now on.
    QStringList left = m_map.unassigned();
    left.removeAll(device.path);
    left.removeAll(device.stablePath);
    m_map.setUnassigned(left);
    fill();
}

bool PortsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the device field adds the device; it must not also press OK
    // and close the dialog, as the line edit would let it.
    if (watched == txtDevice && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            addDevice(txtDevice->text());
            // Returning true consumes the key so it never reaches the line edit or the default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PortsDialog::assignSelected()
{
    const int row = tblDevices->currentRow();
    const int com = cboCom->currentData().toInt();
    if (row < 0 || row >= m_present.size() || com < 1)
        return;
    const DeviceInventory::Device &device = m_present[row];
    const QString current = m_map.device(com);
    // The question only appears when the number belongs to a different device; a free number or
    // the device's own number is assigned at once.
    if (!current.isEmpty() && !namesDevice(current, device, nodeOf(device.path))) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Ports"),
                        QStringLiteral("COM%1 opens %2 now.").arg(com).arg(current), QMessageBox::Yes | QMessageBox::No,
                        this);
        ask.setObjectName(QStringLiteral("ReplaceAssignmentBox"));
        ask.setInformativeText(QStringLiteral("Give COM%1 to %2 instead? %3 is then left without a COM number.")
                                   .arg(com)
                                   .arg(keyOf(device), current));
        // No is the default so that Enter does not replace an assignment.
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return;
    }
    assign(row, com);
}

bool PortsDialog::addDevice(const QString &typed)
{
    const QString path = typed.trimmed();
    // Shows the reason and returns false, so each check can refuse in one statement.
    auto refuse = [this](const QString &why) {
        lblDeviceProblem->setText(why);
        lblDeviceProblem->show();
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("Type the path of a device, such as /dev/pts/3."));
    // A network port's server is somewhere else: nothing here to look at
    // before it is opened, only the address to check.
    const bool network = NetworkBackend::isNetworkAddress(path);
    if (network) {
        QString why;
        // A parse failure shows up as an empty host, with the reason left in why.
        if (NetworkBackend::parse(path, &why).host.isEmpty())
            return refuse(QStringLiteral("%1: %2").arg(path, why));
    } else {
        // Local checks run in order: absolute path, existence, then whether it is a serial device.
        if (!path.startsWith(u'/'))
            return refuse(QStringLiteral("%1 is not a path: a device path starts with /dev/.").arg(path));
        if (!QFileInfo::exists(path))
            return refuse(QStringLiteral("%1: no such device.").arg(path));
        const QString reason = NotSerialDeviceReason(path);
        if (!reason.isEmpty())
            return refuse(QStringLiteral("%1: %2").arg(path, reason));
    }
    lblDeviceProblem->hide();

    const QString node = nodeOf(path);
    qsizetype row = -1;
    // Matching by node means a typed symlink to a listed device selects its row instead of adding
    // a duplicate.
    for (qsizetype i = 0; i < m_present.size() && row < 0; ++i) {
        if (nodeOf(m_present[i].path) == node)
            row = i;
    }
    if (row < 0) {
        // A network address gets an empty device record, since there is nothing local to look up.
        DeviceInventory::Device device = network ? DeviceInventory::Device() : DeviceInventory::lookup(path);
        // Kept by the path typed: a pseudo-terminal has no stable name, and
        // the map must open what the user asked for.
        device.path = path;
        m_present.append(device);
        // Holder lookup is skipped for network ports, keeping m_held aligned with the new
        // m_present entry.
        m_held.append(m_holders && !network ? m_holders(path) : QString());
        row = m_present.size() - 1;
        // fill only runs when a row was added; selecting the row then lets the device-table
        // handler propose a number.
        fill();
    }
    tblDevices->setCurrentCell(int(row), 0);
    // The field is cleared only on success; a refused path stays there to be corrected.
    txtDevice->clear();
    return true;
}

void PortsDialog::unassign(int com)
{
    QMap<int, QString> entries = m_map.entries();
    const auto it = entries.constFind(com);
    if (it == entries.cend())
        return;
    const QString device = it.value();
    entries.remove(com);
    m_map.setEntries(entries);
    // A plugged-in device would get a number again by itself; it is passed
    // over until the user gives it one.
    QStringList left = m_map.unassigned();
    // The loopback plug and network ports are never added to the unassigned list, and a device
    // already on it is not added twice.
    if (device != ComPortMap::Loopback && !NetworkBackend::isNetworkAddress(device) && !left.contains(device))
        left.append(device);
    m_map.setUnassigned(left);
    fill();
}

// Builds a text such as "pid command (user)" for each holder, joined by ", "; with no holders
// found but unreadable processes it says the holder is not known, and otherwise it is empty.
QString PortsDialog::holderSummary(const QString &device)
{
    const PortHolders::Scan scan = PortHolders::find(device);
    QStringList parts;
    for (const PortHolders::Holder &h : scan.holders)
        parts.append(QStringLiteral("%1 %2 (%3)").arg(h.pid).arg(h.command, h.user));
    if (scan.holders.isEmpty() && scan.unreadable > 0)
        parts.append(QStringLiteral("not known (%1 processes not readable)").arg(scan.unreadable));
    return parts.join(QStringLiteral(", "));
}

void PortsDialog::fill()
{
    // Every call rebuilds all rows; setItem replaces any item already in a cell.
    tblDevices->setRowCount(int(m_present.size()));
    for (int row = 0; row < m_present.size(); ++row) {
        const DeviceInventory::Device &d = m_present[row];
        const int com = comOf(d);
        tblDevices->setItem(row, 0, cell(com > 0 ? QStringLiteral("COM%1").arg(com) : QStringLiteral("none")));
        tblDevices->setItem(
            row, 1,
            cell(d.stablePath.isEmpty() ? QStringLiteral("(no stable name)") : QFileInfo(d.stablePath).fileName()));
        tblDevices->setItem(row, 2, cell(d.path));
        tblDevices->setItem(row, 3, cell(d.description()));
        tblDevices->setItem(row, 4, cell(d.serial));
        // value() gives an empty string for an index past m_held's end, shown as "-".
        tblDevices->setItem(row, 5, cell(m_held.value(row).isEmpty() ? QStringLiteral("-") : m_held.value(row)));
    }
    for (int com = 1; com <= ComPortMap::MaxCom; ++com) {
        const QString device = m_map.device(com);
        // own separates the map's own entries from defaults, which get the " (default)" mark.
        const bool own = m_map.entries().contains(com);
        QString state;
        if (device.isEmpty()) {
            state = QString();
        } else if (device == ComPortMap::Loopback) {
            state = QStringLiteral("built-in loopback plug");
        } else if (NetworkBackend::isNetworkAddress(device)) {
            state = QStringLiteral("network port");
        } else {
            const QString node = nodeOf(device);
            const auto match = std::find_if(m_present.cbegin(), m_present.cend(), [&](const auto &d) {
                // A present device matches by canonical node or by its stable path equalling the
                // map text.
                return nodeOf(d.path) == node || d.stablePath == device;
            });
            if (match != m_present.cend())
                state = QStringLiteral("plugged in: %1")
                            .arg(match->description().isEmpty() ? match->path : match->description());
            else
                state = QFileInfo::exists(device) ? QStringLiteral("present") : QStringLiteral("not connected");
            // The default mark only reaches local device states; loopback and network states
            // return before it.
            if (!own)
                state += QStringLiteral(" (default)");
        }
        tblPorts->setItem(com - 1, 0, cell(QStringLiteral("COM%1").arg(com)));
        tblPorts->setItem(com - 1, 1, cell(device.isEmpty() ? QStringLiteral("no device") : device));
        tblPorts->setItem(com - 1, 2, cell(state));
    }
    tblDevices->resizeColumnsToContents();
    tblPorts->resizeColumnToContents(0);
    tblPorts->resizeColumnToContents(1);
    // fill may have changed the map, so button states are recomputed at the end.
    updateButtons();
}

void PortsDialog::updateButtons()
{
    cmdAssign->setEnabled(tblDevices->currentRow() >= 0 && tblDevices->currentRow() < m_present.size());
    // Only numbers with an own entry can be taken away; a default-only row or no selection (number
    // 0) disables the button.
    cmdUnassign->setEnabled(m_map.entries().contains(tblPorts->currentRow() + 1));
}
