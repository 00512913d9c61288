/*
 * Reads the number at the start of a text by copying its sign, digits, point and exponent into a
 * byte string with blanks dropped, then converting that string in the C locale. The integer forms
 * round that double and clamp it to their type. An exponent letter is kept only when digits follow
 * it, so "7e" and "7e+" both read 7.
 */
#include "leadingnumber.h"

#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <limits>

namespace {

bool isBlank(QChar c)
{
    // Only these three are skipped; a carriage return ends the number, so "1\r2" reads 1.
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

template<typename Int>
Int roundInto(double value)
{
    // NaN has no integer to round to, so it maps to 0 rather than reaching the cast.
    if (std::isnan(value))
        return 0;
    // Halves to even is the default floating-point rounding mode.
    const double rounded = std::nearbyint(value);
    // Clamping before the cast keeps it in range: 1e40 gives 2147483647 for qint32, and -40000
    // gives -32768 for qint16.
    if (rounded <= double(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (rounded >= double(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(rounded);
}

} // namespace

double LeadingNumber(QStringView text)
{
    // Collect the accepted characters without blanks, then let strtod_l do the
    // arithmetic so rounding of long fractions is exact.
    QByteArray number;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
    };
    auto takeDigits = [&] {
        bool any = false;
        // Blanks are skipped before and after each digit, which is how "1 9200" gathers "19200".
        for (skipBlanks(); i < n && isDigit(text[i]); skipBlanks()) {
            number += char(text[i].unicode());
            ++i;
            any = true;
        }
        return any;
    };

    skipBlanks();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        number += char(text[i].unicode());
        ++i;
    }
    bool digits = takeDigits();
    if (i < n && text[i] == u'.') {
        number += '.';
        ++i;
        // takeDigits runs first so the fraction is always read; ".5" and "5." both count as having
        // digits, while "." alone reads 0.
        digits = takeDigits() || digits;
    }
    if (!digits)
        return 0.0;

    skipBlanks();
    // A D marks the exponent as an E does and is written as 'e' for strtod_l, so "1.5D3" reads
    // 1500.
    if (i < n && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
        const qsizetype mark = i;
        QByteArray exponent("e");
        ++i;
        skipBlanks();
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            exponent += char(text[i].unicode());
            ++i;
        }
        // takeDigits appends to number, so its digits are cut off again and moved behind the
        // exponent: "2e 3" gives "23", then "2" plus "e3".
        const qsizetype before = number.size();
        if (takeDigits()) {
            exponent += number.mid(before);
            number.truncate(before);
            number += exponent;
        } else {
            i = mark;
        }
    }
    // The C locale: the program's own locale may use a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // An overflowing exponent comes back as an infinity, which roundInto clamps.
    return strtod_l(number.constData(), nullptr, cLocale);
}

qint16 LeadingInt16(QStringView text)
{
    return roundInto<qint16>(LeadingNumber(text));
}

qint32 LeadingInt32(QStringView text)
{
    return roundInto<qint32>(LeadingNumber(text));
}
