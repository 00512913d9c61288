/*
 * Turns the timeline table's selection, or the rows it shows, into clipboard data or files. Every
 * button and the Copy shortcut leads either to copySelection or to askAndWrite, which asks for a
 * file name in the folder last used and remembers that folder only after the write succeeded. Byte
 * copies and exports pass the selected rows' bytes through ByteExport. Save view and Export rows
 * go through writeRows: it calls the finish-work callback, picks the rows with chosenRows, opens a
 * ReplacingFile and commits it only after the writer has run to its end under a progress dialog.
 * Each outcome goes to the status label, and a failure also to a warning box.
 */
#include "timelineexport.h"

#include "framesaver.h"
#include "lastfolder.h"
#include "paneclipboard.h"
#include "replacingfile.h"
#include "rowreport.h"
#include "timelinemodel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>

#include <climits>

namespace {
// Rows saved between looks at the progress dialog.
constexpr qint64 kSaveBudget = 5000;

// Runs a writer's steps (FrameSaver, RowReportWriter) under a progress
// dialog that shows after half a second and can cancel. False when a step
// failed or it was cancelled (then `cancelled` is set).
template<typename Writer>
bool stepWithProgress(Writer &writer, const QString &label, QWidget *parent, bool *cancelled)
{
    // The dialog's range is an int, so a count beyond INT_MAX is clamped; the progress values set
    // below are clamped the same way.
    QProgressDialog progress(label, QStringLiteral("Cancel"), 0, int(std::min<qint64>(writer.count(), INT_MAX)),
                             parent);
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only if the work is still going after 500 ms, so a short write never
    // flashes one.
    progress.setMinimumDuration(500);
    // step returns true while rows remain, handling up to kSaveBudget rows per call; setValue on a
    // modal dialog processes events, which is how a click on Cancel is seen between steps.
    while (writer.step(kSaveBudget)) {
        progress.setValue(int(std::min<qint64>(writer.rowsDone(), INT_MAX)));
        if (progress.wasCanceled())
            break;
    }
    *cancelled = progress.wasCanceled();
    // A stop caused by the writer's own error leaves cancelled false but errorString non-empty;
    // either one makes the result false.
    const bool ok = !*cancelled && writer.errorString().isEmpty();
    progress.reset();
    return ok;
}

// A writer's whole run, from its header to what it buffered.
template<typename Writer>
bool runWriter(Writer &writer, const QString &label, QWidget *parent, bool *cancelled, QString *why)
{
    // When begin fails, stepping is skipped; finish runs only when both begin and the steps
    // succeeded, and errorString is read on any failure.
    bool ok = writer.begin() && stepWithProgress(writer, label, parent, cancelled);
    ok = ok && writer.finish();
    if (!ok)
        *why = writer.errorString();
    return ok;
}
} // namespace

TimelineExport::TimelineExport(QWidget *window, const Controls &controls, TimelineModel *model, QTableView *view,
                               QLabel *status, FinishWork finishWork)
    : QObject(window)
    , m_window(window)
    , m_controls(controls)
    , m_model(model)
    , m_view(view)
    , m_status(status)
    , m_finishWork(std::move(finishWork))
{
    // The format is read from the combo box at the moment of the click, not when the connection is
    // made.
    connect(m_controls.copy, &QPushButton::clicked, this, [this] { copySelection(chosenFormat()); });
    connect(m_controls.exportBytes, &QPushButton::clicked, this, [this] {
        const ByteExport::Format format = chosenFormat();
        // Checked before the file dialog, so an empty selection never brings up a prompt.
        if (selectedRows().isEmpty()) {
            m_status->setText(QStringLiteral("No rows selected"));
            return;
        }
        // Raw gives "packets.bin", CArray "packets.c", any other format "packets.txt".
        const QString suffix = format == ByteExport::Format::Raw      ? QStringLiteral("bin")
                               : format == ByteExport::Format::CArray ? QStringLiteral("c")
                                                                      : QStringLiteral("txt");
        askAndWrite(QStringLiteral("Export selected packets"), QStringLiteral("packets.") + suffix, QString(),
                    [this, format](const QString &name) { return exportSelection(format, name); });
    });
    connect(m_controls.saveView, &QPushButton::clicked, this, [this] {
        askAndWrite(QStringLiteral("Save view"), QStringLiteral("frames.pcapng"),
                    QStringLiteral("pcapng files (*.pcapng);;All files (*)"),
                    [this](const QString &name) { return saveView(name); });
    });
    connect(m_controls.exportRows, &QPushButton::clicked, this, [this] {
        askAndWrite(QStringLiteral("Export rows"), QStringLiteral("rows.csv"),
                    QStringLiteral("CSV files (*.csv);;JSON files (*.json)"),
                    [this](const QString &name) { return exportRows(name); });
    });
    // The shortcut is scoped to the view widget, so the platform's Copy keys copy bytes only while
    // the table has focus.
    auto *copy = new QShortcut(QKeySequence::Copy, m_view);
    copy->setContext(Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] { copySelection(chosenFormat()); });
}

ByteExport::Format TimelineExport::chosenFormat() const
{
    // The combo box's item data holds each format's enum value as an int.
    return ByteExport::Format(m_controls.format->currentData().toInt());
}

void TimelineExport::askAndWrite(const QString &title, const QString &suggested, const QString &filter,
                                 const std::function<bool(const QString &fileName)> &write)
{
    const QString folder = LastFolder::Get(m_settings);
    // The suggested name is joined to the folder last used, e.g. "rows.csv" inside it.
    const QString name = QFileDialog::getSaveFileName(m_window, title, QDir(folder).filePath(suggested), filter);
    // An empty name means the dialog was cancelled.
    if (name.isEmpty())
        return;
    if (write(name))
        LastFolder::Remember(m_settings, name);
}

void TimelineExport::couldNotWrite(const QString &fileName, const QString &why)
{
    QMessageBox::warning(m_window, m_window->windowTitle(),
                         QStringLiteral("Could not write %1: %2").arg(fileName, why));
}

QList<int> TimelineExport::selectedRows() const
{
    QList<int> rows;
    // Several ranges can cover the same row (cells of one row in different columns), so rows are
    // gathered range by range, then sorted and made unique.
    const QItemSelection selection = m_view->selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QByteArray TimelineExport::selectionBytes(ByteExport::Format format) const
{
    // The wait cursor is pushed and popped around the gathering; the two calls must stay paired.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QByteArray out = ByteExport::Export(format, m_model->rowBytes(selectedRows()));
    QApplication::restoreOverrideCursor();
    return out;
}

void TimelineExport::copySelection(ByteExport::Format format)
{
    const QByteArray bytes = selectionBytes(format);
    // An empty result is reported instead of replacing what the clipboard held.
    if (bytes.isEmpty()) {
        m_status->setText(QStringLiteral("No bytes selected"));
        return;
    }
    if (format == ByteExport::Format::Raw) {
        // The panes' own clipboard block: a paste into the output pane gives
        // these bytes exactly, NULs included.
        BinaryTextBox::PutBytesOnClipboard(0, bytes);
    } else {
        // fromLatin1 maps each byte to exactly one character, so no byte is dropped or merged.
        QApplication::clipboard()->setText(QString::fromLatin1(bytes));
    }
    m_status->setText(QStringLiteral("Copied %1 bytes as %2").arg(bytes.size()).arg(m_controls.format->currentText()));
}

bool TimelineExport::exportSelection(ByteExport::Format format, const QString &fileName)
{
    const QByteArray bytes = selectionBytes(format);
    QString why;
    // The file is written whole or not at all; why holds the reason on failure.
    if (!ReplacingFile::save(fileName, bytes, &why)) {
        couldNotWrite(fileName, why);
        return false;
    }
    m_status->setText(QStringLiteral("Wrote %1 bytes to %2").arg(bytes.size()).arg(fileName));
    return true;
}

QList<qint64> TimelineExport::rowsToSave() const
{
    QList<qint64> rows;
    const QList<int> selected = selectedRows();
    // A single selected row, or none, means the whole view; only two or more selected rows count
    // as a selection. Open rows have framedIndex -1 and are left out.
    if (selected.size() > 1) {
        for (int row : selected) {
            const qint64 i = m_model->framedIndex(row);
            if (i >= 0)
                rows.append(i);
        }
    }
    return rows;
}

TimelineExport::ChosenRows TimelineExport::chosenRows() const
{
    ChosenRows chosen;
    const QList<qint64> selected = rowsToSave();
    // The same two-or-more rule as in rowsToSave, so `selected` agrees with how the list was
    // built.
    chosen.selected = selectedRows().size() > 1;
    // The rows still open at a live session's end are not frames yet.
    chosen.count = chosen.selected ? selected.size() : m_model->rowCount();
    // Open rows sit only after the closed ones, so trimming from the back while framedIndex is
    // negative drops exactly them: 10 rows with the last 2 open give a count of 8.
    while (!chosen.selected && chosen.count > 0 && m_model->framedIndex(int(chosen.count - 1)) < 0)
        --chosen.count;
    // The selection case captures its own copy of the list; the whole-view case asks the model on
    // each call, so it relies on the rows not changing while the writer runs.
    if (chosen.selected)
        chosen.rowAt = [selected](qint64 k) { return selected[k]; };
    else
        chosen.rowAt = [model = m_model](qint64 k) { return model->framedIndex(int(k)); };
    return chosen;
}

bool TimelineExport::writeRows(const QString &fileName, const Words &words, const Write &write)
{
    // Runs before the rows are chosen, so the count covers everything framed and filtered, not
    // just as far as the stepped work had got.
    m_finishWork();
    const ChosenRows chosen = chosenRows();
    ReplacingFile file(fileName);
    QString why;
    if (!file.open(&why)) {
        couldNotWrite(fileName, why);
        return false;
    }
    bool cancelled = false;
    // write returns false for a cancel as well as for a failure.
    bool ok = write(file.device(), chosen, &cancelled, &why);
    // Cancelled or failed, a file that was there stays as it was.
    ok = ok && file.commit(&why);
    if (!ok) {
        // A cancel was asked for, so only a real failure gets a warning box.
        if (!cancelled)
            couldNotWrite(fileName, why);
        m_status->setText(cancelled ? words.cancelled : words.failed);
        return false;
    }
    // E.g. "Exported 3 selected rows to rows.csv".
    m_status->setText(
        words.done.arg(chosen.count)
            .arg(chosen.selected ? QStringLiteral("selected rows") : QStringLiteral("rows shown"), fileName));
    return true;
}

bool TimelineExport::saveView(const QString &fileName)
{
    const Words words{QStringLiteral("Saving %1 rows..."), QStringLiteral("Saving cancelled"),
                      QStringLiteral("Saving failed"), QStringLiteral("Saved %1 %2 to %3")};
    return writeRows(fileName, words,
                     [this, &words](QIODevice *file, const ChosenRows &chosen, bool *cancelled, QString *why) {
                         // The saver reads each row through chosen.rowAt, from k = 0 up to
                         // chosen.count.
                         FrameSaver saver(m_model->framedRows(), chosen.rowAt, chosen.count, file);
                         return runWriter(saver, words.progress.arg(chosen.count), m_window, cancelled, why);
                     });
}

bool TimelineExport::exportRows(const QString &fileName)
{
    const Words words{QStringLiteral("Exporting %1 rows..."), QStringLiteral("Export cancelled"),
                      QStringLiteral("Export failed"), QStringLiteral("Exported %1 %2 to %3")};
    return writeRows(
        fileName, words,
        [this, &words, &fileName](QIODevice *file, const ChosenRows &chosen, bool *cancelled, QString *why) {
            // The report format follows the chosen file name, so typing a .json name gives JSON
            // whichever filter is shown.
            RowReport report(m_model->framedRows(), m_model->decodeAs(), ReportFormats::forFileName(fileName));
            RowReportWriter writer(report, chosen.rowAt, chosen.count, file);
            return runWriter(writer, words.progress.arg(chosen.count), m_window, cancelled, why);
        });
}
