#pragma once

#include "portstate.h"

#include <QLabel>

class QFontMetrics;

// The permanent part of the status bar that says what state the port is in.
// Passing messages (menu hints, other tools' notes) are shown beside it and
// never replace it.
class PortStateLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PortStateLabel(QWidget *parent = nullptr);

    // Shows `state` as PortStateText gives it; the tool tip carries the
    // control's whole message when there is one, and what sharing the
    // device with another program means.
    void setState(const PortState &state);
    const PortState &state() const { return m_state; }

    // The line as it is drawn in `width` pixels: whole when it fits, else
    // with the device path shortened in its middle, so that the port, the
    // mode and what follows them stay readable. text() keeps the whole line.
    static QString fitted(const PortState &state, const QFontMetrics &metrics, int width);
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PortState m_state;
};
