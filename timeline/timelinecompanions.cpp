/*
 * Keeps at most one Statistics and one Plot window per timeline window. Each is made on its first
 * open, given the shared settings, and has its signals passed on through this object. The QPointer
 * members turn null once a window is deleted, so the next open makes a new one.
 */
#include "timelinecompanions.h"

#include "plotwindow.h"
#include "statswindow.h"

TimelineCompanions::TimelineCompanions(QWidget *window)
    : QObject(window)
    , m_window(window)
{}

StatsWindow *TimelineCompanions::statistics() const
{
    return m_statistics;
}

PlotWindow *TimelineCompanions::plot() const
{
    return m_plot;
}

void TimelineCompanions::openStatistics(const Reading &reading)
{
    if (!m_statistics) {
        m_statistics = new StatsWindow(m_window);
        // Statistics deletes itself when closed, so reopening makes a fresh one; the plot lacks
        // this attribute, so closing only hides it.
        m_statistics->setAttribute(Qt::WA_DeleteOnClose);
        m_statistics->setSettings(m_settings);
        connect(m_statistics, &StatsWindow::showEvents, this, &TimelineCompanions::showEvents);
    }
    m_statistics->setSource(reading.source, reading.framing, reading.mode, reading.as);
    m_statistics->show();
    m_statistics->raise();
    m_statistics->activateWindow();
}

PlotWindow *TimelineCompanions::openPlot(const Reading &reading)
{
    if (!m_plot) {
        m_plot = new PlotWindow(m_window);
        m_plot->setSettings(m_settings);
        connect(m_plot, &PlotWindow::frameChosen, this, &TimelineCompanions::frameChosen);
    }
    followInPlot(reading);
    m_plot->show();
    m_plot->raise();
    m_plot->activateWindow();
    return m_plot;
}

void TimelineCompanions::followInPlot(const Reading &reading)
{
    if (m_plot)
        m_plot->setSource(reading.source, reading.framing, reading.as, reading.mode);
}
