#pragma once

#include "decoderregistry.h"
#include "framing.h"

#include <QObject>
#include <QPointer>
#include <QSettings>

class EventSource;
class PlotWindow;
class QWidget;
class StatsWindow;

// The Statistics and Plot windows a timeline opens beside it, one of each
// (raised when asked for again): they read the timeline's source as it cuts
// and decodes it, and tell which frames the user chose there.
class TimelineCompanions : public QObject
{
    Q_OBJECT

public:
    // What they read: the timeline's source (may be null), its framing, its
    // decoding and the port's mode.
    struct Reading
    {
        EventSource *source = nullptr;
        FramingSettings framing;
        DecodeAs as = DecodeAs::Auto;
        QString mode;
    };

    // They are windows of their own beside `window`.
    explicit TimelineCompanions(QWidget *window);

    // Where they keep their settings, given to each as it is made.
    void setSettings(QSettings *settings) { m_settings = settings; }

    // Opens the statistics of `reading` (counted again when already open).
    void openStatistics(const Reading &reading);
    StatsWindow *statistics() const;
    PlotWindow *openPlot(const Reading &reading);
    PlotWindow *plot() const;
    // The plot, when open, reads `reading` from now on.
    void followInPlot(const Reading &reading);

signals:
    // The statistics show these frames (each its first event) as `what`.
    void showEvents(const QList<qint64> &events, const QString &what);
    // A point of the plot came from the frame whose first event is `event`.
    void frameChosen(qint64 event);

private:
    QWidget *m_window;
    QPointer<QSettings> m_settings;
    QPointer<StatsWindow> m_statistics;
    QPointer<PlotWindow> m_plot;
};
