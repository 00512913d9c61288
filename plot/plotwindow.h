#pragma once

#include "plotfeed.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class EventSource;
class PlotView;
class QCheckBox;
class QLabel;
class QPushButton;
class QSettings;

// Numbers the frames carry, plotted over time beside the timeline that
// opened it: the same source cut and decoded as the timeline cuts it, read
// in slices from the event loop and following a live record; a click on a
// point tells which frame it came from.
class PlotWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PlotWindow(QWidget *parent = nullptr);
    ~PlotWindow() override;

    // Reads `source` (may be null) as `framing` and `as` cut and decode it;
    // nothing is read again when they are what it reads already.
    void setSource(EventSource *source, const FramingSettings &framing, const DecodeAs &as, const QString &portMode);
    void setSeries(const QList<SeriesChoice> &series);
    const QList<SeriesChoice> &series() const { return m_feed.series(); }
    // Keeps the series chosen in `settings` ([Plot] Series) and takes them
    // from there.
    void setSettings(QSettings *settings);

    const PlotFeed &feed() const { return m_feed; }
    PlotView *view() const { return m_view; }
    // Reads everything the source holds now (tests and scripts).
    void finishWork();
    // The points in the span shown, as CSV: the time in seconds and a column
    // per series.
    bool exportVisible(const QString &fileName, QString *why = nullptr) const;
    // The points of [x0, x1) so: a line per frame's points, in time order;
    // `withFrame` adds a column after the time with the frame's number as
    // the timeline and --analyze number it (the first row is 1).
    static QByteArray visibleCsv(const PlotFeed &feed, double x0, double x1, bool withFrame = false);

    QPushButton *seriesButton = nullptr;
    QCheckBox *followBox = nullptr;
    QPushButton *fitButton = nullptr;
    QPushButton *exportButton = nullptr;
    QLabel *statusLabel = nullptr;

signals:
    // A click chose a point of the frame whose first event is `event`.
    void frameChosen(qint64 event);

private:
    void work();
    void settleOpenFrame();
    void onEventsAppended();
    void editSeries();
    void exportToFile();
    void showStatus();

    PlotFeed m_feed;
    PlotView *m_view = nullptr;
    QPointer<EventSource> m_source;
    FramingSettings m_framing;
    DecodeAs m_as = DecodeAs::Auto;
    QString m_mode;
    QTimer m_step;
    // While a live record's last frame is open and nothing comes, looks
    // again whether its silence has passed.
    QTimer m_settle;
    QPointer<QSettings> m_settings;
};
