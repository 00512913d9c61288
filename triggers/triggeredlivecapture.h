#pragma once

#include "conditionalcapture.h"
#include "triggercapture.h"

#include <QPointer>
#include <QSettings>

// Start Live Capture's "Start on:" and "Stop on:": a TriggerCapture whose
// frames are cut and decoded as the timeline last did ([Timeline] Framing
// and DecodeAs in `settings`, which may be null).
class TriggeredLiveCapture : public ConditionalCapture
{
    Q_OBJECT

public:
    explicit TriggeredLiveCapture(QSettings *settings, QObject *parent = nullptr);
    ~TriggeredLiveCapture() override;

    std::unique_ptr<QWidget> makeFields() const override;
    bool asksForConditions(const QWidget *fields) const override;
    bool start(const QWidget *fields, SessionRecord &record, const QString &path, const SessionWriter::Options &options,
               QString *why) override;
    bool isActive() const override { return m_capture && m_capture->isActive(); }
    void stop() override;
    QString statusText() const override;

    TriggerCapture *capture() const { return m_capture.get(); }

private:
    QPointer<QSettings> m_settings;
    std::unique_ptr<TriggerCapture> m_capture;
    QString m_stopNote;
};
