#pragma once

#include "fieldfilter.h"

#include <QObject>
#include <QTimer>

class QCheckBox;
class QLineEdit;
struct RowCriteria;

// The timeline's filter row: which rows its boxes let through. A box whose
// text is refused says why in its colour and tool tip, and the rows stay as
// the last good filter left them.
class TimelineFilter : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QCheckBox *received = nullptr;
        QCheckBox *sent = nullptr;
        QCheckBox *events = nullptr;
        QCheckBox *problemsOnly = nullptr;
        QLineEdit *text = nullptr;
        QLineEdit *bytes = nullptr;
        QLineEdit *expression = nullptr;
    };
    // The expression box's tool tip lists `known` while it is valid.
    TimelineFilter(const Controls &controls, const QList<FieldInfo> &known, QObject *parent);

    enum Reading { Good, BytesRefused, ExpressionRefused };
    // The boxes' criteria, their expression checked against `known`, in
    // *criteria when Good.
    Reading read(const QList<FieldInfo> &known, RowCriteria *criteria);
    // Why the filter expression is refused; empty while it is valid.
    QString expressionError() const { return m_expressionError; }

signals:
    // A box changed (the text boxes once typing pauses, or Enter).
    void changed();

private:
    Controls m_boxes;
    QString m_expressionError;
    // Filters follow typing once it pauses.
    QTimer m_delay;
};
