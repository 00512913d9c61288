/*
 * Turns the program's arguments into a CommandLine value that either fails with a one-line reason,
 * carries help or version text to print, or holds what the run needs: a port and mode for the
 * window, a headless run (capture, ring, duration, script, file transfer, monitor taps, triggers),
 * or an offline --analyze or --plot of a capture file. parse registers every option on a
 * QCommandLineParser, then checks each option against the kind of run it belongs to and stops at
 * the first rule broken. applyTo comes after a clean parse: it gives a device path a COM number in
 * the ComPortMap through portNumberIn and stores that number and the mode in the settings, as if
 * they had been chosen in the window.
 */
#include "commandline.h"

#include "comportmap.h"
#include "devicecheck.h"
#include "framing.h"
#include "networkbackend.h"
#include "settingsstore.h"
#include "storedport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The settings section that applyTo writes the chosen COM number into, under the key CommPort.
const QString kSection = QStringLiteral("Settings");

// COMn as the port list names it, in any case; 0 for "None", -1 otherwise.
int comNumber(const QString &port)
{
    // "None" is compared without case, so "none" gives 0 as well; 0 means no port, and applyTo
    // still stores it as the chosen port.
    if (port.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        return 0;
    // Anchored, one or two digits with no leading zero, any case: "com7" gives 7, while "COM05",
    // "COM0" and "COM7x" do not match. It is static, so it is built once for all calls.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]?)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(port);
    if (!match.hasMatch())
        return -1;
    // The pattern lets through up to two digits, so the range is bounded here: "COM40" captures 40
    // and gives -1 when 40 is above ComPortMap::MaxCom.
    const int n = match.captured(1).toInt();
    return n <= ComPortMap::MaxCom ? n : -1;
}

bool isDevice(const QString &port)
{
    // Only the form is checked here: a word starting with '/', the exact loopback name (parse has
    // already put it into its own spelling), or a network address. Whether the path exists and is
    // a serial device is left to portNumberIn.
    return port.startsWith(u'/') || port == ComPortMap::Loopback || NetworkBackend::isNetworkAddress(port);
}

// --framing and --decode: the value for all ports (the last one given, as a
// value given twice always was) and one "NAME=VALUE" for each port of
// several, as one text in the settings' own form.
QString portChoicesOf(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    // Holds the last value that is not a port choice; a later plain value replaces an earlier one.
    QString common;
    QStringList parts;
    for (const QString &value : parser.values(option)) {
        // Values that read as a port choice are kept trimmed, in the order given. For example,
        // --framing line:crlf --framing meter=slip gives "line:crlf", then the Separator, then
        // "meter=slip".
        if (PortChoices::portChoice(value.trimmed()))
            parts << value.trimmed();
        else
            common = value;
    }
    // With no per-port parts, the common value comes back as it was given, untrimmed, or empty
    // when the option was not set.
    if (parts.isEmpty())
        return common;
    // The common value leads the joined text, and only when it holds more than blanks; the
    // per-port parts follow it.
    if (!common.trimmed().isEmpty())
        parts.prepend(common.trimmed());
    return parts.join(PortChoices::Separator);
}

} // namespace

// With Unknown::Refuse, options the parser does not know fail the parse and the positional words
// become the files to open. Otherwise unknown options, such as Qt's own, are let through and no
// files are taken, so m_files stays empty.
CommandLine CommandLine::parse(const QStringList &arguments, Unknown unknown)
{
    // Each failure returns this value as it stands at that moment. Any field not set by the checks
    // keeps its default.
    CommandLine result;
    // An analysis is often run by scripts that read its standard error: one
    // line says what is wrong.
    const bool analyzing = std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &a) {
        // The raw arguments are scanned before parsing, so the style of the message is known even
        // when parsing itself fails. Only the double-dash forms, bare or with "=", count.
        return a == QLatin1String("--analyze") || a.startsWith(QLatin1String("--analyze="))
               || a == QLatin1String("--plot") || a.startsWith(QLatin1String("--plot="));
    });
    // Sets the Fail outcome and the message, and returns a copy of result, so each check can end
    // with "return fail(...)". An interactive run also gets a hint line pointing to --help.
    auto fail = [&result, analyzing](const QString &why) {
        result.m_outcome = Outcome::Fail;
        result.m_message = analyzing
                               ? QStringLiteral("portlark: %1\n").arg(why)
                               : QStringLiteral("portlark: %1\nTry 'portlark --help' for more information.\n").arg(why);
        return result;
    };

    // The parser is only used to parse: the checks below, not the parser, decide what is printed
    // and when the program stops.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Portlark, a serial-data analyzer and debugger: one serial port, "
                       "every byte received and sent, the DTR, RTS, CD, CTS and DSR lines.\n"
                       "Its window needs a display: the X server that DISPLAY (or -display <name>) names, "
                       "or a Wayland session; -platform offscreen runs without one."));
    // Qt's own options are single-dash words (-platform, -reverse): read as
    // words, not as runs of one-letter options, they cannot be taken for -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The short name -v stays usable because single-dash words are read as long options, so
    // -version and -v both reach this option.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    // Only a loose check of the form is made in parse; portNumberIn and applyTo later turn the
    // value into a COM number.
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Opens <port> at start: COM1 to COM32, None, a device path such as "
                                                 "/dev/ttyUSB0 (given the lowest free COM number when it has none), "
                                                 "loopback, or a network serial port: rfc2217://host:port (RFC 2217, "
                                                 "such as ser2net) or tcp://host:port (raw bytes). Saved as if chosen "
                                                 "in the window."),
                                  QStringLiteral("port"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("Opens the port with <mode>: baud rate, parity (N, O, E, M, S), data "
                                                 "bits (5-8), stop bits (1, 1.5, 2), such as 250000,N,8,1. Saved as if "
                                                 "chosen in the settings dialog."),
                                  QStringLiteral("mode"));
    const QCommandLineOption interpose(
        QStringLiteral("interpose"),
        QStringLiteral("Once the port is open, makes a pseudo-terminal with a link at <path> (which must not exist) "
                       "that another program opens as if it were the device: every byte is passed both ways and "
                       "recorded, and the rate, stop bits and flow control it sets are applied to the port. Modem "
                       "lines and break do not pass through a pseudo-terminal."),
        QStringLiteral("path"));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Runs without a window or display: opens --port (with --mode, which may also give the "
                       "handshake and lines as 9600,N,8,1;flow=none;dtr=on;rts=on), records every byte and line "
                       "change, and ends after --duration, on SIGINT or SIGTERM, or when --script ends. Exit "
                       "status: 0 a clean end (the script passed), 1 the script failed or was stopped, the port "
                       "was lost or the capture could not be written, 2 a bad option or a port that cannot be "
                       "opened."));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("With --headless: writes the run to <file> as it goes, by its ending: .pcapng (link type "
                       "250, as Session > Start Live Capture writes it), .txt or .log (the text log), .bin or .raw "
                       "(the bytes received, nothing else)."),
        QStringLiteral("file"));
    const QCommandLineOption ring(
        QStringLiteral("ring"),
        QStringLiteral("With --capture: writes a ring of at most N files of at most SIZE each (as 10x100MB; units B, "
                       "kB, MB, GB in powers of 1000, KiB, MiB, GiB in powers of 1024) named from <file> with a "
                       "sequence number and the time (run_00001_20261214T142233.pcapng), the oldest removed when a "
                       "new one would make more than N."),
        QStringLiteral("NxSIZE"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("With --headless: ends the run after <seconds>."),
                                      QStringLiteral("seconds"));
    const QCommandLineOption script(
        QStringLiteral("script"),
        QStringLiteral("With --headless: runs the script <file> on the open port, its log on standard output; "
                       "the run ends with it, status 0 when it passes and 1 when it fails (the failure, "
                       "file:line: message, printed last)."),
        QStringLiteral("file"));
    const QCommandLineOption monitor(
        QStringLiteral("monitor"),
        QStringLiteral("With --headless, instead of --port: taps 2 to 8 ports at once (device paths, loopback or "
                       "network addresses, separated by commas), opened read-only with nothing ever written to "
                       "them, each on an interface of its own in the --capture file (.pcapng or .txt). A port "
                       "lost is reopened when it is back, and makes the exit status 1."),
        QStringLiteral("ports"));
    const QCommandLineOption names(QStringLiteral("names"),
                                   QStringLiteral("With --monitor: the ports' names, in order, separated by commas "
                                                  "(PLC,HMI,meter); a port without one is Port 1, Port 2..."),
                                   QStringLiteral("names"));
    const QCommandLineOption sendFile(
        QStringLiteral("send-file"),
        QStringLiteral("With --headless: sends a file and ends the run: xmodem:FILE (128-byte blocks, checksum or "
                       "CRC as the receiver asks), xmodem-crc:FILE, xmodem-1k:FILE (1024-byte blocks), or "
                       "ymodem:FILE, given once for each file of the batch. Exit status 0 when the far end has "
                       "taken it all, 1 when the transfer failed (the reason on standard error)."),
        QStringLiteral("protocol:file"));
    const QCommandLineOption receiveFile(
        QStringLiteral("receive-file"),
        QStringLiteral("With --headless: receives and ends the run: xmodem:FILE, xmodem-crc:FILE, xmodem-1k:FILE "
                       "(one file, kept up to the end of its last block), or ymodem:FOLDER (a batch, each file by "
                       "its name and size). A failed transfer leaves no file behind."),
        QStringLiteral("protocol:path"));
    const QCommandLineOption analyze(
        QStringLiteral("analyze"),
        QStringLiteral("Reads the capture <file> without a window or display, frames and decodes it as the timeline "
                       "does, and writes its rows to standard output (one line, CSV row or JSON object a row: "
                       "number, time, seconds since start, kind, direction, length, decode, problem), the counts "
                       "\"N frames, K problems\" to standard error. Exit status: 0 read, 1 a problem found with "
                       "--fail-on-problems, 2 a bad option, file, framing, decoder or filter."),
        QStringLiteral("file"));
    const QCommandLineOption framing(
        QStringLiteral("framing"),
        QStringLiteral(
            "With --analyze or --plot: how frames are cut, in the timeline's words: idle:3.5ch (the default), "
            "idle:5ms, modbus-rtu, modbus-rtu:19200,E,8,1, line:crlf, delimiter:0D0A:after, slip, cobs, "
            "hdlc, fixed:16, length:offset=2,size=2,order=be,counts=payload,add=0; a check may follow "
            "(;check=crc16-modbus,le). Given again as NAME=FRAMING (meter=line:crlf), it frames the port of "
            "several named so by its own."),
        QStringLiteral("framing"));
    const QCommandLineOption decode(
        QStringLiteral("decode"),
        QStringLiteral("With --analyze or --plot: the decoder: auto (the default), none, modbus-rtu, "
                       "modbus-ascii, nmea, text, payload, or a JavaScript decoder's "
                       "file (.js). Given again as NAME=DECODER (PLC=modbus-rtu), it decodes the port of "
                       "several named so by its own."),
        QStringLiteral("decoder"));
    const QCommandLineOption filter(
        QStringLiteral("filter"),
        QStringLiteral("With --analyze or --plot: only the rows the expression passes, such as "
                       "modbus.unit == 5 && !check.ok."),
        QStringLiteral("expression"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("With --analyze: text (the default), csv (with a header row) or "
                                                   "json (one array, an object a line, with each frame's fields). "
                                                   "With --plot: csv (the default) or png."),
                                    QStringLiteral("format"));
    const QCommandLineOption write(QStringLiteral("write"),
                                   QStringLiteral("With --analyze: also saves the rows shown to <file> as pcapng, "
                                                  "as the timeline's Save view does. With --plot: writes the CSV or "
                                                  "the picture to <file> (CSV goes to standard output without it)."),
                                   QStringLiteral("file"));
    // A flag with no value, so parser.isSet is the only way to read it.
    const QCommandLineOption failOnProblems(
        QStringLiteral("fail-on-problems"),
        QStringLiteral("With --analyze: exits with status 1 when a row shown tells of a problem (a bad check, a "
                       "frame cut short, a decode that fails, a run not kept, a port lost)."));
    const QCommandLineOption plot(
        QStringLiteral("plot"),
        QStringLiteral("Reads the capture <file> without a window or display, frames and decodes it as the timeline "
                       "does, and writes the numbers of each --series as the plot window's CSV export does (time in "
                       "seconds, the frame's number, a column per series) or, with --format png, as its picture. "
                       "The counts \"P points from N frames\" go to standard error. Exit status: 0 written, 2 a bad "
                       "option, series, file, framing, decoder or filter, or an output that cannot be written."),
        QStringLiteral("file"));
    const QCommandLineOption series(
        QStringLiteral("series"),
        QStringLiteral("With --plot (once per series): what to plot, as modbus:unit=5,function=3,register=100 (the "
                       "address on the wire), nmea:speed_over_ground, text:name=temp (temp:21.5 or temp=21.5 in a "
                       "line), text:column=2 (of a line of numbers), or field:KEY[,name=NAME][,where=KEY==N]; "
                       "each may add signed (16-bit; signed=8 or 32), scale=X and offset=X."),
        QStringLiteral("spec"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("With --plot --format png: the picture's width and height in "
                                                 "pixels (1200x600 when not given)."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("With --plot: the points from <seconds> after the file's start "
                                                 "(as the CSV's time) on."),
                                  QStringLiteral("seconds"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("With --plot: the points before <seconds> after the file's start."),
                                QStringLiteral("seconds"));
    // The help text lists the options in the order they are added here, with the trigger options
    // after them.
    parser.addOptions({help,   version, port,    mode,   interpose, headless, capture,  ring,           duration,
                       script, analyze, framing, decode, filter,    format,   write,    failOnProblems, plot,
                       series, size,    from,    to,     monitor,   names,    sendFile, receiveFile});
    // Kept as a list because the checks below loop over the trigger options to tie them to
    // --headless and keep them apart from --monitor.
    const QList<QCommandLineOption> triggerOptions = TriggerOptions::options();
    parser.addOptions(triggerOptions);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("A capture to open read-only in a timeline window of its own: a session saved as pcapng, a "
                       "pcapng or pcap file of link type 250 (RTAC serial) written by any program, a left-over "
                       "session record, or any other file as the plain bytes received. The terminal window opens "
                       "as it always does."),
        QStringLiteral("[FILE...]"));

    // parse() returns false instead of printing and exiting, so each error is turned into a Fail
    // result here. clean records whether anything at all went wrong.
    const bool clean = parser.parse(arguments);
    // A missing or unexpected value is wrong whoever's option it is.
    if (!clean && parser.unknownOptionNames().isEmpty())
        return fail(parser.errorText());
    // Checked before unknown options are refused, so a run such as "-platform offscreen --help"
    // still prints the help.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Without an application object the usage line has no program name.
        const qsizetype end = text.indexOf(u'\n');
        // Everything before the first newline, which is the usage line, is replaced with a fixed
        // one naming the program.
        text.replace(0, end, QStringLiteral("Usage: portlark [options] [FILE...]"));
        // Print hands the caller text to show. No other field of the result is filled.
        result.m_outcome = Outcome::Print;
        result.m_message = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.m_outcome = Outcome::Print;
        result.m_message = QStringLiteral("portlark %1\n").arg(QCoreApplication::applicationVersion());
        return result;
    }
    // Failures caused only by unknown options were held back until here. Without Refuse they pass,
    // and the positional words are ignored.
    if (unknown == Unknown::Refuse) {
        if (!clean)
            return fail(parser.errorText());
        // Only now are the words left all the user's: before, some may be
        // the values of Qt's own options.
        result.m_files = parser.positionalArguments();
    }

    if (parser.isSet(port)) {
        // Trimmed, so "  COM3 " counts as COM3 in every later check and in the value stored.
        result.m_port = parser.value(port).trimmed();
        // The plug's name is a word like None, not a path: any case will do.
        if (result.m_port.compare(ComPortMap::Loopback, Qt::CaseInsensitive) == 0)
            result.m_port = ComPortMap::Loopback;
        // Accepted values are COM1 up to MaxCom, None, a path, loopback or a network address.
        // "COM0" and "ttyUSB0" both fail here, because neither matches the COM pattern and neither
        // starts with '/'.
        if (comNumber(result.m_port) < 0 && !isDevice(result.m_port))
            return fail(QStringLiteral("--port \"%1\" is not COM1 to COM32, None, a device path or loopback")
                            .arg(result.m_port));
        // A network address must be whole here: the map would keep a typing
        // error for good.
        QString why;
        // The address is parsed in full now. An empty host means it could not be read, and
        // NetworkBackend::parse leaves the reason in why.
        if (NetworkBackend::isNetworkAddress(result.m_port)
            && NetworkBackend::parse(result.m_port, &why).host.isEmpty())
            return fail(QStringLiteral("--port %1: %2").arg(result.m_port, why));
    }
    if (parser.isSet(interpose)) {
        // "--interpose=" is set but empty, and fails here instead of later, when the link would be
        // made.
        result.m_interpose = parser.value(interpose);
        if (result.m_interpose.isEmpty())
            return fail(QStringLiteral("--interpose needs the path of the pseudo-terminal to make"));
    }
    // Read before --mode, because the mode is parsed differently for a run without a window.
    result.m_headless = parser.isSet(headless);
    if (parser.isSet(mode)) {
        QString why;
        // A run without a window has no settings dialog: the handshake and
        // the lines may come with the mode.
        if (result.m_headless) {
            // The full port settings are parsed, and the serial mode is then taken from their mode
            // text, so a headless run has both m_portSettings and m_mode.
            result.m_portSettings = PortSettings::parse(parser.value(mode), &why);
            if (!result.m_portSettings)
                return fail(QStringLiteral("--mode: %1").arg(why));
            result.m_mode = SerialMode::parse(result.m_portSettings->modeText());
        } else {
            // A run with a window parses only the serial mode; on failure SerialMode::parse leaves
            // the reason in why.
            result.m_mode = SerialMode::parse(parser.value(mode), &why);
            if (!result.m_mode)
                return fail(QStringLiteral("--mode: %1").arg(why));
        }
    }
    // --names fails without --monitor whether or not --headless was given.
    if (parser.isSet(names) && !parser.isSet(monitor))
        return fail(QStringLiteral("--names is for a run with --monitor"));
    // The message uses the last name of each option, which is the option's only name here.
    for (const QCommandLineOption *option : {&capture, &ring, &duration, &script, &monitor, &sendFile, &receiveFile}) {
        if (parser.isSet(*option) && !result.m_headless)
            return fail(QStringLiteral("--%1 is for a run with --headless").arg(option->names().constLast()));
    }
    // A monitor only reads its ports, so anything that would open a port of its own or write to
    // one is refused before the device list is read.
    if (result.m_headless && parser.isSet(monitor)) {
        if (!result.m_port.isEmpty())
            return fail(QStringLiteral("--monitor taps the ports it names; it cannot go with --port"));
        if (parser.isSet(script))
            return fail(QStringLiteral("--monitor writes nothing to its ports; it cannot go with --script"));
        for (const QCommandLineOption *option : {&sendFile, &receiveFile}) {
            if (parser.isSet(*option))
                return fail(QStringLiteral("--monitor writes nothing to its ports; it cannot go with --%1")
                                .arg(option->names().constLast()));
        }
        for (const QCommandLineOption &option : triggerOptions) {
            if (parser.isSet(option))
                return fail(QStringLiteral("--%1 cannot go with --monitor").arg(option.names().constLast()));
        }
        // The list is split on commas and each entry trimmed. Empty entries stay as empty strings,
        // so "a,,b" or a trailing comma fails the check below.
        for (const QString &device : parser.value(monitor).split(QLatin1Char(',')))
            result.m_monitorDevices << device.trimmed();
        // The count must be 2 to 8. For example, "/dev/ttyS0, /dev/ttyS1" gives two devices and
        // passes, while a single device fails.
        if (result.m_monitorDevices.size() < 2 || result.m_monitorDevices.size() > 8
            || result.m_monitorDevices.contains(QString()))
            return fail(
                QStringLiteral("--monitor \"%1\": give 2 to 8 ports, separated by commas").arg(parser.value(monitor)));
        if (parser.isSet(names)) {
            for (const QString &name : parser.value(names).split(QLatin1Char(',')))
                result.m_monitorNames << name.trimmed();
            // Fewer names than ports is allowed, as the help text says the rest get default names.
            // More names than ports fails, and blank names are kept as empty strings.
            if (result.m_monitorNames.size() > result.m_monitorDevices.size())
                return fail(QStringLiteral("--names gives %1 names for %2 ports")
                                .arg(result.m_monitorNames.size())
                                .arg(result.m_monitorDevices.size()));
        }
    }
    // A monitor with a trigger has already failed above, so this check only catches triggers given
    // without --headless.
    for (const QCommandLineOption &option : triggerOptions) {
        if (parser.isSet(option) && !result.m_headless)
            return fail(QStringLiteral("--%1 is for a run with --headless").arg(option.names().constLast()));
    }
    if (result.m_headless) {
        QString why;
        // TriggerOptions::read returns nothing on a bad trigger and leaves the reason in why, and
        // that reason is the whole message.
        const std::optional<TriggerOptions> triggers = TriggerOptions::read(parser, &why);
        if (!triggers)
            return fail(why);
        result.m_triggers = *triggers;
        // A trigger that captures cuts its file out of the session, so it needs the --capture file
        // to write to.
        if (result.m_triggers.capturing() && !parser.isSet(capture))
            return fail(QStringLiteral("a trigger that captures needs the file to write: --capture"));
    }
    // A headless run's conditions on frames are cut and decoded as --analyze's.
    const bool framesWatched = result.m_triggers.any();
    // In a headless run with triggers, --framing and --decode are read here in the same NAME=VALUE
    // form as --analyze reads them. Without triggers, the check below refuses them unless
    // --analyze or --plot is given.
    for (const std::pair<const QCommandLineOption *, QString *> &o :
         {std::pair{&framing, &result.m_framing}, std::pair{&decode, &result.m_decode}}) {
        if (framesWatched && parser.isSet(*o.first)) {
            *o.second = portChoicesOf(parser, *o.first);
            // A value that trims to nothing fails, for example "--framing=" or "--framing= ".
            if (o.second->trimmed().isEmpty())
                return fail(QStringLiteral("--%1 needs a value").arg(o.first->names().constLast()));
        }
    }
    if (result.m_headless) {
        // A monitor's ports are its own.
        if (!result.monitor() && (result.m_port.isEmpty() || comNumber(result.m_port) == 0))
            return fail(QStringLiteral("--headless needs a port: --port"));
        if (!result.m_interpose.isEmpty())
            return fail(QStringLiteral("--interpose needs the window; it cannot go with --headless"));
        // m_files is only filled when unknown options are refused, so this check only applies in
        // that mode.
        if (!result.m_files.isEmpty())
            return fail(QStringLiteral("--headless opens no files: %1").arg(result.m_files.constFirst()));
        // Read even when the option is not set, in which case m_capture is left empty and no
        // capture is written.
        result.m_capture = parser.value(capture);
        if (parser.isSet(capture) && result.m_capture.isEmpty())
            return fail(QStringLiteral("--capture needs the name of the file to write"));
        if (parser.isSet(ring)) {
            if (!parser.isSet(capture))
                return fail(QStringLiteral("--ring is for a run with --capture"));
            // A trigger cuts one file out of the session; it does not rotate.
            if (result.m_triggers.capturing())
                return fail(QStringLiteral("--ring cannot go with a trigger that captures (one file is cut)"));
            QString why;
            // RingLimits::parse reads the NxSIZE form, such as 10x100MB, and leaves the reason in
            // why when it cannot.
            const std::optional<RingLimits> spec = RingLimits::parse(parser.value(ring), &why);
            if (!spec)
                return fail(QStringLiteral("--ring %1").arg(why));
            result.m_ring = *spec;
        }
        if (parser.isSet(duration)) {
            bool ok = false;
            const double seconds = parser.value(duration).toDouble(&ok);
            // Writing the test as !(seconds > 0) also refuses NaN, since NaN compares false. Zero
            // and negative values fail too.
            if (!ok || !(seconds > 0))
                return fail(
                    QStringLiteral("--duration \"%1\" is not a number of seconds above 0").arg(parser.value(duration)));
            // Anything longer is a typing error (and "inf" is no time).
            if (seconds > double(MaxDurationSeconds))
                return fail(QStringLiteral("--duration \"%1\" is longer than the limit of %2 seconds (10 years)")
                                .arg(parser.value(duration))
                                .arg(MaxDurationSeconds));
            // Rounded to the nearest millisecond and raised to at least 1. For example, 2.5 s
            // gives 2500 ms, and 0.0004 s gives 0.4 + 0.5 = 0.9, which truncates to 0 and becomes
            // 1.
            result.m_durationMs = qMax<qint64>(1, qint64(seconds * 1000 + 0.5));
        }
        result.m_script = parser.value(script);
        if (parser.isSet(script) && result.m_script.isEmpty())
            return fail(QStringLiteral("--script needs the name of the script to run"));
        // Every value is kept, one per file of a batch. --receive-file keeps a single value.
        result.m_sendFiles = parser.values(sendFile);
        result.m_receiveFile = parser.value(receiveFile);
        // The bools add up as 0 or 1 each, so any two of --send-file, --receive-file and --script
        // together fail.
        if (parser.isSet(sendFile) + parser.isSet(receiveFile) + parser.isSet(script) > 1)
            return fail(QStringLiteral("--send-file, --receive-file and --script each make the run: give one"));
        if (parser.values(receiveFile).size() > 1)
            return fail(QStringLiteral("--receive-file is given once (YMODEM receives a batch into one folder)"));
    }
    // --framing and --decode are excused when a headless run's triggers watch frames. The other
    // options here belong only to --analyze or --plot.
    for (const QCommandLineOption *option : {&framing, &decode, &filter, &format, &write}) {
        if (parser.isSet(*option) && !parser.isSet(analyze) && !parser.isSet(plot)
            && !(framesWatched && (option == &framing || option == &decode)))
            return fail(QStringLiteral("--%1 is for a run with --analyze or --plot").arg(option->names().constLast()));
    }
    if (parser.isSet(failOnProblems) && !parser.isSet(analyze))
        return fail(QStringLiteral("--fail-on-problems is for a run with --analyze"));
    for (const QCommandLineOption *option : {&series, &size, &from, &to}) {
        if (parser.isSet(*option) && !parser.isSet(plot))
            return fail(QStringLiteral("--%1 is for a run with --plot").arg(option->names().constLast()));
    }
    // Checked before the reading block, so at most one of m_analyze and m_plot is ever filled.
    if (parser.isSet(analyze) && parser.isSet(plot))
        return fail(QStringLiteral("--analyze and --plot are runs of their own; give one"));
    // --analyze and --plot read a file in the same way.
    const QCommandLineOption *reading = parser.isSet(plot) ? &plot : &analyze;
    const QString readingName = QStringLiteral("--") + reading->names().constLast();
    if (parser.isSet(*reading)) {
        const QString path = parser.value(*reading);
        if (path.isEmpty())
            return fail(QStringLiteral("%1 needs the name of the capture file to read").arg(readingName));
        (reading == &plot ? result.m_plot : result.m_analyze) = path;
        if (result.m_headless)
            return fail(QStringLiteral("%1 reads a file; it cannot go with --headless").arg(readingName));
        // Options that open a port cannot go with a file read. --headless has already been refused
        // just above.
        for (const QCommandLineOption *option : {&port, &mode, &interpose}) {
            if (parser.isSet(*option))
                return fail(QStringLiteral("--%1 is for a port; %2 reads a file")
                                .arg(option->names().constLast(), readingName));
        }
        // Only possible when unknown options are refused, since only then are positional words
        // taken as files.
        if (!result.m_files.isEmpty())
            return fail(
                QStringLiteral("%1 reads one file: %2 is one too many").arg(readingName, result.m_files.constFirst()));
        // Pairs each analysis option with the field it fills, so one loop reads and checks them
        // all.
        const std::pair<const QCommandLineOption *, QString *> values[] = {
            {&framing, &result.m_framing}, {&decode, &result.m_decode}, {&filter, &result.m_filter},
            {&format, &result.m_format},   {&write, &result.m_write},   {&size, &result.m_size},
            {&from, &result.m_from},       {&to, &result.m_to},
        };
        for (const auto &[option, value] : values) {
            *value = option == &framing || option == &decode ? portChoicesOf(parser, *option) : parser.value(*option);
            // An unset option leaves its field empty without failing; a set option that trims to
            // nothing fails.
            if (parser.isSet(*option) && value->trimmed().isEmpty())
                return fail(QStringLiteral("--%1 needs a value").arg(option->names().constLast()));
        }
        result.m_failOnProblems = parser.isSet(failOnProblems);
        result.m_series = parser.values(series);
    }
    // Reached only when every check passed. The outcome is whatever the default CommandLine holds,
    // since neither fail nor the print paths set it.
    return result;
}

// Returns -1 when no port or None was chosen, the COM number when one is known or assigned, and 0
// on failure with the reason in why. why must point to a string, because it is written through
// directly.
int CommandLine::portNumberIn(ComPortMap &ports, QString *why) const
{
    // A COMn word returns at once with its number, and the map is neither read nor changed.
    const int com = comNumber(m_port);
    if (m_port.isEmpty() || com == 0)
        return -1;
    if (com > 0)
        return com;
    // A path the map already knows is as good as its COM number; a new one
    // must be there and be a serial device, or the map would keep a typing
    // error for good.
    if (ports.comOf(m_port) == 0 && m_port != ComPortMap::Loopback && !NetworkBackend::isNetworkAddress(m_port)) {
        if (!QFileInfo::exists(m_port)) {
            *why = QStringLiteral("--port %1: no such device").arg(m_port);
            return 0;
        }
        // An empty reason means the path passed as a serial device.
        const QString reason = NotSerialDeviceReason(m_port);
        if (!reason.isEmpty()) {
            *why = QStringLiteral("--port %1: %2").arg(m_port, reason);
            return 0;
        }
    }
    // Hands back the number the map gives the device, which is 0 when no COM number is free. Only
    // that case writes a reason.
    const int assigned = ports.assignDevice(m_port);
    if (assigned == 0)
        *why = QStringLiteral("--port %1: every COM number from COM1 to COM%2 is taken; free one in "
                              "Session > Ports...")
                   .arg(m_port)
                   .arg(ComPortMap::MaxCom);
    return assigned;
}

bool CommandLine::applyTo(SettingsStore &store, QString *why) const
{
    // COMn and None use their own number, 0 for None, and leave the map alone. Only a device,
    // loopback or network address goes through the map.
    int com = comNumber(m_port);
    if (!m_port.isEmpty() && com < 0) {
        // The map is read from the store, changed and written back, and the write happens only on
        // success, so a failed assignment leaves the stored map as it was.
        ComPortMap ports;
        ports.readSettings(store.settings());
        com = portNumberIn(ports, why);
        if (com == 0)
            return false;
        ports.writeSettings(store.settings());
    }
    // No --port means nothing is stored. "None" stores "0", and a device stores the COM number the
    // map gave it.
    if (com >= 0 && !m_port.isEmpty())
        store.SaveSetting(kSection, QStringLiteral("CommPort"), QString::number(com));
    // Stored through StoredPort as the mode's text, in the same way a mode chosen in the settings
    // dialog would be.
    if (m_mode)
        StoredPort::writeMode(store, m_mode->toString());
    // Success; the only false return is a failed port assignment, which leaves its reason in why.
    return true;
}
