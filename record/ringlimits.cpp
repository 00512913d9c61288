/*
 * Turns the user's "N x SIZE" text into a RingLimits, checking the file count and the size against
 * the struct's bounds, and writes sizes and rings back as text in powers of 1000.
 */
#include "ringlimits.h"

#include <QRegularExpression>

#include <cmath>

std::optional<RingLimits> RingLimits::parse(const QString &text, QString *why)
{
    // The size may have a fraction ("1.5"); the unit letter and the "i" are captured apart so that
    // a lone "iB" can be refused below.
    static const QRegularExpression shape(
        QStringLiteral("^\\s*(\\d+)\\s*[xX*]\\s*(\\d+(?:\\.\\d+)?)\\s*([kKmMgG]?)(i?)[bB]\\s*$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        *why = QStringLiteral("\"%1\" is not FILESxSIZE, as 10x100MB (units B, kB, MB, GB, KiB, MiB, GiB)").arg(text);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 files = m.captured(1).toLongLong(&ok);
    if (!ok || files < MinFiles || files > MaxFiles) {
        *why = QStringLiteral("\"%1\": the number of files must be %2 to %3").arg(text).arg(MinFiles).arg(MaxFiles);
        return std::nullopt;
    }
    const QChar prefix = m.captured(3).isEmpty() ? QChar() : m.captured(3).at(0).toLower();
    const bool binary = !m.captured(4).isEmpty();
    if (binary && prefix.isNull()) {
        *why = QStringLiteral("\"%1\": \"iB\" is no unit; B, kB, MB, GB, KiB, MiB or GiB").arg(text);
        return std::nullopt;
    }
    const double base = binary ? 1024 : 1000;
    const int power = prefix == u'k' ? 1 : prefix == u'm' ? 2 : prefix == u'g' ? 3 : 0;
    // "3 x 1.5GiB" gives 1.5 * 1024^3 = 1610612736 bytes; with no unit letter the power is 0 and
    // the number is bytes.
    const double bytes = m.captured(2).toDouble() * std::pow(base, power);
    if (!(bytes >= double(MinBytes) && bytes <= double(MaxBytes))) {
        *why = QStringLiteral("\"%1\": a file's size must be %2 to %3")
                   .arg(text, sizeText(MinBytes), QStringLiteral("1 PiB"));
        return std::nullopt;
    }
    RingLimits ring;
    ring.files = int(files);
    // A fraction of a byte is dropped: "20.0001kB" gives 20000.1, kept as 20000.
    ring.bytes = qint64(std::floor(bytes));
    return ring;
}

QString RingLimits::sizeText(qint64 bytes)
{
    static const char *const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    double value = double(bytes);
    // Stops at PB, so MaxBytes (2^50) reads "1.126 PB"; four significant digits make 1500000000
    // read "1.5 GB".
    while (value >= 1000 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', 4), QLatin1String(units[unit]));
}

QString RingLimits::text() const
{
    return QStringLiteral("%1 files of at most %2").arg(files).arg(sizeText(bytes));
}
