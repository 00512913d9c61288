/*
 * Keeps colouring rules in settings, compiles them into filters for the table, and edits them in a
 * dialog. read() and write() use a count key and numbered rule keys, each holding a colour name, a
 * space and the expression. compile() keeps only rules that parse to a non-empty filter. The
 * dialog keeps one table row per rule, with the expression first and the colour in the cell's
 * background role. validate() parses every expression after each edit or removal, marks the
 * failures and enables OK only when all of them pass.
 */
#include "colourrules.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString kCountKey = QStringLiteral("Timeline/ColourRules");
// Rule keys are numbered from 1.
const QString kRuleKey = QStringLiteral("Timeline/ColourRule%1");
// Beyond this many a hand-edited count is not believed.
constexpr int kMostRules = 1000;
// Background for an expression cell whose rule has a problem.
const QColor kInvalidColour(0xFF, 0xC0, 0xC0);

enum Column { Expression = 0, Colour = 1 };

// A value as written: an expression holding commas may have been written by
// hand without quotes, which reads as a list.
QString textOf(const QVariant &value)
{
    // The items of such a list are joined with commas to give the text back.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}
} // namespace

QList<ColourRule> ColourRules::read(const QSettings &settings)
{
    QList<ColourRule> rules;
    bool ok = false;
    // A missing or non-numeric count leaves ok false, so no rule is read; a count above kMostRules
    // is cut down to it.
    const int count = std::min(textOf(settings.value(kCountKey)).trimmed().toInt(&ok), kMostRules);
    for (int k = 1; ok && k <= count; ++k) {
        const QString text = textOf(settings.value(kRuleKey.arg(k))).trimmed();
        // The colour is the text before the first space and the expression is everything after it:
        // "#112233 abc" gives colour #112233 and expression abc.
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        const QColor colour = QColor::fromString(text.first(space < 0 ? 0 : space));
        // Rules with no space, or with a colour that does not parse, are skipped, and the ones
        // kept close up.
        if (space < 0 || !colour.isValid())
            continue;
        rules.append({text.sliced(space + 1).trimmed(), colour});
    }
    return rules;
}

void ColourRules::write(QSettings &settings, const QList<ColourRule> &rules)
{
    bool ok = false;
    // The old count says how many numbered keys may exist; those past the new count are removed,
    // so a shorter list leaves no stale rules. If the old count is unreadable, nothing is removed.
    const int before = std::min(textOf(settings.value(kCountKey)).trimmed().toInt(&ok), kMostRules);
    for (int k = int(rules.size()) + 1; ok && k <= before; ++k)
        settings.remove(kRuleKey.arg(k));
    // The count is written as text, which read() parses with toInt.
    settings.setValue(kCountKey, QString::number(rules.size()));
    for (qsizetype k = 0; k < rules.size(); ++k)
        settings.setValue(kRuleKey.arg(k + 1), rules[k].colour.name() + QLatin1Char(' ') + rules[k].expression);
}

QList<RowColourRule> ColourRules::compile(const QList<ColourRule> &rules, const QList<FieldInfo> &known)
{
    QList<RowColourRule> out;
    for (const ColourRule &rule : rules) {
        const FieldFilterParse p = FieldFilter::parse(rule.expression, known);
        // An empty filter, such as one from a blank expression, is dropped along with one that
        // fails to parse.
        if (p.ok() && !p.filter.isEmpty())
            out.append({p.filter, rule.colour});
    }
    return out;
}

ColourRulesDialog::ColourRulesDialog(const QList<ColourRule> &rules, const QList<FieldInfo> &known, QWidget *parent)
    : QDialog(parent)
    , m_known(known)
{
    setObjectName(QStringLiteral("frmColourRules"));
    setWindowTitle(QStringLiteral("Colouring Rules"));
    table = new QTableWidget(0, 2, this);
    table->setObjectName(QStringLiteral("colourRulesTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Filter expression"), QStringLiteral("Colour")});
    table->horizontalHeader()->setSectionResizeMode(Expression, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setToolTip(QStringLiteral("Rows the first matching rule holds for get its colour; double-click a colour "
                                     "to change it"));
    for (const ColourRule &rule : rules)
        addRule(rule);

    auto *add = new QPushButton(QStringLiteral("&Add"), this);
    auto *remove = new QPushButton(QStringLiteral("&Remove"), this);
    auto *up = new QPushButton(QStringLiteral("&Up"), this);
    auto *down = new QPushButton(QStringLiteral("&Down"), this);
    auto *side = new QVBoxLayout;
    for (QPushButton *b : {add, remove, up, down})
        side->addWidget(b);
    side->addStretch(1);
    auto *middle = new QHBoxLayout;
    middle->addWidget(table, 1);
    middle->addLayout(side);

    problemLabel = new QLabel(this);
    problemLabel->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(middle, 1);
    layout->addWidget(problemLabel);
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, [this] {
        // addRule blocks the table's signals, so the new empty row is checked only once its text
        // is edited.
        addRule({QString(), QColor(0xFF, 0xF0, 0xB0)});
        table->setCurrentCell(table->rowCount() - 1, Expression);
        table->editItem(table->item(table->rowCount() - 1, Expression));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
        // Removing a row can clear the only problem, so all rules are checked again.
        validate();
    });
    connect(up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRule(+1); });
    // The colour cell is not editable, so a double-click there opens the colour dialog instead.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column == Colour)
            chooseColour(row);
    });
    connect(table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // Colour changes also fire itemChanged, but they need no check.
        if (item->column() == Expression)
            validate();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    validate();
    resize(640, 360);
}

void ColourRulesDialog::addRule(const ColourRule &rule)
{
    // Blocks itemChanged while the items are put in, so filling the table does not run validate()
    // once per cell.
    const QSignalBlocker quiet(table);
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, Expression, new QTableWidgetItem(rule.expression));
    auto *colour = new QTableWidgetItem(rule.colour.name());
    // The colour cell shows its name on its own colour, in black text.
    colour->setFlags(colour->flags() & ~Qt::ItemIsEditable);
    colour->setData(Qt::BackgroundRole, rule.colour);
    colour->setData(Qt::ForegroundRole, QColor(Qt::black));
    table->setItem(row, Colour, colour);
}

void ColourRulesDialog::chooseColour(int row)
{
    QTableWidgetItem *item = table->item(row, Colour);
    const QColor chosen = QColorDialog::getColor(item->data(Qt::BackgroundRole).value<QColor>(), this);
    // A cancelled colour dialog gives an invalid colour, and the rule stays as it was.
    if (!chosen.isValid())
        return;
    item->setData(Qt::BackgroundRole, chosen);
    item->setText(chosen.name());
}

void ColourRulesDialog::moveRule(int by)
{
    const int row = table->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= table->rowCount())
        return;
    // Both columns are taken out and put back swapped with signals blocked, so the swap is not
    // seen as an edit; the current cell then follows the moved rule.
    const QSignalBlocker quiet(table);
    for (int column : {Expression, Colour}) {
        QTableWidgetItem *a = table->takeItem(row, column);
        QTableWidgetItem *b = table->takeItem(to, column);
        table->setItem(row, column, b);
        table->setItem(to, column, a);
    }
    table->setCurrentCell(to, table->currentColumn());
}

void ColourRulesDialog::validate()
{
    // Setting backgrounds and tooltips changes items, which would emit itemChanged and call
    // validate() again; the blocker stops that.
    const QSignalBlocker quiet(table);
    QString first;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem *item = table->item(row, Expression);
        const FieldFilterParse p = FieldFilter::parse(item->text(), m_known);
        QString problem = p.message();
        // An expression that parses to nothing, such as a blank one, counts as a problem too.
        if (p.ok() && p.filter.isEmpty())
            problem = QStringLiteral("no expression");
        item->setData(Qt::BackgroundRole, problem.isEmpty() ? QVariant() : QVariant(kInvalidColour));
        item->setToolTip(problem);
        // Only the first problem by row goes to the label, numbered from 1; every bad row still
        // gets the red background and a tooltip.
        if (first.isEmpty() && !problem.isEmpty())
            first = QStringLiteral("Rule %1: %2").arg(row + 1).arg(problem);
    }
    problemLabel->setText(first);
    okButton->setEnabled(first.isEmpty());
}

QList<ColourRule> ColourRulesDialog::rules() const
{
    QList<ColourRule> out;
    for (int row = 0; row < table->rowCount(); ++row)
        out.append({table->item(row, Expression)->text().trimmed(),
                    table->item(row, Colour)->data(Qt::BackgroundRole).value<QColor>()});
    return out;
}
