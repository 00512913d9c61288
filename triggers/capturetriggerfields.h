#pragma once

#include "triggercapture.h"

#include <QWidget>

class QLineEdit;
class QSettings;

// What Start Live Capture adds to its file dialog: a condition that starts
// the capture and one that stops it (either may stay empty). Both empty: an
// ordinary live capture.
class CaptureTriggerFields : public QWidget
{
    Q_OBJECT

public:
    explicit CaptureTriggerFields(QWidget *parent = nullptr);

    bool isEmpty() const;
    // The plan for a capture to `path` with `options` from event `first` on
    // (when no start condition is given), the conditions read against the
    // decoders and their frames cut and decoded as the timeline last did
    // (`settings`); false with the reason (which field, column) otherwise.
    bool plan(const QString &path, const SessionWriter::Options &options, qint64 first, QSettings *settings,
              TriggerCapture::Plan *plan, QString *why) const;

    QLineEdit *startOn = nullptr;
    QLineEdit *stopOn = nullptr;
};
