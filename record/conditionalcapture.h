#pragma once

#include "sessionwriter.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>

class SessionRecord;

// A live capture that conditions start and stop, which Start Live Capture
// offers beside the plain one once a subsystem gives it one
// (SessionController::setConditionalCapture): its fields go below the file
// dialog's own, and when they ask for nothing the capture is a plain one.
class ConditionalCapture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Fresh fields for one dialog.
    virtual std::unique_ptr<QWidget> makeFields() const = 0;
    // Whether `fields` ask for any condition.
    virtual bool asksForConditions(const QWidget *fields) const = 0;
    // Arms a capture of `record`'s events from now on to `path`, written
    // with `options`, as `fields` say; false with why (the file cannot be
    // written, a condition does not read).
    virtual bool start(const QWidget *fields, SessionRecord &record, const QString &path,
                       const SessionWriter::Options &options, QString *why)
        = 0;
    virtual bool isActive() const = 0;
    // Ends it: its file complete up to now, or none when its start never
    // came; statusText() then says which.
    virtual void stop() = 0;
    // How it stands, for the status line (armed, fired, saved, failed).
    virtual QString statusText() const = 0;

signals:
    void changed();
    void failed(const QString &why);
};
