/*
 * Edits a list of plot series. The constructor builds one set of controls describing a single
 * series, placed below a list of the series held in m_series. edited() reads those controls into a
 * SeriesChoice or a reason it cannot. addEdited() appends the result and redraws the list, and
 * removeSelected() drops the selected row. Any change the user makes to the controls sets
 * m_edited, which accept() uses to add the pending series before closing, so a series described
 * but never added is not lost on OK.
 */
#include "seriesdialog.h"

#include "decoderregistry.h"
#include "plotpainter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

SeriesDialog::SeriesDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPlotSeries"));
    setWindowTitle(QStringLiteral("Plot Series"));
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("seriesList"));
    kind = new QComboBox(this);
    kind->setObjectName(QStringLiteral("seriesKind"));
    // The items follow the order of SeriesChoice::Kind (Field, TextName, TextColumn), because
    // showKind() and edited() use the combo's index directly as the kind.
    kind->addItems({QStringLiteral("Decoded field"), QStringLiteral("Text line: name:value"),
                    QStringLiteral("Text line: column of numbers")});
    key = new QComboBox(this);
    key->setObjectName(QStringLiteral("seriesKey"));
    key->setEditable(true);
    // Only non-text fields are offered, since a series needs numbers; the combo is editable, so a
    // key that is not listed can still be typed.
    for (const FieldInfo &f : DecoderRegistry::instance().fields()) {
        if (f.type == FieldInfo::Text)
            continue;
        key->addItem(f.key);
        key->setItemData(key->count() - 1, f.description, Qt::ToolTipRole);
    }
    fieldName = new QLineEdit(this);
    fieldName->setObjectName(QStringLiteral("seriesFieldName"));
    fieldName->setPlaceholderText(QStringLiteral("any; such as Register 100"));
    conditions = new QLineEdit(this);
    conditions->setObjectName(QStringLiteral("seriesConditions"));
    conditions->setPlaceholderText(QStringLiteral("such as modbus.unit == 5, modbus.function == 3"));
    textName = new QLineEdit(this);
    textName->setObjectName(QStringLiteral("seriesTextName"));
    textName->setPlaceholderText(QStringLiteral("temp in temp:21.5 or temp=21.5"));
    column = new QSpinBox(this);
    column->setObjectName(QStringLiteral("seriesColumn"));
    // The column is shown counting from 1 and edited() subtracts one, so 3 here reads the third
    // number, stored as column 2.
    column->setRange(1, 1000);
    signedness = new QComboBox(this);
    signedness->setObjectName(QStringLiteral("seriesSigned"));
    // Each item's data is the signedBits value that edited() copies into the series.
    signedness->addItem(QStringLiteral("As decoded"), 0);
    signedness->addItem(QStringLiteral("Signed 8-bit"), 8);
    signedness->addItem(QStringLiteral("Signed 16-bit (int16)"), 16);
    signedness->addItem(QStringLiteral("Signed 32-bit"), 32);
    scale = new QDoubleSpinBox(this);
    scale->setObjectName(QStringLiteral("seriesScale"));
    scale->setDecimals(6);
    scale->setRange(-1e9, 1e9);
    scale->setValue(1);
    offset = new QDoubleSpinBox(this);
    offset->setObjectName(QStringLiteral("seriesOffset"));
    offset->setDecimals(6);
    offset->setRange(-1e12, 1e12);
    addButton = new QPushButton(QStringLiteral("&Add"), this);
    removeButton = new QPushButton(QStringLiteral("&Remove"), this);
    m_problem = new QLabel(this);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&From:"), kind);
    form->addRow(QStringLiteral("Field &key:"), key);
    form->addRow(QStringLiteral("Field &name:"), fieldName);
    form->addRow(QStringLiteral("&Where:"), conditions);
    form->addRow(QStringLiteral("Value na&me:"), textName);
    form->addRow(QStringLiteral("&Column:"), column);
    form->addRow(QStringLiteral("&Read as:"), signedness);
    form->addRow(QStringLiteral("&Scale:"), scale);
    form->addRow(QStringLiteral("&Offset:"), offset);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(box);

    connect(kind, &QComboBox::currentIndexChanged, this, &SeriesDialog::showKind);
    connect(addButton, &QPushButton::clicked, this, &SeriesDialog::addEdited);
    connect(removeButton, &QPushButton::clicked, this, &SeriesDialog::removeSelected);
    connect(box, &QDialogButtonBox::accepted, this, &SeriesDialog::accept);
    // Edits to every control mark them as describing a new series; signedness uses activated, so
    // only a user's choice counts. These connections are made after key is filled, so adding its
    // items does not set the flag.
    const auto edited = [this] { m_edited = true; };
    for (QLineEdit *edit : {fieldName, conditions, textName})
        connect(edit, &QLineEdit::textEdited, this, edited);
    connect(key, &QComboBox::currentTextChanged, this, edited);
    connect(column, &QSpinBox::valueChanged, this, edited);
    connect(signedness, &QComboBox::activated, this, edited);
    connect(scale, &QDoubleSpinBox::valueChanged, this, edited);
    connect(offset, &QDoubleSpinBox::valueChanged, this, edited);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enables the controls for the initial index 0, which is Field.
    showKind();
}

void SeriesDialog::showKind()
{
    // Signedness, scale and offset apply to every kind and stay enabled; the others are enabled
    // only for their own kind.
    const int k = kind->currentIndex();
    key->setEnabled(k == SeriesChoice::Field);
    fieldName->setEnabled(k == SeriesChoice::Field);
    conditions->setEnabled(k == SeriesChoice::Field);
    textName->setEnabled(k == SeriesChoice::TextName);
    column->setEnabled(k == SeriesChoice::TextColumn);
}

void SeriesDialog::setSeries(const QList<SeriesChoice> &series)
{
    m_series = series;
    showList();
}

void SeriesDialog::showList()
{
    list->clear();
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        // The list is rebuilt in m_series order so that row i is series i, which removeSelected()
        // relies on; after a removal, later series move up and take the colour of their new index.
        auto *item = new QListWidgetItem(m_series[i].label(), list);
        item->setForeground(PlotPainter::colour(int(i)));
    }
}

std::optional<SeriesChoice> SeriesDialog::edited(QString *why) const
{
    SeriesChoice s;
    s.kind = SeriesChoice::Kind(kind->currentIndex());
    s.signedBits = signedness->currentData().toInt();
    s.scale = scale->value();
    s.offset = offset->value();
    switch (s.kind) {
    case SeriesChoice::Field: {
        s.key = key->currentText().trimmed();
        s.fieldName = fieldName->text().trimmed();
        // Conditions are parsed before the key is checked, so a malformed Where text is reported
        // even when the key is also empty; an empty Where text gives no conditions.
        const std::optional<QList<FieldCondition>> c = parseConditions(conditions->text(), why);
        if (!c)
            return std::nullopt;
        s.conditions = *c;
        if (s.key.isEmpty()) {
            *why = QStringLiteral("No field key");
            return std::nullopt;
        }
        break;
    }
    case SeriesChoice::TextName:
        s.textName = textName->text().trimmed();
        if (s.textName.isEmpty()) {
            *why = QStringLiteral("No value name");
            return std::nullopt;
        }
        break;
    case SeriesChoice::TextColumn:
        // This cannot fail: the spin box keeps the column at 1 or more, so the stored column is 0
        // or more.
        s.column = column->value() - 1;
        break;
    }
    return s;
}

bool SeriesDialog::addEdited()
{
    QString why;
    const std::optional<SeriesChoice> s = edited(&why);
    // Set even on success, when why stays empty, so that an earlier problem message is cleared.
    m_problem->setText(why);
    if (!s)
        return false;
    m_series << *s;
    // Cleared so that OK does not add the same series a second time.
    m_edited = false;
    showList();
    return true;
}

void SeriesDialog::accept()
{
    // Invalid pending edits keep the dialog open with the reason shown; with no pending edits, OK
    // closes without adding anything.
    if (m_edited && !addEdited())
        return;
    QDialog::accept();
}

void SeriesDialog::removeSelected()
{
    // currentRow is -1 when nothing is selected, and the check turns that into nothing.
    const int row = list->currentRow();
    if (row < 0 || row >= m_series.size())
        return;
    m_series.removeAt(row);
    showList();
}
