/*
 * Derives the pause after each byte from a per-byte delay plus, at a line end and only when a line
 * delay is set, that line delay, sums the pauses over a block, and keeps both delays as text under
 * one settings group.
 */
#include "pacing.h"

#include "settingsstore.h"

#include <QSettings>

bool Pacing::endsLine(const QByteArray &bytes, qsizetype index)
{
    const char c = bytes.at(index);
    if (c == '\n')
        return true;
    return c == '\r' && (index + 1 == bytes.size() || bytes.at(index + 1) != '\n');
}

int Pacing::delayAfter(const QByteArray &bytes, qsizetype index) const
{
    // The end-of-line test runs only when lineDelay is set; for example, byteDelay 5 and lineDelay
    // 20 on "a\n" give 5 after "a" and 25 after the LF, so totalDelay is 30.
    return byteDelay + (lineDelay > 0 && endsLine(bytes, index) ? lineDelay : 0);
}

qint64 Pacing::totalDelay(const QByteArray &bytes) const
{
    qint64 total = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        total += delayAfter(bytes, i);
    return total;
}

namespace {

int readDelay(const QSettings &settings, const QString &key)
{
    const QString text = settings.value(QLatin1String(Pacing::SettingsGroup) + u'/' + key).toString();
    return ReadStoredNumber(text, 0, Pacing::MaxDelay, 0);
}

} // namespace

Pacing Pacing::read(const QSettings &settings)
{
    Pacing p;
    p.byteDelay = readDelay(settings, QStringLiteral("ByteDelay"));
    p.lineDelay = readDelay(settings, QStringLiteral("LineDelay"));
    return p;
}

void Pacing::write(QSettings &settings) const
{
    const QString group = QLatin1String(SettingsGroup);
    settings.setValue(group + QStringLiteral("/ByteDelay"), QString::number(byteDelay));
    settings.setValue(group + QStringLiteral("/LineDelay"), QString::number(lineDelay));
}
