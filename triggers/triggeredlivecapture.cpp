/*
 * Adapts a TriggerCapture to the ConditionalCapture interface. makeFields builds the
 * CaptureTriggerFields editor, and start turns its entries into a plan that begins at the record's
 * committed events. start then arms a new capture and forwards its changed and failed signals as
 * this object's own. stop finishes the capture, and statusText reports either the note that stop
 * left or the capture's own status.
 */
#include "triggeredlivecapture.h"

#include "capturetriggerfields.h"
#include "sessionrecord.h"

TriggeredLiveCapture::TriggeredLiveCapture(QSettings *settings, QObject *parent)
    : ConditionalCapture(parent)
    , m_settings(settings)
{}

TriggeredLiveCapture::~TriggeredLiveCapture() = default;

std::unique_ptr<QWidget> TriggeredLiveCapture::makeFields() const
{
    return std::make_unique<CaptureTriggerFields>();
}

bool TriggeredLiveCapture::asksForConditions(const QWidget *fields) const
{
    const auto *f = qobject_cast<const CaptureTriggerFields *>(fields);
    return f && !f->isEmpty();
}

bool TriggeredLiveCapture::start(const QWidget *fields, SessionRecord &record, const QString &path,
                                 const SessionWriter::Options &options, QString *why)
{
    const auto *f = qobject_cast<const CaptureTriggerFields *>(fields);
    if (!f || isActive())
        return false;
    // Flushing before reading committedCount lets the plan begin from the events the record has
    // taken in up to now.
    record.flush();
    TriggerCapture::Plan plan;
    if (!f->plan(path, options, record.committedCount(), m_settings, &plan, why))
        return false;
    auto capture = std::make_unique<TriggerCapture>(record);
    if (!capture->arm(plan, why))
        return false;
    // The previous capture is replaced only after arm succeeds, so a refused start leaves the old
    // capture and its note as they were.
    m_stopNote.clear();
    m_capture = std::move(capture);
    connect(m_capture.get(), &TriggerCapture::changed, this, &ConditionalCapture::changed);
    connect(m_capture.get(), &TriggerCapture::failed, this, &ConditionalCapture::failed);
    emit changed();
    return true;
}

void TriggeredLiveCapture::stop()
{
    if (!isActive())
        return;
    QString why;
    // A capture whose start never came leaves no file, which is no failure.
    if (!m_capture->finish(&why) && m_capture->state() != TriggerCapture::State::Failed)
        m_stopNote = QStringLiteral("Live capture not started: %1").arg(why);
    emit changed();
}

QString TriggeredLiveCapture::statusText() const
{
    if (!m_stopNote.isEmpty())
        return m_stopNote;
    return m_capture ? m_capture->statusText() : QString();
}
