/*
 * Renders lists of byte pieces as raw bytes, hex lines, a C array or quoted escaped strings, and
 * reads the escaped form back. Export first returns nothing when no piece holds a byte, then hands
 * the pieces to one helper per format, and the helpers share appendHexByte's upper-case digits.
 * UnescapeStrings accepts exactly the escapes AppendEscaped writes and refuses anything else, so
 * EscapedString's output for one piece reads back to the same bytes.
 */
#include "byteexport.h"

#include <algorithm>

namespace ByteExport {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHexByte(QByteArray &out, uchar b)
{
    // The high four bits pick the first digit and the low four the second, so 0xA7 gives "A7".
    out.append(kHexDigits[b >> 4]);
    out.append(kHexDigits[b & 0x0F]);
}

qsizetype totalSize(const QList<QByteArray> &pieces)
{
    qsizetype n = 0;
    for (const QByteArray &p : pieces)
        n += p.size();
    return n;
}

QByteArray hexLines(const QList<QByteArray> &pieces)
{
    QByteArray out;
    // A piece of n bytes takes exactly 3n characters (2n digits, n-1 spaces, one newline), so this
    // reserve covers the whole text.
    out.reserve(totalSize(pieces) * 3 + pieces.size());
    for (const QByteArray &piece : pieces) {
        // Empty pieces are skipped so they leave no blank line.
        if (piece.isEmpty())
            continue;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (i > 0)
                out.append(' ');
            appendHexByte(out, uchar(piece[i]));
        }
        out.append('\n');
    }
    return out;
}

QByteArray cArray(const QList<QByteArray> &pieces)
{
    constexpr int kPerLine = 16;
    const qsizetype total = totalSize(pieces);
    QByteArray out;
    // Each byte takes six characters (" 0xHH,"), and the 64 is headroom for the header and the
    // closing line.
    out.reserve(total * 6 + 64);
    // The declared size is the total over all pieces, the same count as the entries written below.
    out.append("const unsigned char bytes[" + QByteArray::number(total) + "] = {\n");
    for (const QByteArray &piece : pieces) {
        // Lines restart at each piece, so a 20-byte piece followed by a 3-byte piece gives lines
        // of 16, 4 and 3 entries.
        for (qsizetype i = 0; i < piece.size(); i += kPerLine) {
            out.append("   ");
            for (qsizetype k = i; k < std::min(piece.size(), i + kPerLine); ++k) {
                out.append(" 0x");
                appendHexByte(out, uchar(piece[k]));
                // Every entry, the last included, ends with a comma, which a C initializer list
                // accepts.
                out.append(',');
            }
            out.append('\n');
        }
    }
    out.append("};\n");
    return out;
}

} // namespace

void AppendEscaped(QByteArray &out, QByteArrayView bytes, bool lowerCaseHex)
{
    const char *digits = lowerCaseHex ? "0123456789abcdef" : kHexDigits;
    for (char c : bytes) {
        const uchar b = uchar(c);
        // Quote and backslash are matched before the printable range, so they are escaped rather
        // than copied; byte 0xE9 gives \xE9, or \xe9 with lowerCaseHex.
        switch (b) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            if (b >= 0x20 && b <= 0x7E) {
                out.append(c);
            } else {
                out.append("\\x");
                out.append(digits[b >> 4]);
                out.append(digits[b & 0x0F]);
            }
        }
    }
}

QByteArray EscapedString(QByteArrayView bytes)
{
    QByteArray out;
    // One character a byte plus the two quotes is the exact size when nothing needs escaping.
    out.reserve(bytes.size() + 2);
    out.append('"');
    AppendEscaped(out, bytes);
    out.append('"');
    return out;
}

std::optional<QByteArray> UnescapeStrings(QByteArrayView text)
{
    QByteArray out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Each round skips white space, expects an opening quote, then copies characters and decodes
    // escapes up to the closing quote; "A\x42" "C" gives ABC, and empty or all-white text gives an
    // empty array rather than nothing.
    while (true) {
        while (i < n && isSpace(text[i]))
            ++i;
        if (i == n)
            return out;
        if (text[i] != '"')
            return std::nullopt;
        ++i;
        while (true) {
            if (i == n)
                return std::nullopt;
            const uchar c = uchar(text[i]);
            if (c == '"') {
                ++i;
                break;
            }
            // Raw control bytes and bytes above 0x7E are refused even inside quotes, because the
            // writer escapes each of them.
            if (c < 0x20 || c > 0x7E)
                return std::nullopt;
            if (c != '\\') {
                out.append(char(c));
                ++i;
                continue;
            }
            // A backslash as the last character has no escape letter to read.
            if (i + 1 == n)
                return std::nullopt;
            const char e = text[i + 1];
            // This steps past the backslash and its letter, so for \x the index now sits on the
            // first hex digit.
            i += 2;
            switch (e) {
            case '"':
                out.append('"');
                break;
            case '\\':
                out.append('\\');
                break;
            case 't':
                out.append('\t');
                break;
            case 'n':
                out.append('\n');
                break;
            case 'r':
                out.append('\r');
                break;
            case 'x': {
                // Each digit is bounds-checked, so text ending after \x or \x4 is refused rather
                // than read past its end.
                const int high = i < n ? HexDigit(text[i]) : -1;
                const int low = i + 1 < n ? HexDigit(text[i + 1]) : -1;
                if (high < 0 || low < 0)
                    return std::nullopt;
                out.append(char(high << 4 | low));
                i += 2;
                break;
            }
            default:
                return std::nullopt;
            }
        }
    }
}

QByteArray Export(Format format, const QList<QByteArray> &pieces)
{
    // A list whose pieces are all empty counts as no bytes and gives an empty result in every
    // format.
    if (totalSize(pieces) == 0)
        return {};
    switch (format) {
    case Format::Raw: {
        QByteArray out;
        out.reserve(totalSize(pieces));
        for (const QByteArray &p : pieces)
            out.append(p);
        return out;
    }
    case Format::Hex:
        return hexLines(pieces);
    case Format::CArray:
        return cArray(pieces);
    case Format::Escaped: {
        QByteArray out;
        // Empty pieces give no line, as in hexLines.
        for (const QByteArray &p : pieces) {
            if (p.isEmpty())
                continue;
            out.append(EscapedString(p));
            out.append('\n');
        }
        return out;
    }
    }
    // Reached only for a value outside the enumerators.
    return {};
}

} // namespace ByteExport

// Letters 'a'..'f' and 'A'..'F' map to 10..15, so 'c' gives 12.
int ByteExport::HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
