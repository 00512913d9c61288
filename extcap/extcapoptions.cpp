/*
 * Reads portlark-extcap's command line into ExtcapOptions and combines it with the stored settings
 * into the settings a capture opens with. CaptureSettings::fromSettings() supplies the stored
 * mode, flow control, DTR, RTS and idle gap. apply() then overrides them with the command line's
 * non-empty choices and checks the result, and writerOptions() and portSettings() are meant to be
 * read only after that. tappedPorts() splits the tap interface's comma lists and lets PortsMonitor
 * judge them.
 */
#include "extcapoptions.h"

#include "portsmonitor.h"
#include "storedport.h"

#include "serialmode.h"

#include <QStandardPaths>

#include <cmath>

namespace {

// Options that take a value; --extcap-version takes one only when Wireshark
// gives it (as --extcap-version=4.0.17).
const QStringList ValueOptions = {
    QStringLiteral("extcap-interface"),
    QStringLiteral("fifo"),
    QStringLiteral("extcap-control-in"),
    QStringLiteral("extcap-control-out"),
    QStringLiteral("extcap-capture-filter"),
    QStringLiteral("extcap-reload-option"),
    QStringLiteral("debug-file"),
    QStringLiteral("mode"),
    QStringLiteral("handshake"),
    QStringLiteral("gap"),
    QStringLiteral("gap-unit"),
    QStringLiteral("monitor"),
    QStringLiteral("names"),
};

} // namespace

ExtcapOptions ExtcapOptions::parse(const QStringList &arguments)
{
    ExtcapOptions o;
    bool asked = false;
    // The first action named wins, except that a Version is replaced by any action after it:
    // "--extcap-version=4.0 --extcap-interfaces" lists interfaces, while "--extcap-interfaces
    // --extcap-dlts" still lists them.
    auto ask = [&o, &asked](Action a) {
        // A listing asked for wins over the version Wireshark sends with it.
        if (!asked || o.action == Action::Version) {
            o.action = a;
            asked = true;
        }
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (!arg.startsWith(QLatin1String("--")))
            continue; // a stray word, left by an option this program does not know
        QString name = arg.mid(2);
        QString value;
        // The "=" form splits at the first "=" for any option: "--gap=3.5" gives the name "gap"
        // and the value "3.5", and "--capture=x" still asks for a capture.
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        } else if (ValueOptions.contains(name)) {
            // A value option that comes last on the line stops the parse at once; the error it
            // sets makes the caller ignore the action read so far.
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--%1 needs a value").arg(name);
                return o;
            }
            // The next argument is taken as it is, whatever it starts with.
            value = arguments.at(++i);
        }
        if (name == QLatin1String("extcap-interfaces"))
            ask(Action::Interfaces);
        else if (name == QLatin1String("extcap-dlts"))
            ask(Action::Dlts);
        else if (name == QLatin1String("extcap-config"))
            ask(Action::Config);
        else if (name == QLatin1String("capture"))
            ask(Action::Capture);
        else if (name == QLatin1String("extcap-version") || name == QLatin1String("version")) {
            // Version is taken only when nothing was asked yet, so it never replaces an earlier
            // listing.
            if (!asked)
                ask(Action::Version);
        } else if (name == QLatin1String("help"))
            ask(Action::Help);
        else if (name == QLatin1String("extcap-interface"))
            o.interface = value;
        else if (name == QLatin1String("fifo"))
            o.fifo = value;
        else if (name == QLatin1String("extcap-control-in"))
            o.controlIn = value;
        else if (name == QLatin1String("mode"))
            o.mode = value.trimmed();
        else if (name == QLatin1String("handshake"))
            o.handshake = value.trimmed();
        else if (name == QLatin1String("gap"))
            o.gap = value.trimmed();
        else if (name == QLatin1String("gap-unit"))
            o.gapUnit = value.trimmed();
        else if (name == QLatin1String("monitor"))
            o.monitor = value.trimmed();
        else if (name == QLatin1String("names"))
            o.names = value.trimmed();
    }
    // Checked after the loop, so the options may come in any order; Help, Version and Interfaces
    // need no interface.
    if ((o.action == Action::Dlts || o.action == Action::Config || o.action == Action::Capture)
        && o.interface.isEmpty())
        o.error = QStringLiteral("no interface given (--extcap-interface)");
    else if (o.action == Action::Capture && o.fifo.isEmpty())
        o.error = QStringLiteral("no fifo given to write the capture to (--fifo)");
    return o;
}

QString ExtcapOptions::helpText()
{
    return QStringLiteral("Usage: portlark-extcap --extcap-interfaces\n"
                          "       portlark-extcap --extcap-interface IF --extcap-dlts | --extcap-config\n"
                          "       portlark-extcap --extcap-interface IF --capture --fifo PATH [options]\n"
                          "\n"
                          "Wireshark's extcap program for Portlark: offers the serial ports of this\n"
                          "machine and of Portlark's port map as capture interfaces, and captures one\n"
                          "of them into a pcapng stream of link type 250 (RTAC serial), one packet per\n"
                          "run of bytes between idle gaps. Wireshark runs it; it is not started by hand.\n"
                          "\n"
                          "Options:\n"
                          "  --extcap-interfaces         list the interfaces\n"
                          "  --extcap-interface IF       the interface to work on (portlark-COM9, ...)\n"
                          "  --extcap-dlts               the link type of the interface\n"
                          "  --extcap-config             the capture options of the interface\n"
                          "  --capture                   capture into the fifo until stopped\n"
                          "  --fifo PATH                 the fifo the capture is written into\n"
                          "  --extcap-control-in PATH    a capture also ends when this pipe closes\n"
                          "  --mode MODE                 baud rate, parity, data bits, stop bits\n"
                          "                              (9600,N,8,1; default: Portlark's setting)\n"
                          "  --handshake N               0 none, 1 XON/XOFF, 2 RTS/CTS,\n"
                          "                              3 none with RTS held off\n"
                          "  --gap N                     the idle gap that ends a packet (default 3.5)\n"
                          "  --gap-unit UNIT             characters (character times) or ms\n"
                          "  --monitor P1,P2,...         with portlark-monitor: the 2 to 8 ports to tap\n"
                          "                              (device paths or addresses), listened to only\n"
                          "  --names N1,N2,...           with portlark-monitor: the ports' names, in order\n"
                          "                              (default Port 1, Port 2, ...)\n"
                          "  --extcap-version, --version the program's version\n"
                          "  --help                      this text\n");
}

CaptureSettings CaptureSettings::fromSettings(QSettings &settings)
{
    CaptureSettings s;
    const StoredPort stored = StoredPort::read(settings);
    s.mode = stored.mode;
    s.handshake = stored.handshake;
    s.dtr = stored.dtr;
    s.rts = stored.rts;
    s.gap = PacketGap::fromSettings(&settings);
    return s;
}

bool CaptureSettings::apply(const ExtcapOptions &options, QString *why)
{
    // The command line's mode replaces the stored one before the check, so the stored mode is
    // checked too when none is given.
    if (!options.mode.isEmpty())
        mode = options.mode;
    QString modeWhy;
    if (!SerialMode::parse(mode, &modeWhy)) {
        *why = QStringLiteral("the mode \"%1\" cannot be used: %2").arg(mode, modeWhy);
        return false;
    }
    if (!options.handshake.isEmpty()) {
        bool ok = false;
        const int h = options.handshake.toInt(&ok);
        // toInt() fails on anything but a whole number, so "2x" or "1.5" is refused just as 4 is.
        if (!ok || h < 0 || h > 3) {
            *why = QStringLiteral("the handshake \"%1\" is none of 0 (none), 1 (XON/XOFF), 2 (RTS/CTS), "
                                  "3 (none, RTS held off)")
                       .arg(options.handshake);
            return false;
        }
        handshake = h;
    }
    // The unit is set before the value and neither depends on the other; they only matter together
    // in the check at the end.
    if (!options.gapUnit.isEmpty()) {
        if (options.gapUnit == QLatin1String("characters"))
            gap.unit = PacketGap::Unit::Characters;
        else if (options.gapUnit == QLatin1String("ms"))
            gap.unit = PacketGap::Unit::Milliseconds;
        else {
            *why = QStringLiteral("the idle gap's unit \"%1\" is neither characters nor ms").arg(options.gapUnit);
            return false;
        }
    }
    if (!options.gap.isEmpty()) {
        bool ok = false;
        const double g = options.gap.toDouble(&ok);
        // An hour of silence is no packet edge anyone waits for.
        if (!ok || !std::isfinite(g) || g <= 0 || g > 3600e3) {
            *why = QStringLiteral("the idle gap \"%1\" is not a number above 0").arg(options.gap);
            return false;
        }
        gap.value = g;
    }
    // Checked last, once mode, unit and value are all final: the gap in nanoseconds comes from all
    // three, so a value above 0 can still come out too short at the mode.
    if (writerOptions().gapNs <= 0) {
        *why = QStringLiteral("the idle gap of %1 at %2 is too short").arg(gap.value).arg(mode);
        return false;
    }
    return true;
}

SessionWriter::Options CaptureSettings::writerOptions() const
{
    // As the port opens it: the canonical mode a window's capture counts
    // character times at.
    return captureOptions(SessionFormat::Pcapng, RecordEvent::Received, modeText(), gap);
}

QString CaptureSettings::modeText() const
{
    PortSettings port;
    // A mode that PortSettings cannot take comes back unchanged, as given, rather than as an empty
    // text.
    return port.setMode(mode) ? port.modeText() : mode;
}

TappedPorts tappedPorts(const ExtcapOptions &options, QString *why)
{
    // Splitting an empty QString gives one empty entry, so an empty option is taken here as no
    // entries at all.
    const QStringList devices = options.monitor.isEmpty() ? QStringList() : options.monitor.split(u',');
    const QStringList names = options.names.isEmpty() ? QStringList() : options.names.split(u',');
    // Fewer names than ports are allowed, but more are refused: three names for two ports give
    // "--names gives 3 names for 2 ports".
    if (names.size() > devices.size()) {
        *why = QStringLiteral("--names gives %1 names for %2 ports").arg(names.size()).arg(devices.size());
        return {};
    }
    const TappedPorts ports = PortsMonitor::named(devices, names);
    // An empty refusal means the ports can be tapped together; otherwise the caller gets an empty
    // list, which it treats as failure.
    if (const QString refusal = PortsMonitor::refusal(ports); !refusal.isEmpty()) {
        *why = QStringLiteral("--monitor: %1").arg(refusal);
        return {};
    }
    return ports;
}

std::optional<PortSettings> CaptureSettings::portSettings(QString *why) const
{
    // The fields go back through StoredPort, so the port opens just as stored settings would be
    // converted.
    return StoredPort{mode, handshake, dtr, rts}.portSettings(why);
}

QString portlarkSettingsPath()
{
    // The path is built whether or not the file exists; a missing file reads as empty settings
    // under QSettings.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/NerovaPortlark/NerovaPortlark.ini");
}
