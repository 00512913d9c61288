/*
 * Shows a frame as one line of text: trailing CR and LF bytes are split off as the line end, and
 * the rest is escaped into Latin-1 text. decodeTextLine builds the summary and fields for the
 * requested detail level. TextLineDecoder keys the first field as text.line, with the text as its
 * raw value. Every frame is accepted with a score of 1, and no decode ever fails.
 */
#include "textline.h"

#include "byteexport.h"
#include "decoderregistry.h"

namespace {

// Names the three usual endings; any other run of CR and LF bytes, such as LF CR or CR CR LF, is
// shown as hex.
QString lineEndName(QByteArrayView end)
{
    if (end == QByteArrayView("\r\n"))
        return QStringLiteral("CR LF");
    if (end == QByteArrayView("\n"))
        return QStringLiteral("LF");
    if (end == QByteArrayView("\r"))
        return QStringLiteral("CR");
    return hexText(end);
}

} // namespace

Decoded decodeTextLine(QByteArrayView frame, DecodeDetail detail)
{
    Decoded d;
    if (detail == DecodeDetail::Verdict)
        return d; // a text line never fails
    qsizetype end = frame.size();
    // Strips every trailing CR and LF in any order or count; a frame of only line-end bytes leaves
    // end at 0 and an empty text.
    while (end > 0 && (frame[end - 1] == '\r' || frame[end - 1] == '\n'))
        --end;
    QByteArray escaped;
    ByteExport::AppendEscaped(escaped, frame.first(end), true);
    const QString text = QString::fromLatin1(escaped);
    if (detail != DecodeDetail::Fields)
        d.summary = text;
    if (detail == DecodeDetail::Summary)
        return d;
    // Its text is its one keyed field's value, all a decode of Fields gives.
    d.fields << DecodedField{QStringLiteral("Text"), text, 0, int(end), {}};
    if (detail == DecodeDetail::Fields)
        return d;
    // Added only when bytes were stripped, at the first stripped byte. For "ok\r\n" the text spans
    // offsets 0 to 1 and the line end is 2 bytes at offset 2.
    if (end < frame.size())
        d.fields << DecodedField{
            QStringLiteral("Line end"), lineEndName(frame.sliced(end)), int(end), int(frame.size() - end), {}};
    return d;
}

namespace {

class TextLineDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("text"); }
    QString name() const override { return QStringLiteral("Text lines"); }
    QList<FieldInfo> fields() const override
    {
        return {{QStringLiteral("text.line"), FieldInfo::Text, QStringLiteral("the line without its end")}};
    }
    // Any bytes make a line; none checks.
    int recognise(const DecodeFrame &) const override { return 1; }
    bool fits(const DecodeFrame &) const override { return true; }
    int autoOrder() const override { return 50; }
    bool canFail(const FramingSettings &) const override { return false; }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        Decoded d = decodeTextLine(frame.bytes, detail);
        // Summary decodes return no fields, and when fields exist the Text field is always the
        // first one.
        if (!d.fields.isEmpty()) {
            d.fields[0].key = QStringLiteral("text.line");
            d.fields[0].raw = d.fields[0].value;
        }
        return d;
    }
    bool givesFields() const override { return true; }
};

const RegisterDecoder<TextLineDecoder> registered;

} // namespace
