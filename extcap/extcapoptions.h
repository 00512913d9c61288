#pragma once

#include "portsettings.h"
#include "sessionwriter.h"
#include "tappedport.h"

#include <optional>

#include <QSettings>
#include <QString>
#include <QStringList>

// What Wireshark (or a user) asked portlark-extcap to do, read from its
// command line. Wireshark passes options as `--name value` or `--name=value`
// and adds ones of its own in newer versions, so an option this program does
// not know is passed over rather than refused.
struct ExtcapOptions
{
    enum class Action {
        Help,       // --help, or nothing asked
        Version,    // --version, --extcap-version alone
        Interfaces, // --extcap-interfaces
        Dlts,       // --extcap-dlts
        Config,     // --extcap-config
        Capture,    // --capture
    };
    Action action = Action::Help;
    QString interface; // --extcap-interface
    QString fifo;      // --fifo
    QString controlIn; // --extcap-control-in
    // The capture's options; empty or unset ones take the user's settings.
    QString mode;
    QString handshake;
    QString gap;
    QString gapUnit;
    // The tap interface's ports and their names, separated by commas.
    QString monitor;
    QString names;
    QString error; // why the command line cannot be used; empty when it can

    static ExtcapOptions parse(const QStringList &arguments);
    static QString helpText();
};

// The port settings a capture opens with: what the command line gives, else
// what the program's settings hold (the mode, flow control, DTR and RTS the
// window opens a port with, the idle gap of its timeline), else the
// program's defaults.
struct CaptureSettings
{
    QString mode = QStringLiteral("9600,N,8,1");
    int handshake = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 none with RTS held off
    bool dtr = true;
    bool rts = true;
    PacketGap gap;

    static CaptureSettings fromSettings(QSettings &settings);
    // Applies the command line's choices; false, with `why`, when one of
    // them cannot be used.
    bool apply(const ExtcapOptions &options, QString *why);
    // What the stream is written with (captureOptions()), for a port
    // opened at the mode.
    SessionWriter::Options writerOptions() const;
    // The mode as a port opened at it says it ("9600,N,8,1"): the mode
    // itself where it cannot be read.
    QString modeText() const;
    // What the port is opened with; nullopt, with *why, for a mode it
    // cannot use. A handshake number outside 0 to 3 is no handshake.
    std::optional<PortSettings> portSettings(QString *why) const;
};

// The ports to tap that the options give (--monitor, --names), named as a
// run without a window names them; empty, with *why, when they cannot be
// tapped together.
TappedPorts tappedPorts(const ExtcapOptions &options, QString *why);

// The program's settings file: NerovaPortlark/NerovaPortlark.ini under the
// user's configuration folder ($XDG_CONFIG_HOME, default ~/.config).
QString portlarkSettingsPath();
