/*
 * Offers the left-over session records from LeftoverRecords::scan in a window that does not block
 * the rest of the program. Saving asks for a target and hands the moves to one worker thread
 * through startMoves. movesDone collects their results back on the window's thread. Discarding
 * asks first, then deletes on the window's thread. m_worker is the shared gate: while it is set,
 * the buttons and list are disabled, new saves are refused and refresh leaves the list alone.
 * removeRows drops each row that was saved or discarded and accepts the dialog once the list is
 * empty.
 */
#include "leftoverrecordsdialog.h"

#include "lastfolder.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Column indices, in the order of the header labels set in the constructor.
enum Column { NameColumn, SizeColumn, TimeColumn, PortColumn };
// The full path is kept on the name column, while the row shows only the file name.
constexpr int PathRole = Qt::UserRole;
// The raw byte count, kept beside the locale-formatted text so discardAll can add the sizes up.
constexpr int SizeRole = Qt::UserRole + 1;
// Failures listed by name in one warning; the rest are counted.
constexpr int FailuresShown = 10;

} // namespace

LeftoverRecordsDialog *LeftoverRecordsDialog::offer(const QString &directory, QWidget *parent,
                                                    LeftoverRecordsDialog *open, QSettings *settings)
{
    // An open dialog that finds nothing left is closed, which deletes it because of
    // WA_DeleteOnClose, and null tells the caller to drop its pointer.
    if (open) {
        if (!open->refresh()) {
            open->close();
            return nullptr;
        }
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *dialog = new LeftoverRecordsDialog(directory, parent);
    // Set after construction, so the settings are in place before any save dialog asks for the
    // last folder.
    dialog->m_settings = settings;
    // A new dialog with nothing to offer is deleted before it is ever shown.
    if (!dialog->refresh()) {
        delete dialog;
        return nullptr;
    }
    dialog->show();
    return dialog;
}

LeftoverRecordsDialog::LeftoverRecordsDialog(const QString &directory, QWidget *parent)
    : QDialog(parent)
    , m_directory(directory)
{
    setObjectName(QStringLiteral("leftoverRecordsDialog"));
    setWindowTitle(QStringLiteral("Session Records Left Behind"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the port goes on being recorded while the question waits.
    setWindowModality(Qt::NonModal);

    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("leftoverRecordList"));
    m_list->setHeaderLabels(
        {QStringLiteral("Record"), QStringLiteral("Size"), QStringLiteral("Last Written"), QStringLiteral("Port")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setStretchLastSection(true);
    // The port column is left out here because setStretchLastSection makes it take the remaining
    // width.
    for (int column : {NameColumn, SizeColumn, TimeColumn})
        m_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    m_busy = new QLabel(this);
    m_busy->hide();

    auto button = [this](const QString &text, const QString &name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        // No button becomes the default by taking focus, so Enter stays on Save, the default set
        // below.
        b->setAutoDefault(false);
        return b;
    };
    m_open = button(QStringLiteral("&Open"), QStringLiteral("leftoverOpen"));
    m_save = button(QStringLiteral("&Save..."), QStringLiteral("leftoverSave"));
    m_discard = button(QStringLiteral("&Discard..."), QStringLiteral("leftoverDiscard"));
    m_saveAll = button(QStringLiteral("Save All to &Folder..."), QStringLiteral("leftoverSaveAll"));
    m_discardAll = button(QStringLiteral("Discard &All..."), QStringLiteral("leftoverDiscardAll"));
    m_later = button(QStringLiteral("Ask &Later"), QStringLiteral("leftoverLater"));
    m_save->setDefault(true);

    auto *one = new QHBoxLayout;
    one->addWidget(m_open);
    one->addWidget(m_save);
    one->addWidget(m_discard);
    one->addStretch();
    one->addWidget(m_saveAll);
    one->addWidget(m_discardAll);
    auto *close = new QHBoxLayout;
    close->addWidget(m_busy);
    close->addStretch();
    close->addWidget(m_later);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_list, 1);
    layout->addLayout(one);
    layout->addLayout(close);
    resize(640, 320);

    // Opening leaves the row in the list; the record is only saved or discarded by the other
    // buttons.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (!selectedSpool().isEmpty())
            emit openRequested(selectedSpool());
    });
    connect(m_save, &QPushButton::clicked, this, &LeftoverRecordsDialog::saveSelected);
    connect(m_discard, &QPushButton::clicked, this, &LeftoverRecordsDialog::discardSelected);
    connect(m_saveAll, &QPushButton::clicked, this, &LeftoverRecordsDialog::saveAll);
    connect(m_discardAll, &QPushButton::clicked, this, &LeftoverRecordsDialog::discardAll);
    // What is left is offered again at the next start.
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &LeftoverRecordsDialog::updateButtons);
    // Double-clicking or pressing Enter on a row starts a save of that row.
    connect(m_list, &QTreeWidget::itemActivated, this, &LeftoverRecordsDialog::saveSelected);
}

LeftoverRecordsDialog::~LeftoverRecordsDialog()
{
    // The worker's function reads m_moves and m_cancel on this object, so the thread must have
    // returned before the object goes away.
    if (m_worker) {
        // A copy stops at its next piece, leaving the record as it was.
        m_cancel = true;
        m_worker->wait();
        delete m_worker;
    }
}

bool LeftoverRecordsDialog::refresh()
{
    // While saves run the list stays as it is, and true keeps offer from closing a dialog that is
    // busy.
    if (m_worker)
        return true; // brought up to date when the saves are done
    // The selection is remembered by path, because clear() deletes every item.
    const QString current = selectedSpool();
    m_list->clear();
    const QLocale locale;
    QList<QTreeWidgetItem *> items;
    for (const LeftoverRecord &r : LeftoverRecords::scan(m_directory)) {
        auto *item = new QTreeWidgetItem;
        item->setText(NameColumn, QFileInfo(r.path).fileName());
        item->setData(NameColumn, PathRole, r.path);
        item->setText(SizeColumn, locale.formattedDataSize(r.size));
        item->setData(SizeColumn, SizeRole, r.size);
        item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(TimeColumn, locale.toString(r.lastWritten, QLocale::ShortFormat));
        item->setText(PortColumn, r.port.isEmpty() ? QStringLiteral("no port opened") : r.port);
        items << item;
    }
    m_list->addTopLevelItems(items);
    // The first row is the fallback, or null when the scan found nothing. For example, with b
    // selected and a rescan giving a, b, c, b stays selected; if b has gone, a is selected.
    QTreeWidgetItem *select = m_list->topLevelItem(0);
    for (QTreeWidgetItem *item : std::as_const(items)) {
        if (item->data(NameColumn, PathRole).toString() == current)
            select = item;
    }
    m_list->setCurrentItem(select);
    updateText();
    updateButtons();
    // False when the scan found no record; offer then closes or deletes the dialog.
    return !items.isEmpty();
}

void LeftoverRecordsDialog::updateText()
{
    const int n = m_list->topLevelItemCount();
    // The wording is singular only for exactly one record; any other count, zero included, gets
    // the plural text.
    m_text->setText(n == 1 ? QStringLiteral("A run of Portlark that did not end properly left its session record "
                                            "behind in %1. It opens in Wireshark as it is. Save it, or discard it?")
                                 .arg(QDir::toNativeSeparators(m_directory))
                           : QStringLiteral("Runs of Portlark that did not end properly left %1 session records "
                                            "behind in %2. Each opens in Wireshark as it is. Save them, or discard "
                                            "them?")
                                 .arg(n)
                                 .arg(QDir::toNativeSeparators(m_directory)));
}

void LeftoverRecordsDialog::updateButtons()
{
    const bool idle = !m_worker;
    const bool any = m_list->topLevelItemCount() > 0;
    const bool one = !selectedSpool().isEmpty();
    m_open->setEnabled(idle && one);
    m_save->setEnabled(idle && one);
    m_discard->setEnabled(idle && one);
    m_saveAll->setEnabled(idle && any);
    m_discardAll->setEnabled(idle && any);
    // The list is disabled during saves, so the selection cannot change under a save in progress.
    m_list->setEnabled(idle);
}

QString LeftoverRecordsDialog::selectedSpool() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    // SingleSelection means there is at most one selected row; an empty string means none is
    // selected.
    return selected.isEmpty() ? QString() : selected.constFirst()->data(NameColumn, PathRole).toString();
}

QStringList LeftoverRecordsDialog::allSpools() const
{
    QStringList spools;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        spools << m_list->topLevelItem(i)->data(NameColumn, PathRole).toString();
    return spools;
}

void LeftoverRecordsDialog::saveSelected()
{
    const QString spool = selectedSpool();
    if (spool.isEmpty() || m_worker)
        return;
    // A window-modal dialog started with open(), so this dialog's own code keeps running and the
    // dialog deletes itself once it closes.
    auto *dialog = new QFileDialog(this, QStringLiteral("Save Session Record"));
    dialog->setObjectName(QStringLiteral("leftoverRecordSaveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilters({QStringLiteral("pcapng capture (*.pcapng)")});
    dialog->setDefaultSuffix(QStringLiteral("pcapng"));
    // Never the spool folder, whose own file names a save there would take.
    dialog->setDirectory(LastFolder::Get(m_settings, m_directory));
    dialog->selectFile(QFileInfo(spool).fileName());
    // The dialog has asked before replacing a file of that name.
    connect(dialog, &QFileDialog::fileSelected, this, [this, spool](const QString &target) {
        LastFolder::Remember(m_settings, target);
        // With QFileDialog's default confirmation on overwrite, Replace only applies to a name the
        // user has already agreed to replace.
        startMoves({Move{spool, target, LeftoverRecords::Existing::Replace, {}, {}, false}});
    });
    dialog->open();
}

void LeftoverRecordsDialog::saveAll()
{
    if (m_worker || m_list->topLevelItemCount() == 0)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Save All Session Records to Folder"));
    dialog->setObjectName(QStringLiteral("leftoverRecordFolderDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(LastFolder::Get(m_settings, m_directory));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        const QFileInfo chosen(folder);
        // Canonical paths are compared, so a link to the spool folder or another spelling of it is
        // refused as well.
        if (chosen.canonicalFilePath() == QFileInfo(m_directory).canonicalFilePath()) {
            warn({QStringLiteral("%1 is the folder the records are in; choose another.").arg(folder)});
            return;
        }
        LastFolder::Remember(m_settings, folder, true);
        // Files already there stay; a record whose name is taken gets a
        // number.
        QList<Move> moves;
        // Targets are taken from the rows as they stand when the folder is chosen, and each record
        // keeps its own file name.
        for (const QString &spool : allSpools())
            moves << Move{spool,
                          QDir(folder).filePath(QFileInfo(spool).fileName()),
                          LeftoverRecords::Existing::NumberAnew,
                          {},
                          {},
                          false};
        startMoves(moves);
    });
    dialog->open();
}

void LeftoverRecordsDialog::startMoves(const QList<Move> &moves)
{
    if (m_worker || moves.isEmpty())
        return;
    // The moves are copied into a member, and the worker fills in ok, savedAs and error in place.
    // This thread reads them only after the worker has finished.
    m_moves = moves;
    m_cancel = false;
    m_worker = QThread::create([this] {
        // A set m_cancel stops the loop, and the moves not yet reached keep ok false and an empty
        // error.
        for (Move &m : m_moves) {
            if (m_cancel)
                break;
            m.ok = LeftoverRecords::save(m.spool, m.target, m.existing, &m.savedAs, &m.error, &m_cancel);
        }
    });
    // finished is emitted from the worker thread, so movesDone runs queued on this object's
    // thread.
    connect(m_worker, &QThread::finished, this, &LeftoverRecordsDialog::movesDone);
    m_busy->setText(moves.size() == 1 ? QStringLiteral("Saving...")
                                      : QStringLiteral("Saving %1 records...").arg(moves.size()));
    m_busy->show();
    m_worker->start();
    // Called after start so m_worker is already set and every action is disabled.
    updateButtons();
}

void LeftoverRecordsDialog::movesDone()
{
    // Waiting makes sure the thread has fully returned before it is deleted.
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    m_busy->hide();
    QStringList saved;
    QStringList failures;
    for (const Move &m : std::as_const(m_moves)) {
        if (m.ok)
            saved << m.spool;
        else if (!m.error.isEmpty())
            failures << QStringLiteral("Could not save %1: %2").arg(QFileInfo(m.spool).fileName(), m.error);
    }
    // For example, with moves a and c saved and b failing, the message names two records and the
    // folder of the first target. Rows a and c are then removed and b's failure is shown.
    if (saved.size() == 1)
        emit message(QStringLiteral("Session record saved to %1").arg(m_moves.constFirst().savedAs));
    else if (!saved.isEmpty())
        emit message(QStringLiteral("%1 session records saved to %2")
                         .arg(saved.size())
                         .arg(QFileInfo(m_moves.constFirst().target).absolutePath()));
    m_moves.clear();
    removeRows(saved);
    warn(failures);
}

void LeftoverRecordsDialog::discardSelected()
{
    const QString spool = selectedSpool();
    if (spool.isEmpty() || m_worker)
        return;
    // There is exactly one selected row, since selectedSpool returned a path; the question repeats
    // that row's own texts.
    const QTreeWidgetItem *item = m_list->selectedItems().constFirst();
    confirmDiscard(
        QStringLiteral("Discard Session Record"),
        QStringLiteral("Discard the session record %1 (%2, last written %3, %4)? It is deleted for good.")
            .arg(item->text(NameColumn), item->text(SizeColumn), item->text(TimeColumn), item->text(PortColumn)),
        QStringLiteral("&Discard"), {spool});
}

void LeftoverRecordsDialog::discardAll()
{
    if (m_worker || m_list->topLevelItemCount() == 0)
        return;
    // The sizes come from SizeRole, not from the formatted text, so they can be added up.
    qint64 total = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        total += m_list->topLevelItem(i)->data(SizeColumn, SizeRole).toLongLong();
    const int n = m_list->topLevelItemCount();
    confirmDiscard(
        QStringLiteral("Discard All Session Records"),
        QStringLiteral("Discard %1 (%2 in all)? %3 deleted for good.")
            .arg(n == 1 ? QStringLiteral("the session record") : QStringLiteral("all %1 session records").arg(n),
                 QLocale().formattedDataSize(total), n == 1 ? QStringLiteral("It is") : QStringLiteral("They are")),
        QStringLiteral("Discard &All"), allSpools());
}

void LeftoverRecordsDialog::confirmDiscard(const QString &title, const QString &text, const QString &yes,
                                           const QStringList &spools)
{
    // Created without buttons, so the destructive choice and Cancel are the only two.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("leftoverDiscardBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *discard = box->addButton(yes, QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Enter deletes nothing.
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    // `spools` is captured by value, so the records deleted are the ones listed when the user was
    // asked.
    connect(box, &QMessageBox::buttonClicked, this, [this, discard, spools](QAbstractButton *clicked) {
        if (clicked == discard)
            this->discard(spools);
    });
    // Modal to this dialog only: the window behind stays usable.
    box->open();
}

void LeftoverRecordsDialog::discard(const QStringList &spools)
{
    QStringList gone;
    QStringList failures;
    // Each record is deleted in turn on this thread, and a failure does not stop the rest.
    for (const QString &spool : spools) {
        QString error;
        if (LeftoverRecords::discard(spool, &error))
            gone << spool;
        else
            failures << QStringLiteral("Could not discard %1: %2").arg(QFileInfo(spool).fileName(), error);
    }
    if (!gone.isEmpty())
        emit message(gone.size() == 1 ? QStringLiteral("Session record %1 discarded").arg(gone.constFirst())
                                      : QStringLiteral("%1 session records discarded").arg(gone.size()));
    removeRows(gone);
    warn(failures);
}

void LeftoverRecordsDialog::removeRows(const QStringList &spools)
{
    const QSet<QString> gone(spools.cbegin(), spools.cend());
    // Going backwards keeps the indices of the rows not yet visited valid while rows are taken
    // out.
    for (int i = m_list->topLevelItemCount() - 1; i >= 0; --i) {
        if (gone.contains(m_list->topLevelItem(i)->data(NameColumn, PathRole).toString()))
            delete m_list->takeTopLevelItem(i);
    }
    updateText();
    updateButtons();
    // Once every record has been saved or discarded, the dialog closes itself as accepted.
    if (m_list->topLevelItemCount() == 0)
        accept();
}

void LeftoverRecordsDialog::warn(const QStringList &failures)
{
    if (failures.isEmpty())
        return;
    // For example, 13 failures show ten lines followed by "(and 3 more)".
    QString text = failures.mid(0, FailuresShown).join(QLatin1Char('\n'));
    if (failures.size() > FailuresShown)
        text += QStringLiteral("\n(and %1 more)").arg(failures.size() - FailuresShown);
    // Its parent may close while it is up.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Session Records Left Behind"), text,
                                QMessageBox::Ok, parentWidget());
    box->setObjectName(QStringLiteral("leftoverFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}
