/*
 * A window for editing the automatic answer rules held by an AutoAnswers: a table lists each rule
 * (on, name, pattern, planned answer, hits) and a form below edits one rule. Choosing a row copies
 * that rule into the form; Add and Apply build a rule from the form, vet it, and hand AutoAnswers
 * a whole new rule list, whose rulesChanged signal rebuilds the table. The guard controls are read
 * back from the rules on each rebuild and written through setGuard. m_filling marks a rebuild in
 * progress, so the signals the widgets emit while being refilled are not taken as user edits.
 */
#include "answerpanel.h"

#include "answerrules.h"
#include "autoanswers.h"

#include <QCheckBox>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// Column indices, used both to place items and to tell which column an itemChanged came from;
// ColumnCount sizes the table.
enum Column { ColOn, ColName, ColWhen, ColThen, ColHits, ColumnCount };

// The line actions cboLine offers, in combo order: editedRule and showRule map between combo index
// and action only through this order, so adding or reordering entries changes both consistently.
const QList<std::pair<AnswerRule::LineAction, QString>> &lineChoices()
{
    using LA = AnswerRule::LineAction;
    static const QList<std::pair<LA, QString>> choices{
        {LA::None, QStringLiteral("No line change")}, {LA::DtrOn, QStringLiteral("Set DTR on")},
        {LA::DtrOff, QStringLiteral("Set DTR off")},  {LA::RtsOn, QStringLiteral("Set RTS on")},
        {LA::RtsOff, QStringLiteral("Set RTS off")},  {LA::PulseDtr, QStringLiteral("Pulse DTR")},
        {LA::PulseRts, QStringLiteral("Pulse RTS")},
    };
    return choices;
}

// Builds the Then column's text: a rule that failed to compile shows its failing field and error;
// otherwise the plan, then the note (joined by "; " only when the plan is not empty), all prefixed
// by the delay when it is positive. Example: plan P, note "ack", delay 50 gives: after 50 ms: P;
// note "ack".
QString thenText(const AnswerRule &rule, const AnswerRules::Compiled &compiled)
{
    if (!compiled.ok())
        return QStringLiteral("(does not work: %1 - %2)").arg(compiled.field, compiled.error);
    QString text = AnswerRules::plan(rule, compiled);
    if (!rule.note.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("note \"%1\"").arg(rule.note);
    if (rule.delayMs > 0)
        text = QStringLiteral("after %1 ms: %2").arg(rule.delayMs).arg(text);
    return text;
}

} // namespace

// Qt::Window makes the panel its own top-level window though it has a parent. The controls must
// exist before fillTable writes into them, and the connections come after so the first fill is not
// reported as edits.
AnswerPanel::AnswerPanel(AutoAnswers *answers, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_answers(answers)
{
    setWindowTitle(QStringLiteral("Automatic Answers"));
    setObjectName(QStringLiteral("AnswerPanel"));
    buildControls();
    fillTable();
    connect(m_answers, &AutoAnswers::rulesChanged, this, &AnswerPanel::fillTable);
    connect(m_answers, &AutoAnswers::hitsChanged, this, &AnswerPanel::showHits);
    // A message from AutoAnswers about something dropped is shown as is in the notice label.
    connect(m_answers, &AutoAnswers::dropped, lblNotice, &QLabel::setText);
    resize(900, 520);
}

void AnswerPanel::buildControls()
{
    auto *layout = new QVBoxLayout(this);

    // The table starts empty; fillTable sets its row count.
    tblRules = new QTableWidget(0, ColumnCount, this);
    tblRules->setObjectName(QStringLiteral("tblRules"));
    tblRules->setHorizontalHeaderLabels({QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("When received"),
                                         QStringLiteral("Then"), QStringLiteral("Hits")});
    tblRules->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblRules->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be typed into; the On column's check box still toggles, since checking an item
    // is not editing it.
    tblRules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblRules->verticalHeader()->hide();
    tblRules->horizontalHeader()->setSectionResizeMode(ColOn, QHeaderView::ResizeToContents);
    tblRules->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::ResizeToContents);
    tblRules->horizontalHeader()->setSectionResizeMode(ColWhen, QHeaderView::ResizeToContents);
    tblRules->horizontalHeader()->setSectionResizeMode(ColThen, QHeaderView::Stretch);
    tblRules->horizontalHeader()->setSectionResizeMode(ColHits, QHeaderView::ResizeToContents);
    layout->addWidget(tblRules, 1);

    auto *form = new QFormLayout;
    // A row holding a layout gets no buddy by itself: without one the
    // label's mnemonic shows as a plain "&".
    const auto buddyLabel = [this](const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    txtName = new QLineEdit(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    form->addRow(QStringLiteral("&Name:"), txtName);

    auto *patternRow = new QHBoxLayout;
    txtPattern = new QLineEdit(this);
    txtPattern->setObjectName(QStringLiteral("txtPattern"));
    txtPattern->setToolTip(QStringLiteral("Text with escapes (\\r \\n \\t \\0 \\\\ \\xNN), or hex bytes with ?? and 7? "
                                          "wildcards"));
    cboPatternForm = new QComboBox(this);
    cboPatternForm->setObjectName(QStringLiteral("cboPatternForm"));
    cboPatternForm->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    patternRow->addWidget(txtPattern, 1);
    patternRow->addWidget(cboPatternForm);
    // The pattern row holds a layout, so the label is given txtPattern as buddy for its Alt+W
    // mnemonic.
    form->addRow(buddyLabel(QStringLiteral("&When received:"), txtPattern), patternRow);

    auto *sendRow = new QHBoxLayout;
    txtSend = new QLineEdit(this);
    txtSend->setObjectName(QStringLiteral("txtSend"));
    txtSend->setToolTip(QStringLiteral("Text with escapes, or hex bytes; empty sends nothing"));
    cboSendForm = new QComboBox(this);
    cboSendForm->setObjectName(QStringLiteral("cboSendForm"));
    cboSendForm->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    spnDelay = new QSpinBox(this);
    spnDelay->setObjectName(QStringLiteral("spnDelay"));
    // A delay of 0 means none: thenText adds its "after" prefix only for a positive delay.
    spnDelay->setRange(0, AnswerRules::MaxDelayMs);
    spnDelay->setSuffix(QStringLiteral(" ms"));
    spnDelay->setPrefix(QStringLiteral("after "));
    sendRow->addWidget(txtSend, 1);
    sendRow->addWidget(cboSendForm);
    sendRow->addWidget(spnDelay);
    form->addRow(buddyLabel(QStringLiteral("&Send:"), txtSend), sendRow);

    auto *lineRow = new QHBoxLayout;
    cboLine = new QComboBox(this);
    cboLine->setObjectName(QStringLiteral("cboLine"));
    for (const auto &choice : lineChoices())
        cboLine->addItem(choice.second);
    spnPulse = new QSpinBox(this);
    spnPulse->setObjectName(QStringLiteral("spnPulse"));
    spnPulse->setRange(1, AnswerRules::MaxPulseMs);
    spnPulse->setValue(100);
    spnPulse->setSuffix(QStringLiteral(" ms pulse"));
    lineRow->addWidget(cboLine);
    lineRow->addWidget(spnPulse);
    lineRow->addStretch(1);
    form->addRow(buddyLabel(QStringLiteral("&Line:"), cboLine), lineRow);

    txtNote = new QLineEdit(this);
    txtNote->setObjectName(QStringLiteral("txtNote"));
    txtNote->setToolTip(QStringLiteral("Added to the note the answer leaves in the session record"));
    form->addRow(QStringLiteral("N&ote:"), txtNote);
    layout->addLayout(form);

    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    // The same dark red showThen uses for a rule the guard switched off.
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->setWordWrap(true);
    layout->addWidget(lblError);
    lblNotice = new QLabel(this);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    lblNotice->setWordWrap(true);
    layout->addWidget(lblNotice);

    auto *guardRow = new QHBoxLayout;
    spnMaxPerSecond = new QSpinBox(this);
    spnMaxPerSecond->setObjectName(QStringLiteral("spnMaxPerSecond"));
    spnMaxPerSecond->setRange(1, AnswerRules::MaxMaxPerSecond);
    spnMaxPerSecond->setPrefix(QStringLiteral("Switch a rule off past "));
    spnMaxPerSecond->setSuffix(QStringLiteral(" answers a second"));
    spnMaxPerSecond->setToolTip(QStringLiteral("A rule that matches faster than this is answering itself, "
                                               "or a flood: it is switched off and its row says why"));
    chkIgnoreEcho = new QCheckBox(QStringLiteral("I&gnore my own echo"), this);
    chkIgnoreEcho->setObjectName(QStringLiteral("chkIgnoreEcho"));
    chkIgnoreEcho->setToolTip(QStringLiteral("For a line that hears what it sends (an RS-485 adapter, a "
                                             "loopback plug): the answers' bytes coming back are not looked at"));
    guardRow->addWidget(spnMaxPerSecond);
    guardRow->addWidget(chkIgnoreEcho);
    guardRow->addStretch(1);
    layout->addLayout(guardRow);

    auto *buttons = new QHBoxLayout;
    cmdAdd = new QPushButton(QStringLiteral("&Add"), this);
    cmdApply = new QPushButton(QStringLiteral("A&pply"), this);
    cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    cmdResetHits = new QPushButton(QStringLiteral("Reset &Hits"), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // Close is left out of the loop so it lands after the stretch, at the far right.
    for (QPushButton *b : {cmdAdd, cmdApply, cmdRemove, cmdResetHits})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(cmdAdd, &QPushButton::clicked, this, &AnswerPanel::addRule);
    connect(cmdApply, &QPushButton::clicked, this, &AnswerPanel::applyRule);
    connect(cmdRemove, &QPushButton::clicked, this, &AnswerPanel::removeRule);
    // Reset Hits goes straight to AutoAnswers; the table's counts follow through hitsChanged and
    // showHits.
    connect(cmdResetHits, &QPushButton::clicked, m_answers, &AutoAnswers::resetHits);
    // fillTable's setValue and setChecked emit these signals too; guardEdited ignores them while
    // m_filling is set.
    connect(spnMaxPerSecond, &QSpinBox::valueChanged, this, &AnswerPanel::guardEdited);
    connect(chkIgnoreEcho, &QCheckBox::toggled, this, &AnswerPanel::guardEdited);
    connect(m_answers, &AutoAnswers::switchedOff, lblNotice, &QLabel::setText);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // The first argument is the new current row; showRule ignores a negative one, as when the
    // selection is cleared.
    connect(tblRules, &QTableWidget::currentCellChanged, this, [this](int row) { showRule(row); });
    // itemChanged also fires as fillTable creates and checks items, so only changes outside a
    // rebuild count as the user toggling a rule.
    connect(tblRules, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_filling && item->column() == ColOn)
            rowToggled(item->row(), item->checkState() == Qt::Checked);
    });
}

// Rebuilds every cell from AutoAnswers' rules. The current row is saved first and restored only if
// it still exists: with three rules and the third current, removing it leaves two rows and no
// restored selection.
void AnswerPanel::fillTable()
{
    m_filling = true;
    const int current = tblRules->currentRow();
    const AnswerRules &rules = m_answers->rules();
    spnMaxPerSecond->setValue(rules.guard().maxPerSecond);
    chkIgnoreEcho->setChecked(rules.guard().ignoreEcho);
    tblRules->setRowCount(rules.count());
    for (int row = 0; row < rules.count(); ++row) {
        const AnswerRule &rule = rules.rule(row);
        auto *on = new QTableWidgetItem;
        on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        on->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        tblRules->setItem(row, ColOn, on);
        tblRules->setItem(row, ColName, new QTableWidgetItem(rule.name));
        const QString when = rule.patternForm == AnswerRule::PatternForm::Hex
                                 ? QStringLiteral("hex %1").arg(rule.pattern)
                                 : QStringLiteral("\"%1\"").arg(rule.pattern);
        tblRules->setItem(row, ColWhen, new QTableWidgetItem(when));
        // The Then item is created empty so showThen finds it and sets its text, colour and
        // tooltip.
        tblRules->setItem(row, ColThen, new QTableWidgetItem);
        showThen(row);
        auto *hits = new QTableWidgetItem(QString::number(rules.hits(row)));
        hits->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        tblRules->setItem(row, ColHits, hits);
    }
    // Setting the current cell emits currentCellChanged, which refills the form from the stored
    // rule.
    if (current >= 0 && current < rules.count())
        tblRules->setCurrentCell(current, ColName);
    m_filling = false;
}

// Nothing is done for a row that has no Then item yet.
void AnswerPanel::showThen(int row)
{
    QTableWidgetItem *then = tblRules->item(row, ColThen);
    if (!then)
        return;
    const AnswerRules &rules = m_answers->rules();
    const QString text = thenText(rules.rule(row), rules.compiled(row));
    const QString off = rules.switchedOffWhy(row);
    // The guard's note comes first, in red, until the rule is on again.
    then->setText(off.isEmpty() ? text : off + QStringLiteral(" - ") + text);
    // The palette's text brush puts back the ordinary colour once the guard's note is gone.
    then->setForeground(off.isEmpty() ? tblRules->palette().text() : QBrush(QColor(0xb0, 0, 0)));
    then->setToolTip(off);
}

// Updates only the hit counts in place, bounded by both the rule count and the row count in case
// they differ before the next rebuild.
void AnswerPanel::showHits()
{
    const AnswerRules &rules = m_answers->rules();
    for (int row = 0; row < rules.count() && row < tblRules->rowCount(); ++row) {
        if (QTableWidgetItem *item = tblRules->item(row, ColHits))
            item->setText(QString::number(rules.hits(row)));
    }
}

// Copies a rule into the form; out-of-range rows are ignored. If no entry of lineChoices matches
// the rule's action, cboLine keeps its previous index.
void AnswerPanel::showRule(int row)
{
    if (row < 0 || row >= m_answers->rules().count())
        return;
    const AnswerRule &rule = m_answers->rules().rule(row);
    txtName->setText(rule.name);
    txtPattern->setText(rule.pattern);
    cboPatternForm->setCurrentIndex(rule.patternForm == AnswerRule::PatternForm::Hex ? 1 : 0);
    txtSend->setText(rule.send);
    cboSendForm->setCurrentIndex(rule.sendForm == ByteSequence::Form::Hex ? 1 : 0);
    spnDelay->setValue(rule.delayMs);
    for (int i = 0; i < lineChoices().size(); ++i) {
        if (lineChoices()[i].first == rule.line)
            cboLine->setCurrentIndex(i);
    }
    spnPulse->setValue(rule.pulseMs);
    txtNote->setText(rule.note);
    const AnswerRules::Compiled &compiled = m_answers->rules().compiled(row);
    lblError->setText(compiled.ok() ? QString() : QStringLiteral("This rule does not work: %1").arg(compiled.error));
}

// Builds a rule from the form. A blank name becomes "Answer N" with N one past the current rule
// count, even when the rule replaces an existing row. The enabled flag is left at its default;
// applyRule carries the old one over.
AnswerRule AnswerPanel::editedRule() const
{
    AnswerRule rule;
    rule.name = txtName->text().trimmed();
    if (rule.name.isEmpty())
        rule.name = QStringLiteral("Answer %1").arg(m_answers->rules().count() + 1);
    rule.patternForm
        = cboPatternForm->currentIndex() == 1 ? AnswerRule::PatternForm::Hex : AnswerRule::PatternForm::Text;
    rule.pattern = txtPattern->text();
    rule.sendForm = cboSendForm->currentIndex() == 1 ? ByteSequence::Form::Hex : ByteSequence::Form::Text;
    rule.send = txtSend->text();
    rule.delayMs = spnDelay->value();
    // With no combo entry chosen the index is -1, and value() then gives a default-constructed
    // pair.
    rule.line = lineChoices().value(cboLine->currentIndex()).first;
    rule.pulseMs = spnPulse->value();
    rule.note = txtNote->text();
    return rule;
}

// Vets a rule before it is stored. A rule that compiles but whose answer holds its own pattern is
// refused once with a warning; m_warned remembers it, so pressing again with the identical rule
// passes, while any change to the rule warns again. A compile error names the field at fault, with
// Send chosen only when the error's field is "send", and moves focus there.
bool AnswerPanel::accept(const AnswerRule &rule)
{
    const AnswerRules::Compiled compiled = AnswerRules::compile(rule);
    if (compiled.ok()) {
        if (AnswerRules::answersItself(compiled) && m_warned != rule) {
            m_warned = rule;
            lblError->setText(
                QStringLiteral("Send holds what \"When received\" looks for: on a line that gives back what it "
                               "sends (a loopback plug, an RS-485 adapter) each answer brings the next, until the "
                               "rule is switched off past %1 answers a second. Tick \"Ignore my own echo\" for "
                               "such a line. Press the button again to keep the rule as it is.")
                    .arg(m_answers->rules().guard().maxPerSecond));
            txtSend->setFocus();
            return false;
        }
        m_warned.reset();
        lblError->clear();
        return true;
    }
    QLineEdit *field = compiled.field == QLatin1String("send") ? txtSend : txtPattern;
    const QString what = field == txtSend ? QStringLiteral("Send") : QStringLiteral("When received");
    // errorAt counts from 0, the message from 1: errorAt 4 reads "(at character 5)" and puts the
    // cursor just before that character.
    const QString where
        = compiled.errorAt >= 0 ? QStringLiteral(" (at character %1)").arg(compiled.errorAt + 1) : QString();
    lblError->setText(QStringLiteral("%1: %2%3").arg(what, compiled.error, where));
    field->setFocus();
    if (compiled.errorAt >= 0)
        field->setCursorPosition(int(compiled.errorAt));
    return false;
}

// Appends the rule to a copy of the list and hands the whole list to AutoAnswers, then selects the
// new last row so the form shows it.
bool AnswerPanel::addRule()
{
    const AnswerRule rule = editedRule();
    if (!accept(rule))
        return false;
    QList<AnswerRule> rules = m_answers->rules().rules();
    rules << rule;
    m_answers->setRules(rules);
    tblRules->setCurrentCell(int(rules.size()) - 1, ColName);
    return true;
}

// With no row selected, Apply acts as Add.
bool AnswerPanel::applyRule()
{
    const int row = tblRules->currentRow();
    if (row < 0)
        return addRule();
    AnswerRule rule = editedRule();
    if (!accept(rule))
        return false;
    QList<AnswerRule> rules = m_answers->rules().rules();
    // The replaced rule keeps its on/off state, which the form does not edit.
    rule.enabled = rules[row].enabled;
    rules[row] = rule;
    m_answers->setRules(rules);
    return true;
}

// Removes the selected rule by handing AutoAnswers the shortened list; with no selection nothing
// happens.
void AnswerPanel::removeRule()
{
    const int row = tblRules->currentRow();
    if (row < 0)
        return;
    QList<AnswerRule> rules = m_answers->rules().rules();
    rules.removeAt(row);
    m_answers->setRules(rules);
}

// Called only for a user's click on the On box, never during a rebuild.
void AnswerPanel::rowToggled(int row, bool on)
{
    m_answers->setEnabled(row, on);
    // A rule the guard switched off loses its note when it is back on.
    showThen(row);
}

// Both guard values are always sent together, each taken from its control.
void AnswerPanel::guardEdited()
{
    if (m_filling)
        return;
    m_answers->setGuard({spnMaxPerSecond->value(), chkIgnoreEcho->isChecked()});
}
