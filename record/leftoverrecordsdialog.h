#pragma once

#include "leftoverrecords.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <atomic>

class QLabel;
class QPushButton;
class QThread;
class QTreeWidget;

// Offers back, in one window that leaves the program usable, the session
// records that runs which did not end properly left behind: each can be
// saved where the user says or discarded, all of them saved into one folder
// or discarded, or the question left for the next start. Deleting always
// asks first. Only the list of records is held, however many there are.
class LeftoverRecordsDialog : public QDialog
{
    Q_OBJECT

public:
    // Looks in `directory` and shows the dialog when there is something to
    // offer; when `open` is given it is brought up to date instead. Gives the
    // dialog on screen, or null when nothing is left. Saves start in the
    // folder last saved to, kept in `settings` (may be null).
    static LeftoverRecordsDialog *offer(const QString &directory, QWidget *parent,
                                        LeftoverRecordsDialog *open = nullptr, QSettings *settings = nullptr);

    explicit LeftoverRecordsDialog(const QString &directory, QWidget *parent = nullptr);
    ~LeftoverRecordsDialog() override;

    // Reads the folder again; false when nothing is left to offer.
    bool refresh();

signals:
    // What was done, for the status line.
    void message(const QString &text);
    // The user asked to look at `spool` in a timeline; it stays offered.
    void openRequested(const QString &spool);

private:
    struct Move
    {
        QString spool;
        QString target;
        LeftoverRecords::Existing existing = LeftoverRecords::Existing::Replace;
        QString savedAs;
        QString error;
        bool ok = false;
    };

    QString selectedSpool() const;
    void saveSelected();
    void saveAll();
    void discardSelected();
    void discardAll();
    // Asks before deleting; `discard` runs on the user's yes.
    void confirmDiscard(const QString &title, const QString &text, const QString &yes, const QStringList &spools);
    void discard(const QStringList &spools);
    void startMoves(const QList<Move> &moves);
    void movesDone();
    void removeRows(const QStringList &spools);
    void updateText();
    void updateButtons();
    void warn(const QStringList &failures);
    QStringList allSpools() const;

    QString m_directory;
    QPointer<QSettings> m_settings;
    QLabel *m_text = nullptr;
    QTreeWidget *m_list = nullptr;
    QLabel *m_busy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_saveAll = nullptr;
    QPushButton *m_discardAll = nullptr;
    QPushButton *m_later = nullptr;

    // Saves run beside the window: a copy to another disk takes a while.
    QThread *m_worker = nullptr;
    QList<Move> m_moves;
    std::atomic<bool> m_cancel{false};
};
