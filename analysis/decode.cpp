#include "decode.h"

#include "byteexport.h"

namespace {

QString hexBytes(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ')).toUpper();
}

QString lineEndName(QByteArrayView end)
{
    if (end == QByteArrayView("\r\n"))
        return QStringLiteral("CR LF");
    if (end == QByteArrayView("\n"))
        return QStringLiteral("LF");
    if (end == QByteArrayView("\r"))
        return QStringLiteral("CR");
    return hexBytes(end);
}

QString checkText(quint32 value, int width)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2 * width, QLatin1Char('0'));
}

} // namespace

Decoded decodeTextLine(QByteArrayView frame, DecodeDetail detail)
{
    Decoded d;
    if (detail == DecodeDetail::Verdict)
        return d; // a text line never fails
    qsizetype end = frame.size();
    while (end > 0 && (frame[end - 1] == '\r' || frame[end - 1] == '\n'))
        --end;
    QByteArray escaped;
    ByteExport::AppendEscaped(escaped, frame.first(end), true);
    const QString text = QString::fromLatin1(escaped);
    d.summary = text;
    if (detail != DecodeDetail::Full)
        return d;
    d.fields << DecodedField{QStringLiteral("Text"), text, 0, int(end), {}};
    if (end < frame.size())
        d.fields << DecodedField{
            QStringLiteral("Line end"), lineEndName(frame.sliced(end)), int(end), int(frame.size() - end), {}};
    return d;
}

Decoded decodePayload(QByteArrayView frame, const TrailingCheck &check, DecodeDetail detail)
{
    Decoded d;
    const int width = checkWidth(check.kind);
    const CheckResult result = verifyTrailing(check, frame);
    // Without room for the check, every byte is shown as header or payload.
    const int payloadEnd = int(frame.size()) - (result.status == CheckResult::TooShort ? 0 : width);
    const int coverFrom = std::clamp(check.coverFrom, 0, payloadEnd);
    const bool tree = detail == DecodeDetail::Full;
    if (coverFrom > 0 && tree)
        d.fields << DecodedField{QStringLiteral("Header"), hexBytes(frame.first(coverFrom)), 0, coverFrom, {}};
    const int payloadLength = payloadEnd - coverFrom;
    if (tree)
        d.fields << DecodedField{
            QStringLiteral("Payload"), hexBytes(frame.sliced(coverFrom, payloadLength)), coverFrom, payloadLength, {}};
    const QString name = checkName(check.kind);
    QString state;
    switch (result.status) {
    case CheckResult::NoCheck:
        break;
    case CheckResult::Good:
        state = QStringLiteral("%1 good").arg(name);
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
        d.problem = QStringLiteral("too short: %1 bytes leave no room for the %2 after %3 bytes of header")
                        .arg(frame.size())
                        .arg(name)
                        .arg(check.coverFrom);
        state = QStringLiteral("no room for the %1").arg(name);
        break;
    }
    if (detail != DecodeDetail::Verdict) {
        d.summary = QStringLiteral("%1 bytes of payload").arg(payloadLength);
        if (!state.isEmpty())
            d.summary += QStringLiteral(", ") + state;
    }
    // The check's field is cheaper made than skipped.
    if (!tree)
        d.fields.clear();
    return d;
}
