/*
 * Draws one bar per bin, each scaled against the largest count, with the count above every
 * non-empty bar and the first part of its label below, and turns left clicks into bin indices.
 * setBins stores the data and schedules a repaint only when something changed. paintEvent and
 * binAt both go through barRect, which splits plotArea's width evenly among the bins, so the
 * painted columns and the clickable columns always line up.
 */
#include "histogramview.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

HistogramView::HistogramView(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent fills the whole rect with the base colour before drawing anything, so Qt need not
    // erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

void HistogramView::setBins(const QList<qint64> &counts, const QStringList &labels)
{
    // Identical data is skipped, so a caller that passes the same bins on every refresh causes no
    // repaint.
    if (counts == m_counts && labels == m_labels)
        return;
    m_counts = counts;
    m_labels = labels;
    update();
}

QRect HistogramView::plotArea() const
{
    // The margins leave one line of text plus 6 pixels above the plot, and two lines plus 8 pixels
    // below it.
    const int line = fontMetrics().height();
    // A count above the tallest bar, two lines of labels below.
    return rect().adjusted(8, line + 6, -8, -(2 * line + 8));
}

QRect HistogramView::barRect(int bin) const
{
    if (bin < 0 || bin >= m_counts.size())
        return {};
    const QRect plot = plotArea();
    const int n = int(m_counts.size());
    // Multiplying before dividing spreads the rounding over the columns: with a width of 100 and 3
    // bins the edges fall at 0, 33, 66 and 100, so the columns touch with no gaps.
    const int left = plot.left() + plot.width() * bin / n;
    const int right = plot.left() + plot.width() * (bin + 1) / n;
    // The column spans the widget's full height, so a click on a bar's count or label also hits
    // that bin.
    return QRect(left, rect().top(), right - left, rect().height());
}

int HistogramView::binAt(const QPoint &at) const
{
    // Columns never overlap, so the first match is the only one; points in the side margins give
    // -1.
    for (int b = 0; b < m_counts.size(); ++b) {
        if (barRect(b).contains(at))
            return b;
    }
    return -1;
}

void HistogramView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QRect plot = plotArea();
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    if (m_counts.isEmpty())
        return;
    // Clamping to 1 avoids a division by zero when every count is zero; all bars then get height
    // 0.
    const qint64 most = std::max<qint64>(1, *std::max_element(m_counts.cbegin(), m_counts.cend()));
    const int line = fontMetrics().height();
    for (int b = 0; b < m_counts.size(); ++b) {
        const QRect column = barRect(b);
        // Worked example: a plot height of 150, a count of 5 and a largest count of 20 give 37
        // pixels, since the result is truncated.
        const int height = int(double(plot.height()) * double(m_counts[b]) / double(most));
        // A column narrower than 4 pixels still gets a bar at least 1 pixel wide.
        const QRect bar(column.left() + 2, plot.bottom() - height, std::max(1, column.width() - 4), height);
        // A zero count draws neither a bar nor its number, but the label below is still drawn.
        if (m_counts[b] > 0) {
            p.fillRect(bar, palette().color(QPalette::Highlight));
            p.setPen(palette().color(QPalette::Text));
            p.drawText(QRect(column.left(), bar.top() - line - 2, column.width(), line), Qt::AlignCenter,
                       QString::number(m_counts[b]));
        }
        // Labels alternate between two lines so that neighbours do not
        // overlap in a narrow window.
        p.setPen(palette().color(QPalette::Text));
        // Only the text before the first " - " is shown, so "10 ms - 20 ms" appears as "10 ms". A
        // bin with no label gets an empty string.
        const QString label = m_labels.value(b).section(QLatin1String(" - "), 0, 0);
        // Odd bins put their label one line lower than even bins.
        const int y = plot.bottom() + 4 + (b % 2) * line;
        // The label box is twice the column's width and centred on the column.
        p.drawText(QRect(column.left() - column.width() / 2, y, column.width() * 2, line),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

void HistogramView::mousePressEvent(QMouseEvent *event)
{
    // The bin is worked out for any button, but only a left click emits. The event is always
    // passed on to QWidget.
    const int bin = binAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && bin >= 0)
        emit barClicked(bin);
    QWidget::mousePressEvent(event);
}
