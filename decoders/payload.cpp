/*
 * Splits a frame into an optional header, a payload and a trailing check, and reports whether the
 * check carried at the end matches the one computed over the covered bytes. decodePayload does the
 * work, and PayloadDecoder wraps it for the registry by keying the payload field and giving its
 * length as the raw value. How much is built follows the detail level. Full gives the field tree
 * and the summary, Summary gives only the summary, and Fields gives only the payload field. Any
 * other level keeps just failed and problem.
 */
#include "payload.h"

#include "decoderregistry.h"

#include <algorithm>

namespace {

// Upper-case hex padded to two digits per byte of the check, so a 2-byte CRC of 0xAB reads 0x00AB.
QString checkText(quint32 value, int width)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2 * width, QLatin1Char('0'));
}

} // namespace

Decoded decodePayload(QByteArrayView frame, const TrailingCheck &check, DecodeDetail detail)
{
    Decoded d;
    const int width = checkWidth(check.kind);
    const CheckResult result = verifyTrailing(check, frame);
    // Without room for the check, every byte is shown as header or payload.
    const int payloadEnd = int(frame.size()) - (result.status == CheckResult::TooShort ? 0 : width);
    // Clamping keeps the header inside the room left. With coverFrom 4 and a payloadEnd of 2, the
    // header ends at 2 and the payload length is 0 rather than negative.
    const int coverFrom = std::clamp(check.coverFrom, 0, payloadEnd);
    const bool tree = detail == DecodeDetail::Full;
    if (coverFrom > 0 && tree)
        d.fields << DecodedField{QStringLiteral("Header"), hexText(frame.first(coverFrom)), 0, coverFrom, {}};
    const int payloadLength = payloadEnd - coverFrom;
    if (tree)
        d.fields << DecodedField{
            QStringLiteral("Payload"), hexText(frame.sliced(coverFrom, payloadLength)), coverFrom, payloadLength, {}};
    else if (detail == DecodeDetail::Fields)
        d.fields << DecodedField{QStringLiteral("Payload"), QString(), coverFrom, payloadLength, {}};
    const QString name = checkName(check.kind);
    QString state;
    // Each status sets the state text added to the summary. Only Bad and TooShort mark the decode
    // failed, and NoCheck adds no field and no state.
    switch (result.status) {
    case CheckResult::NoCheck:
        break;
    case CheckResult::Good:
        state = QStringLiteral("%1 good").arg(name);
        // The check field starts right after the payload, at payloadEnd, and spans width bytes.
        d.fields << DecodedField{
            name, QStringLiteral("%1 (good)").arg(checkText(result.carried, width)), payloadEnd, width, {}};
        break;
    case CheckResult::Bad:
        state = QStringLiteral("%1 bad").arg(name);
        d.fields << DecodedField{name,
                                 QStringLiteral("%1 (bad: expected %2)")
                                     .arg(checkText(result.carried, width), checkText(result.computed, width)),
                                 payloadEnd,
                                 width,
                                 {}};
        d.failed = true;
        d.problem = QStringLiteral("%1 %2, expected %3")
                        .arg(name, checkText(result.carried, width), checkText(result.computed, width));
        break;
    case CheckResult::TooShort:
        d.failed = true;
        // The message uses the requested header length, not the clamped coverFrom, so the user
        // sees the numbers they configured.
        d.problem = QStringLiteral("too short: %1 bytes leave no room for the %2 after %3 bytes of header")
                        .arg(frame.size())
                        .arg(name)
                        .arg(check.coverFrom);
        state = QStringLiteral("no room for the %1").arg(name);
        break;
    }
    // Only Full and Summary carry a summary; Fields and any other level leave it empty.
    if (detail == DecodeDetail::Full || detail == DecodeDetail::Summary) {
        d.summary = QStringLiteral("%1 bytes of payload").arg(payloadLength);
        if (!state.isEmpty())
            d.summary += QStringLiteral(", ") + state;
    }
    // The check's field is cheaper made than skipped; a decode of Fields
    // keeps the payload's, whose length the decoder gives as its value.
    if (detail == DecodeDetail::Fields)
        d.fields.removeIf([](const DecodedField &f) { return f.name != QLatin1String("Payload"); });
    else if (!tree)
        d.fields.clear();
    return d;
}

namespace {

class PayloadDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("payload"); }
    QString name() const override { return QStringLiteral("Payload"); }
    QList<FieldInfo> fields() const override
    {
        return {{QStringLiteral("payload.len"), FieldInfo::Number, QStringLiteral("bytes of payload")}};
    }
    // Every frame has a payload; it checks when the framing's check holds.
    int recognise(const DecodeFrame &frame) const override
    {
        const TrailingCheck check = frame.framing->frameCheck();
        // A framing without a check gives every frame the base score of 1.
        if (check.kind == CheckKind::None)
            return 1;
        // Scores 2 only when the trailing check verifies; Bad and TooShort still score 1, so any
        // frame is accepted.
        return verifyTrailing(check, frame.bytes).status == CheckResult::Good ? 2 : 1;
    }
    bool fits(const DecodeFrame &) const override { return true; }
    int autoOrder() const override { return 10; }
    // Only a framing that declares a check kind can make this decoder report a failure.
    bool canFail(const FramingSettings &framing) const override { return framing.frameCheck().kind != CheckKind::None; }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        Decoded d = decodePayload(frame.bytes, frame.framing->frameCheck(), detail);
        // Tags the payload field as payload.len with its byte count as raw. For Summary and other
        // levels without fields the list is empty and the loop does nothing.
        for (DecodedField &f : d.fields) {
            if (f.name == QLatin1String("Payload")) {
                f.key = QStringLiteral("payload.len");
                f.raw = f.length;
            }
        }
        return d;
    }
    bool givesFields() const override { return true; }
};

const RegisterDecoder<PayloadDecoder> registered;

} // namespace
