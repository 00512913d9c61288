/*
 * Finds the latency timer of a USB serial adapter through sysfs and words the notes that report
 * it. timerMs() turns a device path into its tty name and reads that tty's latency_timer under
 * sysRoot. openingNote() builds a note that includes lowerCommand(), and fromNote() and
 * commandIn() read the timer and the command back out of such a note. Their two regular
 * expressions must keep matching the wording openingNote() produces.
 */
#include "usblatency.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// "ttyUSB0" for /dev/ttyUSB0 or any link that ends there.
QString ttyName(const QString &device)
{
    // canonicalFilePath() follows links such as /dev/serial/by-id/... and gives an empty string
    // for a path that does not exist, in which case the last part of the path as given is used.
    const QString target = QFileInfo(device).canonicalFilePath();
    return QFileInfo(target.isEmpty() ? device : target).fileName();
}

} // namespace

namespace UsbLatency {

std::optional<int> timerMs(const QString &device, const QString &sysRoot)
{
    const QString name = ttyName(device);
    // Refuses names that would take the sysfs path outside class/tty.
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
        return std::nullopt;
    // The tty's device is the usb-serial port, which holds the timer.
    QFile file(QStringLiteral("%1/class/tty/%2/device/latency_timer").arg(sysRoot, name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // Reads at most 32 bytes; a value that is not a whole number, or lies outside 0 to 255, gives
    // none.
    const int ms = QString::fromLatin1(file.read(32)).trimmed().toInt(&ok);
    if (!ok || ms < 0 || ms > 255)
        return std::nullopt;
    return ms;
}

QString lowerCommand(const QString &device)
{
    return QStringLiteral("echo 1 | sudo tee /sys/bus/usb-serial/devices/%1/latency_timer").arg(ttyName(device));
}

QString openingNote(int ms, const QString &device)
{
    return QStringLiteral("USB latency timer %1 ms: the adapter hands bytes over at most that often, so times "
                          "and silences finer than that are not seen (lower it with: %2)")
        .arg(ms)
        .arg(lowerCommand(device));
}

QString commandIn(const QString &note)
{
    // [^)]* ends the command at the first closing parenthesis; captured(1) is empty when the note
    // holds no such text.
    static const QRegularExpression command(QStringLiteral("\\(lower it with: ([^)]*)\\)"));
    return command.match(note).captured(1);
}

QString gapCaveat(int ms)
{
    return QStringLiteral("Bytes are stamped when the USB adapter hands them over, which its latency timer "
                          "(%1 ms) spaces out: gaps shorter than that are not seen, and longer ones may be "
                          "up to that much off")
        .arg(ms);
}

std::optional<int> fromNote(const QString &note)
{
    static const QRegularExpression timer(QStringLiteral("USB latency timer (\\d+) ms"));
    const QRegularExpressionMatch m = timer.match(note);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

} // namespace UsbLatency
