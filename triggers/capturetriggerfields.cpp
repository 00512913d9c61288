/*
 * Edits the start and stop conditions of a live capture and turns them into a
 * TriggerCapture::Plan. plan() takes the framing and decoder from the timeline's settings, parses
 * each non-empty field against the registered decoder fields, and fills in the path, options and
 * first event only when both fields parse.
 */
#include "capturetriggerfields.h"

#include "decoderregistry.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSettings>

CaptureTriggerFields::CaptureTriggerFields(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("captureTriggerFields"));
    startOn = new QLineEdit(this);
    startOn->setObjectName(QStringLiteral("captureStartOn"));
    startOn->setPlaceholderText(QStringLiteral("empty: at once (such as bytes:01 03 ?? ?? or text:/READY/)"));
    // Both fields show the same syntax hint as their tooltip.
    startOn->setToolTip(TriggerConditions::syntaxHint());
    stopOn = new QLineEdit(this);
    stopOn->setObjectName(QStringLiteral("captureStopOn"));
    stopOn->setPlaceholderText(QStringLiteral("empty: by Stop Live Capture (such as problem or line:DSR off)"));
    stopOn->setToolTip(TriggerConditions::syntaxHint());
    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("St&art on:"), startOn);
    form->addRow(QStringLiteral("Sto&p on:"), stopOn);
}

bool CaptureTriggerFields::isEmpty() const
{
    // A field holding only spaces counts as empty.
    return startOn->text().trimmed().isEmpty() && stopOn->text().trimmed().isEmpty();
}

bool CaptureTriggerFields::plan(const QString &path, const SessionWriter::Options &options, qint64 first,
                                QSettings *settings, TriggerCapture::Plan *plan, QString *why) const
{
    *plan = TriggerCapture::Plan();
    // The framing and decoder the timeline keeps ([Timeline] Framing and
    // DecodeAs), so that "problem" means what the timeline shows.
    if (settings) {
        // A value that is missing or does not parse leaves the plan's default framing or decoder.
        if (const auto f = FramingSettings::parse(settings->value(QStringLiteral("Timeline/Framing")).toString()))
            plan->framing.framing = *f;
        if (const auto as = DecodeAs::fromText(settings->value(QStringLiteral("Timeline/DecodeAs")).toString()))
            plan->framing.decodeAs = *as;
    }
    // Pairs each edit with the condition it fills, so one loop reads both fields.
    const std::pair<QLineEdit *, std::optional<TriggerCondition> *> fields[]
        = {{startOn, &plan->start}, {stopOn, &plan->stop}};
    for (const auto &[edit, condition] : fields) {
        // An empty field leaves its condition as nullopt: start at once, or stop only by hand.
        if (edit->text().trimmed().isEmpty())
            continue;
        const TriggerConditionParse p = TriggerConditions::parse(edit->text(), DecoderRegistry::instance().fields());
        // On an error the message names the field. Whatever the plan holds by then is partly
        // filled and should not be used.
        if (!p.ok()) {
            *why = QStringLiteral("%1 %2").arg(
                edit == startOn ? QStringLiteral("Start on:") : QStringLiteral("Stop on:"), p.message());
            return false;
        }
        *condition = p.condition;
    }
    // Set only once both conditions have parsed.
    plan->path = path;
    plan->options = options;
    plan->firstEvent = first;
    return true;
}
