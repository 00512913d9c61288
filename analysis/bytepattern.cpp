/*
 * Turns typed hex with '?' wildcards, or plain text, into a BytePattern of value and mask bytes,
 * and formats a pattern back as hex. ParseHexPattern splits the text into runs between separators,
 * classifies each character with nibble, and appendByte folds each pair of nibbles into one value
 * byte and one mask byte. FormatHexPattern reads those masks back as digits or '?'.
 */
#include "bytepattern.h"

namespace BytePatterns {

namespace {

bool isSeparator(QChar c)
{
    return c == u' ' || c == u'\t' || c == u',' || c == u'\r' || c == u'\n';
}

// A hex digit's value, -1 for the wildcard digit, -2 for anything else.
int nibble(QChar c)
{
    if (c == u'?')
        return -1;
    const int d = HexDigit(c);
    return d < 0 ? -2 : d;
}

void appendByte(BytePattern &pattern, int high, int low)
{
    // A wildcard digit leaves its four bits out of the mask.
    const int mask = (high < 0 ? 0x00 : 0xF0) | (low < 0 ? 0x00 : 0x0F);
    // For "7?" the high half is 7 and the low half -1, giving mask 0xF0 and value 0x70.
    const int value = ((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low);
    // Masking the value keeps its bits outside the mask zero, which matchesAt relies on when it
    // compares masked bytes with value.
    pattern.value.append(char(value & mask));
    pattern.mask.append(char(mask));
}

} // namespace

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

BytePatternParse ParseHexPattern(QStringView text)
{
    BytePatternParse result;
    // The pattern is cleared so a failed parse carries no partial bytes.
    auto fail = [&](qsizetype at, const QString &why) {
        result.pattern = {};
        result.error = why;
        result.errorAt = at;
        return result;
    };

    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        const qsizetype runStart = i;
        // A "0x" prefix covers its whole run, so "0x7E00" reads as 0x7E and 0x00; errors for the
        // prefix and for odd counts point at the run's start.
        if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            i += 2;
            if (i >= n || isSeparator(text[i]))
                return fail(runStart, QStringLiteral("no hex digits after \"0x\""));
        }
        const qsizetype digitsStart = i;
        while (i < n && !isSeparator(text[i])) {
            // A bad character is reported at its own index.
            if (nibble(text[i]) == -2)
                return fail(i, QStringLiteral("\"%1\" is not a hex digit or \"?\"").arg(text[i]));
            ++i;
        }
        const qsizetype digits = i - digitsStart;
        // A lone digit is the low half under a zero high half ("7" is 0x07), while a lone '?'
        // passes -1 for both halves, a whole-byte wildcard.
        if (digits == 1) {
            const int d = nibble(text[digitsStart]);
            appendByte(result.pattern, d < 0 ? -1 : 0, d);
            continue;
        }
        if (digits % 2 != 0)
            return fail(runStart, QStringLiteral("odd number of hex digits"));
        for (qsizetype k = digitsStart; k < i; k += 2)
            appendByte(result.pattern, nibble(text[k]), nibble(text[k + 1]));
    }
    // Empty text, or text of separators alone, is an error at index 0.
    if (result.pattern.isEmpty())
        return fail(0, QStringLiteral("no bytes to look for"));
    return result;
}

BytePattern TextPattern(QStringView text, Qt::CaseSensitivity cs)
{
    BytePattern pattern;
    pattern.value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Characters up to U+00FF become one byte of the same value, not their UTF-8 encoding.
        if (u <= 0xFF) {
            pattern.value.append(char(u));
            continue;
        }
        // A surrogate pair is one character and one UTF-8 sequence.
        const qsizetype len
            = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        pattern.value.append(text.mid(i, len).toUtf8());
        // This skips the low surrogate just taken in; a lone surrogate counts as one unit.
        i += len - 1;
    }
    // Every byte starts fully fixed.
    pattern.mask = QByteArray(pattern.value.size(), char(0xFF));
    if (cs == Qt::CaseInsensitive) {
        // 'A'..'Z' and 'a'..'z' differ in the 0x20 bit alone, and no other
        // byte shares a letter's remaining bits.
        for (qsizetype i = 0; i < pattern.value.size(); ++i) {
            const uchar b = uchar(pattern.value[i]);
            // 'a' (0x61) becomes value 0x41 with mask 0xDF, so both 0x41 and 0x61 match.
            if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
                pattern.mask[i] = char(0xDF);
                pattern.value[i] = char(b & 0xDF);
            }
        }
    }
    return pattern;
}

QString FormatHexPattern(const BytePattern &pattern)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString out;
    out.reserve(pattern.size() * 3);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (i > 0)
            out.append(u' ');
        const uchar value = uchar(pattern.value[i]);
        const uchar mask = uchar(pattern.mask[i]);
        // A nibble shows as a digit whenever any of its mask bits is set, and as '?' only when all
        // four are clear.
        out.append((mask & 0xF0) ? QChar(digits[value >> 4]) : QChar(u'?'));
        out.append((mask & 0x0F) ? QChar(digits[value & 0x0F]) : QChar(u'?'));
    }
    return out;
}

} // namespace BytePatterns
