#pragma once

#include "portsettings.h"

#include <QString>

#include <optional>

class QSettings;
class SettingsStore;

// The port's settings as the settings file keeps them, in the keys the
// window reads at start-up and writes at shutdown: [Settings] COMModeString,
// Handshake, DTREnable and RTSEnable. Every part that starts a port from the
// stored choice (a run without a window, a capture for Wireshark, the
// command line) reads and writes them here, by the window's rules.
struct StoredPort
{
    QString mode = QStringLiteral("9600,N,8,1"); // as stored, not yet checked
    int handshake = 0;                           // 0 to 3 (PortSettings::flowFromNumber)
    bool dtr = true;
    bool rts = true;

    // What the file holds: a handshake number outside 0 to 3 reads as none;
    // a check-box value reads as the box's tick (2, half ticked, is off).
    static StoredPort read(QSettings &settings);
    // Writes every key, as the window does at shutdown.
    void write(SettingsStore &store) const;
    // Only the mode text.
    static void writeMode(SettingsStore &store, const QString &mode);

    // What the port opens with: the handshake 3 holds RTS off. nullopt, with
    // a sentence in *why, when the mode text cannot be used.
    std::optional<PortSettings> portSettings(QString *why = nullptr) const;
};
