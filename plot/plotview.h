#pragma once

#include "plotpainter.h"

#include <QWidget>

#include <optional>

class PlotFeed;

// The plot pane: draws a feed's series over a span of time, follows the
// newest points, pans by dragging, zooms with the wheel (time; with Ctrl or
// Shift the values), shows each series' value at the mouse, and tells
// which point a click chose.
class PlotView : public QWidget
{
    Q_OBJECT

public:
    explicit PlotView(QWidget *parent = nullptr);

    void setFeed(const PlotFeed *feed);
    // The feed's points or series changed: the view follows and repaints.
    void pointsChanged();
    // Shows every point, each series on its fitted range, following again.
    void fitAll();
    void setFollowing(bool follow);
    bool isFollowing() const { return m_follow; }

    // The span of time in view (nanoseconds from the source's start).
    double x0() const { return m_x0; }
    double x1() const { return m_x1; }
    void setSpan(double x0, double x1);
    // The scene as it is drawn now (spans fitted where not set by hand).
    PlotScene scene() const;
    // The span fitAll() shows of `feed`'s points; nullopt while there are
    // none.
    static std::optional<std::pair<double, double>> fittedSpan(const PlotFeed &feed);
    // `feed`'s series over [x0, x1), each on its fitted range where
    // `fixedRanges` (by series) gives none.
    static PlotScene sceneOf(const PlotFeed &feed, double x0, double x1,
                             const QList<std::optional<std::pair<double, double>>> &fixedRanges = {});
    QRect plotRect() const { return scene().plotRect(rect()); }

signals:
    // A click chose point `index` of `series`.
    void pointChosen(int series, qint64 index);
    void followingChanged(bool follow);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The series point nearest to `at` within a few pixels, if any.
    std::optional<std::pair<int, qint64>> pointAt(const QPoint &at) const;
    void fixRanges();

    const PlotFeed *m_feed = nullptr;
    double m_x0 = 0;
    double m_x1 = 10e9;
    bool m_follow = true;
    // Fit once the first points come (a series just chosen, a source just
    // opened).
    bool m_fitPending = true;
    // Ranges a user set by dragging or zooming the values; others fit the
    // points in view.
    QList<std::optional<std::pair<double, double>>> m_yRanges;
    double m_cursorX = PlotScene::NoCursor;
    QPoint m_pressAt;
    double m_pressX0 = 0;
    QList<std::pair<double, double>> m_pressRanges;
    bool m_dragging = false;
};
