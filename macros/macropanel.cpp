/*
 * A window with the table of a MacroSet, buttons beside it, and under it an editor form that
 * builds a Macro from its fields. Every change to the list (apply, remove, move, import) goes
 * through setSet. setSet keeps the per-place run state in m_running, m_counts and m_skipped as
 * long as the set, redraws the table and emits changed with the set as it was. Sending and
 * stopping are only asked for through signals, and showRun feeds a run's progress back into its
 * row. m_editing ties the editor to the row it changes, or is -1 while a new macro is written.
 */
#include "macropanel.h"

#include "macrorunner.h"
#include "replacingfile.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The table's column order. ColumnCount sizes both the header and the texts array in fillRow.
enum Column { NameColumn, KeyColumn, BytesColumn, RepeatColumn, StateColumn, ColumnCount };

// The Repeat column's text. For example, Times with intervalMs 500 and times 3 gives "every 500
// ms, 3 times". Once leaves the switch and falls to the "once" return, as does any value outside
// the three cases.
QString repeatText(const Macro &m)
{
    switch (m.repeat) {
    case Macro::Repeat::UntilStopped:
        return QStringLiteral("every %1 ms").arg(m.intervalMs);
    case Macro::Repeat::Times:
        return QStringLiteral("every %1 ms, %2 times").arg(m.intervalMs).arg(m.times);
    case Macro::Repeat::Once:
        break;
    }
    return QStringLiteral("once");
}

} // namespace

MacroPanel::MacroPanel(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("MacroPanel"));
    setWindowTitle(QStringLiteral("Macros"));
    buildControls();
    // The editor starts on a new, empty macro, with the button reading "Add".
    loadEditor(-1);
    resize(640, 460);
}

void MacroPanel::buildControls()
{
    list = new QTableWidget(0, ColumnCount, this);
    list->setObjectName(QStringLiteral("macroList"));
    list->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Key"), QStringLiteral("Bytes"),
                                     QStringLiteral("Repeat"), QStringLiteral("State")});
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place; all changes go through the form below.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setSectionResizeMode(BytesColumn, QHeaderView::Stretch);
    // A selected row is loaded into the editor; a cleared selection loads -1, which is a new
    // macro.
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] {
        loadEditor(currentRow());
        updateButtons();
    });
    // cellDoubleClicked passes a row and a column; only the row is used.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this](int row) { emit sendRequested(row); });

    // Each button gets an object name, so tests can find it.
    auto button = [this](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    };
    sendButton = button(QStringLiteral("sendButton"), QStringLiteral("&Send"));
    stopButton = button(QStringLiteral("stopButton"), QStringLiteral("S&top"));
    newButton = button(QStringLiteral("newButton"), QStringLiteral("&New"));
    removeButton = button(QStringLiteral("removeButton"), QStringLiteral("&Remove"));
    upButton = button(QStringLiteral("upButton"), QStringLiteral("&Up"));
    downButton = button(QStringLiteral("downButton"), QStringLiteral("&Down"));
    importButton = button(QStringLiteral("importButton"), QStringLiteral("&Import..."));
    exportButton = button(QStringLiteral("exportButton"), QStringLiteral("E&xport..."));
    connect(sendButton, &QPushButton::clicked, this, [this] {
        if (currentRow() >= 0)
            emit sendRequested(currentRow());
    });
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (currentRow() >= 0)
            emit stopRequested(currentRow());
    });
    connect(newButton, &QPushButton::clicked, this, [this] {
        // Clearing the selection reloads the editor only if a row was selected, so loadEditor(-1)
        // is also called directly for the case where none was.
        list->clearSelection();
        loadEditor(-1);
        nameEdit->setFocus();
    });
    connect(removeButton, &QPushButton::clicked, this, &MacroPanel::remove);
    connect(upButton, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(importButton, &QPushButton::clicked, this, &MacroPanel::chooseImport);
    connect(exportButton, &QPushButton::clicked, this, &MacroPanel::chooseExport);

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b :
         {sendButton, stopButton, newButton, removeButton, upButton, downButton, importButton, exportButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(buttons);

    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    formBox = new QComboBox(this);
    formBox->setObjectName(QStringLiteral("formBox"));
    // The index order matters: 1 is Hex and 0 is Text in editorMacro, loadEditor and
    // onFormChanged.
    formBox->addItems({QStringLiteral("Text (\\r \\n \\t \\0 \\\\ \\xNN)"), QStringLiteral("Hex")});
    bytesEdit = new QLineEdit(this);
    bytesEdit->setObjectName(QStringLiteral("bytesEdit"));
    repeatBox = new QComboBox(this);
    repeatBox->setObjectName(QStringLiteral("repeatBox"));
    // The items follow the order of Macro::Repeat's values, because loadEditor and editorMacro
    // convert between index and enum with a plain int cast.
    repeatBox->addItems({QStringLiteral("Once"), QStringLiteral("Every interval until stopped"),
                         QStringLiteral("Every interval, a number of times")});
    intervalSpin = new QSpinBox(this);
    intervalSpin->setObjectName(QStringLiteral("intervalSpin"));
    intervalSpin->setRange(Macro::MinIntervalMs, Macro::MaxIntervalMs);
    intervalSpin->setSuffix(QStringLiteral(" ms"));
    timesSpin = new QSpinBox(this);
    timesSpin->setObjectName(QStringLiteral("timesSpin"));
    timesSpin->setRange(1, Macro::MaxTimes);
    timesSpin->setSuffix(QStringLiteral(" times"));
    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    errorLabel->setWordWrap(true);
    applyButton = button(QStringLiteral("applyButton"), QStringLiteral("&Apply"));
    applyButton->setDefault(true);

    auto *repeatRow = new QHBoxLayout;
    repeatRow->addWidget(repeatBox);
    repeatRow->addWidget(intervalSpin);
    repeatRow->addWidget(timesSpin);
    repeatRow->addStretch(1);
    auto *bytesRow = new QHBoxLayout;
    bytesRow->addWidget(formBox);
    bytesRow->addWidget(bytesEdit, 1);
    auto *form = new QFormLayout;
    // A row holding several fields gets a label with a buddy of its own,
    // or its mnemonic shows as a plain "&".
    auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label(QStringLiteral("Na&me:"), nameEdit), nameEdit);
    form->addRow(label(QStringLiteral("&Bytes:"), bytesEdit), bytesRow);
    form->addRow(label(QStringLiteral("Re&peat:"), repeatBox), repeatRow);
    auto *applyRow = new QHBoxLayout;
    applyRow->addWidget(errorLabel, 1);
    applyRow->addWidget(applyButton);
    form->addRow(applyRow);

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(top, 1);
    outer->addLayout(form);

    // Changes to the name, the bytes or the repeat re-check the editor. A form change goes through
    // onFormChanged, which first rewrites the bytes.
    connect(nameEdit, &QLineEdit::textChanged, this, &MacroPanel::checkEditor);
    connect(bytesEdit, &QLineEdit::textChanged, this, &MacroPanel::checkEditor);
    connect(formBox, &QComboBox::currentIndexChanged, this, &MacroPanel::onFormChanged);
    connect(repeatBox, &QComboBox::currentIndexChanged, this, &MacroPanel::checkEditor);
    connect(applyButton, &QPushButton::clicked, this, &MacroPanel::apply);
    connect(nameEdit, &QLineEdit::returnPressed, this, &MacroPanel::apply);
    connect(bytesEdit, &QLineEdit::returnPressed, this, &MacroPanel::apply);
}

// With whole-row, single selection, every selected item lies on one row, so the first item's row
// is the selection. Returns -1 when nothing is selected.
int MacroPanel::currentRow() const
{
    const QList<QTableWidgetItem *> items = list->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

// Replaces the whole set without emitting changed. Every place is reset to idle with zero counts,
// and the editor is emptied.
void MacroPanel::setMacros(const MacroSet &set)
{
    m_set = set;
    m_running = QList<bool>(m_set.macros.size(), false);
    m_counts = QList<int>(m_set.macros.size(), 0);
    m_skipped = QList<int>(m_set.macros.size(), 0);
    fillList();
    loadEditor(-1);
}

void MacroPanel::setSet(const MacroSet &set)
{
    // The old set is kept to compare places with and to hand to changed.
    const MacroSet before = m_set;
    m_set = set;
    // resize keeps the state of existing places and adds idle, zero entries for new ones. The loop
    // below then clears each place whose macro differs. For example, moving the macro at place 2
    // to place 1 changes both places, so both show idle.
    m_running.resize(m_set.macros.size());
    m_counts.resize(m_set.macros.size());
    m_skipped.resize(m_set.macros.size());
    // A repeat belongs to the macro at its place; a place now holding
    // another macro is idle (the runner stops it on changed()).
    for (qsizetype i = 0; i < m_set.macros.size(); ++i) {
        if (i >= before.macros.size() || before.macros[i] != m_set.macros[i]) {
            m_running[i] = false;
            m_counts[i] = 0;
            m_skipped[i] = 0;
        }
    }
    fillList();
    emit changed(before);
}

void MacroPanel::fillList()
{
    // With the table's signals blocked, removing rows during the rebuild cannot reload the editor
    // through itemSelectionChanged.
    const QSignalBlocker blocker(list);
    list->setRowCount(int(m_set.macros.size()));
    for (int row = 0; row < m_set.macros.size(); ++row)
        fillRow(row);
    list->resizeColumnToContents(NameColumn);
    list->resizeColumnToContents(KeyColumn);
    updateButtons();
}

void MacroPanel::fillRow(int row)
{
    const Macro &m = m_set.macros[row];
    // A macro that cannot be sent as written (one read from an edited
    // settings file) says so in its row.
    const Macro::Checked checked = m.check();
    QString state;
    // value() gives false or 0 for a row beyond the state lists, so that row shows as idle.
    if (m_running.value(row)) {
        state = QStringLiteral("running, %1 sent").arg(m_counts.value(row));
        if (m_skipped.value(row) > 0)
            state += QStringLiteral(", ") + MacroRunner::skippedText(m_skipped.value(row));
    } else if (!checked.ok())
        state = QStringLiteral("cannot be sent: ") + checked.error;
    // Only the first nine rows show a key: row 0 shows Ctrl+1 and row 8 shows Ctrl+9. Later rows
    // are left blank.
    const QString texts[ColumnCount]
        = {m.name, row < 9 ? QStringLiteral("Ctrl+%1").arg(row + 1) : QString(),
           (m.form == ByteSequence::Form::Hex ? QStringLiteral("hex: ") : QString()) + m.text, repeatText(m), state};
    for (int c = 0; c < ColumnCount; ++c) {
        QTableWidgetItem *item = list->item(row, c);
        // Items are made the first time a cell is filled and reused after that.
        if (!item) {
            item = new QTableWidgetItem;
            list->setItem(row, c, item);
        }
        item->setText(texts[c]);
    }
    // The state cell is red for a macro that fails check(), and in the palette's text colour
    // otherwise.
    list->item(row, StateColumn)->setForeground(checked.ok() ? list->palette().text() : QBrush(QColor(0xb0, 0, 0)));
}

void MacroPanel::showRun(int row, bool running, int count, int skipped)
{
    // A report for a place the set no longer has, for example after a remove, is dropped.
    if (row < 0 || row >= m_set.macros.size())
        return;
    m_running[row] = running;
    m_counts[row] = count;
    m_skipped[row] = skipped;
    fillRow(row);
    updateButtons();
}

void MacroPanel::updateButtons()
{
    const int row = currentRow();
    sendButton->setEnabled(row >= 0);
    // Stop is offered only for a row that is shown as running.
    stopButton->setEnabled(row >= 0 && m_running.value(row));
    removeButton->setEnabled(row >= 0);
    upButton->setEnabled(row > 0);
    // Down needs a row after the selected one; with 3 macros and row 2 selected, it is disabled.
    downButton->setEnabled(row >= 0 && row + 1 < m_set.macros.size());
}

void MacroPanel::loadEditor(int row)
{
    m_editing = row;
    // A row outside the set, such as -1, gives a default Macro and so a blank editor.
    const Macro m = row >= 0 && row < m_set.macros.size() ? m_set.macros[row] : Macro();
    // Blocking these signals stops each setter from running checkEditor, and stops the form change
    // from converting the bytes through onFormChanged. checkEditor runs once at the end instead.
    const QSignalBlocker b1(nameEdit), b2(formBox), b3(bytesEdit), b4(repeatBox);
    nameEdit->setText(m.name);
    formBox->setCurrentIndex(m.form == ByteSequence::Form::Hex ? 1 : 0);
    // The form now shown, so that the next form change converts the bytes from it.
    m_shownForm = formBox->currentIndex();
    bytesEdit->setText(m.text);
    repeatBox->setCurrentIndex(int(m.repeat));
    intervalSpin->setValue(m.intervalMs);
    timesSpin->setValue(m.times);
    // The button's text shows whether the editor replaces a row or adds one.
    applyButton->setText(row >= 0 ? QStringLiteral("&Apply") : QStringLiteral("&Add"));
    checkEditor();
}

void MacroPanel::editNew(const Macro &macro)
{
    {
        // The block ends before loadEditor runs, so clearing the selection does not reload the
        // editor on its own.
        const QSignalBlocker blocker(list);
        list->clearSelection();
    }
    loadEditor(-1);
    // nameEdit and bytesEdit stay unblocked, so their textChanged runs checkEditor. formBox is
    // blocked so the given text is not converted as if it were written in the previous form.
    const QSignalBlocker b1(formBox), b2(repeatBox);
    nameEdit->setText(macro.name);
    formBox->setCurrentIndex(macro.form == ByteSequence::Form::Hex ? 1 : 0);
    m_shownForm = formBox->currentIndex();
    bytesEdit->setText(macro.text);
    repeatBox->setCurrentIndex(int(macro.repeat));
    intervalSpin->setValue(macro.intervalMs);
    timesSpin->setValue(macro.times);
    updateButtons();
    checkEditor();
    nameEdit->setFocus();
}

Macro MacroPanel::editorMacro() const
{
    Macro m;
    // The name is trimmed; the bytes text is kept exactly as typed.
    m.name = nameEdit->text().trimmed();
    m.form = formBox->currentIndex() == 1 ? ByteSequence::Form::Hex : ByteSequence::Form::Text;
    m.text = bytesEdit->text();
    m.repeat = Macro::Repeat(repeatBox->currentIndex());
    m.intervalMs = intervalSpin->value();
    m.times = timesSpin->value();
    return m;
}

void MacroPanel::checkEditor()
{
    const Macro m = editorMacro();
    intervalSpin->setEnabled(m.repeat != Macro::Repeat::Once);
    timesSpin->setEnabled(m.repeat == Macro::Repeat::Times);
    const Macro::Checked checked = m.check();
    // An empty new macro is not an error yet: nothing has been written.
    const bool untouched = m_editing < 0 && m.name.isEmpty() && m.text.isEmpty();
    QString error;
    // A malformed sequence is reported ahead of a missing name.
    if (!checked.ok())
        error = checked.error;
    else if (m.name.isEmpty())
        error = QStringLiteral("give the macro a name");
    errorLabel->setText(untouched ? QString() : error);
    // Apply stays disabled for an untouched new macro, even though its message is hidden.
    applyButton->setEnabled(error.isEmpty());
}

void MacroPanel::onFormChanged()
{
    // Bytes already written keep their value in the other form; text that
    // is not a sequence yet stays as it is, to be corrected.
    const auto oldForm = m_shownForm == 1 ? ByteSequence::Form::Hex : ByteSequence::Form::Text;
    const auto newForm = formBox->currentIndex() == 1 ? ByteSequence::Form::Hex : ByteSequence::Form::Text;
    m_shownForm = formBox->currentIndex();
    // Text that does not parse in the old form is left as it is, and checkEditor then judges it in
    // the new form.
    const ByteSequence::Parse p = ByteSequence::parse(bytesEdit->text(), oldForm);
    if (p.ok() && oldForm != newForm)
        bytesEdit->setText(ByteSequence::format(p.bytes, newForm));
    checkEditor();
}

bool MacroPanel::apply()
{
    const Macro m = editorMacro();
    const Macro::Checked checked = m.check();
    // The checks run again because Return in either edit reaches apply even while the Apply button
    // is disabled.
    if (!checked.ok() || m.name.isEmpty()) {
        errorLabel->setText(!checked.ok() ? checked.error : QStringLiteral("give the macro a name"));
        applyButton->setEnabled(false);
        return false;
    }
    MacroSet set = m_set;
    // A row outside the set, such as -1, appends the macro instead of replacing one.
    int row = m_editing;
    if (row >= 0 && row < set.macros.size()) {
        set.macros[row] = m;
    } else {
        set.macros.append(m);
        row = int(set.macros.size()) - 1;
    }
    // setSet emits changed. Selecting the row then loads it into the editor when the selection
    // changes, so a newly added macro becomes the row being edited.
    setSet(set);
    list->selectRow(row);
    return true;
}

void MacroPanel::remove()
{
    const int row = currentRow();
    if (row < 0)
        return;
    MacroSet set = m_set;
    set.macros.removeAt(row);
    setSet(set);
    // loadEditor(-1) is called directly because clearSelection reloads the editor only when a row
    // was still selected.
    list->clearSelection();
    loadEditor(-1);
}

void MacroPanel::moveSelected(int by)
{
    const int row = currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_set.macros.size())
        return;
    MacroSet set = m_set;
    // Both places count as changed in setSet, so any repeats shown at them go idle.
    set.macros.move(row, to);
    setSet(set);
    list->selectRow(to);
}

bool MacroPanel::importFrom(const QString &fileName, QString *why)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    MacroSet read;
    // m_set is untouched until the file has been read and parsed, so a failed import changes
    // nothing.
    if (!MacroSet::fromJson(file.readAll(), &read, why))
        return false;
    MacroSet set = m_set;
    // The imported macros are appended after the existing ones.
    set.macros += read.macros;
    setSet(set);
    return true;
}

bool MacroPanel::exportTo(const QString &fileName, QString *why) const
{
    // The result and *why come from ReplacingFile::save.
    return ReplacingFile::save(fileName, m_set.toJson(), why);
}

void MacroPanel::chooseImport()
{
    const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Import Macros"), QString(),
                                                      QStringLiteral("Macro files (*.json);;All files (*)"));
    if (name.isEmpty())
        return;
    QString why;
    if (!importFrom(name, &why))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not import %1: %2").arg(name, why));
}

void MacroPanel::chooseExport()
{
    QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Export Macros"), QStringLiteral("macros.json"),
                                                QStringLiteral("Macro files (*.json);;All files (*)"));
    if (name.isEmpty())
        return;
    QString why;
    if (!exportTo(name, &why))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1: %2").arg(name, why));
}
