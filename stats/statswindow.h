#pragma once

#include "conversationstats.h"
#include "eventsource.h"
#include "framedrows.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWidget>

class HistogramView;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

// The statistics of a timeline's whole conversation in a window of their
// own: tables of counts, of the decoder's own fields and of response times,
// and a histogram of response times or gaps. It frames and counts the
// source itself, a slice at a time from the event loop, and follows a live
// record as it grows. A click on a table's line or a bar asks to see those
// frames; each table exports as CSV.
class StatsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StatsWindow(QWidget *parent = nullptr);
    ~StatsWindow() override;

    // Counts `source`'s frames (may be null) as `framing` cuts them and `as`
    // decodes them, from the start.
    void setSource(const EventSource *source, const FramingSettings &framing, const QString &portMode,
                   const DecodeAs &as);
    // The last folder a CSV went to is kept in `settings` (may be null).
    void setSettings(QSettings *settings) { m_settings = settings; }
    const ConversationStats &stats() const { return m_stats; }
    // Frames and counts what there is now, without the event loop (tests).
    void finishWork();
    // Writes the table shown as CSV; false, saying why, when it cannot.
    bool exportCsv(const QString &fileName);

    // Controls, for tests.
    QSpinBox *timeoutMs = nullptr;
    QTabWidget *tables = nullptr;
    QComboBox *histogramKind = nullptr;
    HistogramView *histogram = nullptr;
    QPushButton *exportButton = nullptr;
    QLabel *statusLabel = nullptr;

signals:
    // The user asked to see frames: the events holding their first bytes,
    // in order, and what they are.
    void showEvents(const QList<qint64> &events, const QString &what);

private:
    void restart();
    void work();
    void refresh();
    void showTable(QTableWidget *view, const StatsTable &table);
    void select(const StatsSelection &selection, const QString &what);
    void exportToFile();

    QPointer<const EventSource> m_source;
    FramingSettings m_framing;
    QString m_portMode;
    DecodeAs m_as = DecodeAs::Auto;
    FramedRows m_rows;
    ConversationStats m_stats;
    QList<StatsTable> m_shown;
    QList<QTableWidget *> m_views;
    QTimer m_step;
    QElapsedTimer m_sinceRefresh;
    QPointer<QSettings> m_settings;
};
