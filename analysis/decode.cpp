/*
 * Formats bytes as hex text and pulls the leading number out of a field's shown value.
 */
#include "decode.h"

QString hexText(QByteArrayView bytes)
{
    // toHex gives lower-case pairs joined by spaces, and upper-casing yields "7E 00 0D".
    return QString::fromLatin1(bytes.toByteArray().toHex(' ')).toUpper();
}

QVariant numberIn(QStringView value)
{
    const QStringView v = value.trimmed();
    qsizetype end = 0;
    // After a 0x prefix only the hex digits are read, so "0x0064 (100)" gives 100, while a bare
    // "0x" is invalid.
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        end = 2;
        while (end < v.size() && isxdigit(v[end].toLatin1()))
            ++end;
        bool ok = false;
        const qlonglong n = v.sliced(2, end - 2).toLongLong(&ok, 16);
        return ok ? QVariant(n) : QVariant();
    }
    if (end < v.size() && (v[end] == u'-' || v[end] == u'+'))
        ++end;
    const qsizetype digits = end;
    while (end < v.size() && v[end].isDigit())
        ++end;
    if (end == digits)
        return {};
    bool fraction = false;
    // A point counts only with a digit after it, so "5." reads as the integer 5 and "-12.5 m" as
    // the double -12.5.
    if (end + 1 < v.size() && v[end] == u'.' && v[end + 1].isDigit()) {
        fraction = true;
        ++end;
        while (end < v.size() && v[end].isDigit())
            ++end;
    }
    bool ok = false;
    if (fraction) {
        const double d = v.first(end).toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    const qlonglong n = v.first(end).toLongLong(&ok);
    return ok ? QVariant(n) : QVariant();
}
