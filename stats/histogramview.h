#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

// Bars of a histogram, drawn with QPainter: one a bin, its count above it
// and its label below; a click on a bar names its bin.
class HistogramView : public QWidget
{
    Q_OBJECT

public:
    explicit HistogramView(QWidget *parent = nullptr);

    void setBins(const QList<qint64> &counts, const QStringList &labels);
    const QList<qint64> &counts() const { return m_counts; }
    // Where bin `bin`'s bar may be clicked (its whole column, so an empty
    // bin can be too).
    QRect barRect(int bin) const;
    int binAt(const QPoint &at) const;

    QSize sizeHint() const override { return QSize(640, 220); }
    QSize minimumSizeHint() const override { return QSize(320, 140); }

signals:
    void barClicked(int bin);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QRect plotArea() const;

    QList<qint64> m_counts;
    QStringList m_labels;
};
