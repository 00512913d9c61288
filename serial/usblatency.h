#pragma once

#include <QString>

#include <optional>

// A USB serial adapter hands received bytes to the system when its buffer
// fills or its latency timer runs out (16 ms by default on FTDI chips), so
// the times the program stamps on bytes, and the silences it sees between
// them, are no finer than that timer. Linux shows the timer of such an
// adapter as the file latency_timer in sysfs.
namespace UsbLatency {

// The latency timer, in milliseconds, of the adapter behind `device` (a
// /dev path or a link to one, such as /dev/serial/by-id/...); none for a
// device without one (a UART, a pseudo-terminal, a CDC-ACM modem) or one
// that cannot be read. `sysRoot` stands in for "/sys" (tests).
std::optional<int> timerMs(const QString &device, const QString &sysRoot = QStringLiteral("/sys"));

// The one line that sets the adapter's timer to 1 ms until it is unplugged.
QString lowerCommand(const QString &device);

// What a note on the opening of `device` says of a timer of `ms`, with the
// command that lowers it.
QString openingNote(int ms, const QString &device);
// Reads back the timer a note made by openingNote() names; none when it
// names none.
std::optional<int> fromNote(const QString &note);
// The command such a note gives, or empty.
QString commandIn(const QString &note);
// What a gap shown between stamps means under a timer of `ms`.
QString gapCaveat(int ms);

} // namespace UsbLatency
