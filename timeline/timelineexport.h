#pragma once

#include "byteexport.h"

#include <QObject>
#include <QPointer>
#include <QSettings>

#include <functional>

class QComboBox;
class QIODevice;
class QLabel;
class QPushButton;
class QTableView;
class QWidget;
class TimelineModel;

// What the timeline's rows give away: the selected rows' bytes copied or
// exported in the chosen format ("Copy", "Export..."), the rows shown (or
// the several selected) saved as pcapng ("Save view...") or written with
// their decode as CSV or JSON ("Export rows..."). Files are replaced only
// once whole; what was done shows in the window's status line.
class TimelineExport : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QComboBox *format = nullptr;
        QPushButton *copy = nullptr;
        QPushButton *exportBytes = nullptr;
        QPushButton *saveView = nullptr;
        QPushButton *exportRows = nullptr;
    };
    // Frames and filters what is left, so that the rows written are whole.
    using FinishWork = std::function<void()>;
    // Its dialogs are `window`'s; the rows are `view`'s of `model`.
    TimelineExport(QWidget *window, const Controls &controls, TimelineModel *model, QTableView *view, QLabel *status,
                   FinishWork finishWork);

    // Where the file dialogs find the folder last used (null: nowhere).
    void setSettings(QSettings *settings) { m_settings = settings; }

    // The selected rows, in order.
    QList<int> selectedRows() const;
    void copySelection(ByteExport::Format format);
    bool exportSelection(ByteExport::Format format, const QString &fileName);
    bool saveView(const QString &fileName);
    bool exportRows(const QString &fileName);

private:
    // The rows Save view and Export Rows write: the k-th's framed index, how
    // many, and whether they are the selection.
    struct ChosenRows
    {
        std::function<qint64(qint64)> rowAt;
        qint64 count = 0;
        bool selected = false;
    };
    // What the status line and the progress dialog say of a writing.
    struct Words
    {
        QString progress; // "%1": the rows
        QString cancelled;
        QString failed;
        QString done; // "%1": the rows, "%2": which, "%3": the file
    };
    // Writes `chosen` with what `write` does on the open file (false with
    // *why, or *cancelled, when it did not).
    using Write = std::function<bool(QIODevice *file, const ChosenRows &chosen, bool *cancelled, QString *why)>;
    bool writeRows(const QString &fileName, const Words &words, const Write &write);
    // Asks for a file (named `suggested` in the folder last used) and writes
    // it with `write`.
    void askAndWrite(const QString &title, const QString &suggested, const QString &filter,
                     const std::function<bool(const QString &fileName)> &write);
    void couldNotWrite(const QString &fileName, const QString &why);
    QByteArray selectionBytes(ByteExport::Format format) const;
    ByteExport::Format chosenFormat() const;
    QList<qint64> rowsToSave() const;
    ChosenRows chosenRows() const;

    QWidget *m_window;
    Controls m_controls;
    TimelineModel *m_model;
    QTableView *m_view;
    QLabel *m_status;
    FinishWork m_finishWork;
    QPointer<QSettings> m_settings;
};
