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
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char *const KindNames[] = {"field", "name", "column"};

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

SeriesDialog::SeriesDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPlotSeries"));
    setWindowTitle(QStringLiteral("Plot Series"));
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("seriesList"));
    kind = new QComboBox(this);
    kind->setObjectName(QStringLiteral("seriesKind"));
    kind->addItems({QStringLiteral("Decoded field"), QStringLiteral("Text line: name:value"),
                    QStringLiteral("Text line: column of numbers")});
    key = new QComboBox(this);
    key->setObjectName(QStringLiteral("seriesKey"));
    key->setEditable(true);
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
    column->setRange(1, 1000);
    signedness = new QComboBox(this);
    signedness->setObjectName(QStringLiteral("seriesSigned"));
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
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    showKind();
}

void SeriesDialog::showKind()
{
    const int k = kind->currentIndex();
    key->setEnabled(k == SeriesSpec::Field);
    fieldName->setEnabled(k == SeriesSpec::Field);
    conditions->setEnabled(k == SeriesSpec::Field);
    textName->setEnabled(k == SeriesSpec::TextName);
    column->setEnabled(k == SeriesSpec::TextColumn);
}

void SeriesDialog::setSeries(const QList<SeriesSpec> &series)
{
    m_series = series;
    showList();
}

void SeriesDialog::showList()
{
    list->clear();
    for (qsizetype i = 0; i < m_series.size(); ++i) {
        auto *item = new QListWidgetItem(m_series[i].label(), list);
        item->setForeground(PlotPainter::colour(int(i)));
    }
}

std::optional<SeriesSpec> SeriesDialog::edited(QString *why) const
{
    SeriesSpec s;
    s.kind = SeriesSpec::Kind(kind->currentIndex());
    s.signedBits = signedness->currentData().toInt();
    s.scale = scale->value();
    s.offset = offset->value();
    switch (s.kind) {
    case SeriesSpec::Field: {
        s.key = key->currentText().trimmed();
        s.fieldName = fieldName->text().trimmed();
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
    case SeriesSpec::TextName:
        s.textName = textName->text().trimmed();
        if (s.textName.isEmpty()) {
            *why = QStringLiteral("No value name");
            return std::nullopt;
        }
        break;
    case SeriesSpec::TextColumn:
        s.column = column->value() - 1;
        break;
    }
    return s;
}

bool SeriesDialog::addEdited()
{
    QString why;
    const std::optional<SeriesSpec> s = edited(&why);
    m_problem->setText(why);
    if (!s)
        return false;
    m_series << *s;
    showList();
    return true;
}

void SeriesDialog::removeSelected()
{
    const int row = list->currentRow();
    if (row < 0 || row >= m_series.size())
        return;
    m_series.removeAt(row);
    showList();
}

QString SeriesDialog::toText(const SeriesSpec &s)
{
    QStringList parts{QStringLiteral("kind=%1").arg(QLatin1String(KindNames[s.kind]))};
    if (!s.key.isEmpty())
        parts << QStringLiteral("key=") + encoded(s.key);
    if (!s.fieldName.isEmpty())
        parts << QStringLiteral("name=") + encoded(s.fieldName);
    if (!s.conditions.isEmpty())
        parts << QStringLiteral("where=") + encoded(conditionsText(s.conditions));
    if (!s.textName.isEmpty())
        parts << QStringLiteral("text=") + encoded(s.textName);
    if (s.kind == SeriesSpec::TextColumn)
        parts << QStringLiteral("column=%1").arg(s.column);
    if (s.signedBits)
        parts << QStringLiteral("signed=%1").arg(s.signedBits);
    if (s.scale != 1)
        parts << QStringLiteral("scale=%1").arg(s.scale, 0, 'g', 17);
    if (s.offset != 0)
        parts << QStringLiteral("offset=%1").arg(s.offset, 0, 'g', 17);
    return parts.join(QLatin1Char('&'));
}

std::optional<SeriesSpec> SeriesDialog::fromText(const QString &text)
{
    SeriesSpec s;
    bool ok = true;
    for (const QString &part : text.trimmed().split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = part.left(eq);
        const QString value = QUrl::fromPercentEncoding(part.mid(eq + 1).toLatin1());
        bool good = eq > 0;
        if (name == QLatin1String("kind")) {
            const auto k = std::find_if(std::begin(KindNames), std::end(KindNames),
                                        [&](const char *n) { return value == QLatin1String(n); });
            good = k != std::end(KindNames);
            s.kind = SeriesSpec::Kind(k - std::begin(KindNames));
        } else if (name == QLatin1String("key")) {
            s.key = value;
        } else if (name == QLatin1String("name")) {
            s.fieldName = value;
        } else if (name == QLatin1String("where")) {
            const auto c = parseConditions(value);
            good = c.has_value();
            s.conditions = c.value_or(QList<FieldCondition>());
        } else if (name == QLatin1String("text")) {
            s.textName = value;
        } else if (name == QLatin1String("column")) {
            s.column = value.toInt(&good);
        } else if (name == QLatin1String("signed")) {
            s.signedBits = value.toInt(&good);
            good = good && (s.signedBits == 8 || s.signedBits == 16 || s.signedBits == 32);
        } else if (name == QLatin1String("scale")) {
            s.scale = value.toDouble(&good);
        } else if (name == QLatin1String("offset")) {
            s.offset = value.toDouble(&good);
        }
        ok = ok && good;
    }
    if (!ok || (s.kind == SeriesSpec::Field && s.key.isEmpty())
        || (s.kind == SeriesSpec::TextName && s.textName.isEmpty()))
        return std::nullopt;
    return s;
}
