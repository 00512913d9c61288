/*
 * Converts between bytes to send and their written form, either text with backslash escapes or hex
 * digits. parse stops at the first problem and gives its index in the text. In the text form,
 * format writes only escapes that parseText accepts, so the text it writes parses back to the same
 * bytes. Hex input goes through the BytePatterns hex parser, and any wildcard is refused.
 */
#include "bytesequence.h"

#include "bytepattern.h"

namespace {

// A Parse carrying the error and errorAt, the index of the fault.
ByteSequence::Parse failed(qsizetype at, const QString &why)
{
    ByteSequence::Parse p;
    p.error = why;
    p.errorAt = at;
    return p;
}

ByteSequence::Parse parseText(QStringView text)
{
    ByteSequence::Parse p;
    p.bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A character above 0xFF cannot be one byte; Latin-1 characters pass as their code, so 'é'
        // becomes 0xE9.
        if (c > 0xFF)
            return failed(i, QStringLiteral("\"%1\" is not a single byte; write it as \\xNN").arg(text[i]));
        if (c != u'\\') {
            p.bytes.append(char(c));
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (i + 1 >= text.size())
            return failed(i, QStringLiteral("a lone \\ at the end; write \\\\ for a backslash"));
        const char16_t e = text[++i].unicode();
        switch (e) {
        case u'r':
            p.bytes.append('\r');
            break;
        case u'n':
            p.bytes.append('\n');
            break;
        case u't':
            p.bytes.append('\t');
            break;
        case u'0':
            p.bytes.append('\0');
            break;
        case u'\\':
            p.bytes.append('\\');
            break;
        case u'x': {
            // A missing or non-hex digit reads as -1, so "\x4" at the end of the text fails.
            const int high = i + 1 < text.size() ? BytePatterns::HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? BytePatterns::HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return failed(i - 1, QStringLiteral("\\x needs two hex digits"));
            // The first digit is the high nibble: "\x4F" gives 0x4F.
            p.bytes.append(char(high << 4 | low));
            // Skips the two digits; the loop's ++i then moves past the last one.
            i += 2;
            break;
        }
        default:
            return failed(i - 1, QStringLiteral("\\%1 is no escape (\\r \\n \\t \\0 \\\\ \\xNN)").arg(text[i]));
        }
    }
    return p;
}

ByteSequence::Parse parseHex(QStringView text)
{
    const BytePatternParse hex = BytePatterns::ParseHexPattern(text);
    if (!hex.ok())
        return failed(hex.errorAt, hex.error);
    // Every mask byte must be 0xFF; anything less marks a wildcard, which has no byte to send.
    if (hex.pattern.mask.count(char(0xFF)) != hex.pattern.mask.size()) {
        // The error points at the first '?', or at -1 when the text has none.
        const qsizetype at = text.indexOf(u'?');
        return failed(at, QStringLiteral("a wildcard cannot be sent; give every byte"));
    }
    ByteSequence::Parse p;
    p.bytes = hex.pattern.value;
    return p;
}

} // namespace

ByteSequence::Parse ByteSequence::parse(QStringView text, Form form)
{
    return form == Form::Hex ? parseHex(text) : parseText(text);
}

QString ByteSequence::format(QByteArrayView bytes, Form form)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    if (form == Form::Hex) {
        out.reserve(bytes.size() * 3);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // The cast to unsigned keeps bytes from 0x80 up from shifting as negative values.
            const auto b = quint8(bytes[i]);
            if (i > 0)
                out += u' ';
            // Upper-case digits with one space between bytes: {0x0D, 0x0A} gives "0D 0A".
            out += QLatin1Char(digits[b >> 4]);
            out += QLatin1Char(digits[b & 0x0F]);
        }
        return out;
    }
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = quint8(ch);
        switch (b) {
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            // Printable ASCII stays as it is; anything else, NUL included, becomes \xNN, so 0x1B
            // gives "\x1B".
            if (b >= 0x20 && b < 0x7F) {
                out += QLatin1Char(char(b));
            } else {
                out += QStringLiteral("\\x");
                out += QLatin1Char(digits[b >> 4]);
                out += QLatin1Char(digits[b & 0x0F]);
            }
        }
    }
    return out;
}

QString ByteSequence::formName(Form form)
{
    return form == Form::Hex ? QStringLiteral("hex") : QStringLiteral("text");
}

ByteSequence::Form ByteSequence::formFromName(QStringView name)
{
    // Any name other than "hex", in any case, means Text, so an unknown name never fails.
    return name.compare(u"hex", Qt::CaseInsensitive) == 0 ? Form::Hex : Form::Text;
}
