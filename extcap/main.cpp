#include "comportmap.h"
#include "deviceinventory.h"
#include "extcapcapture.h"
#include "extcapfifo.h"
#include "extcapinterfaces.h"
#include "extcapoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// Wireshark shows what an extcap program writes to standard error when it
// fails.
int fail(const QString &why)
{
    std::fprintf(stderr, "portlark-extcap: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// The help file where the package puts it, found from the extcap folder.
QString helpUrl()
{
    const QString help
        = QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' + QStringLiteral(PORTLARK_HELP_FROM_EXTCAP));
    return QFileInfo::exists(help) ? QUrl::fromLocalFile(help).toString() : QString();
}

void listInterfaces(const QList<ExtcapInterface> &interfaces)
{
    QString text = QStringLiteral("extcap {version=%1}").arg(QStringLiteral(PORTLARK_VERSION));
    if (const QString help = helpUrl(); !help.isEmpty())
        text += QStringLiteral("{help=%1}").arg(help);
    text += u'\n';
    for (const ExtcapInterface &i : interfaces)
        text += QStringLiteral("interface {value=%1}{display=%2}\n").arg(i.value, i.display);
    out(text);
}

// The tap interface's options take the numbers after the port's, so that
// each option keeps its number whichever interface shows it.
void listConfig(const CaptureSettings &s, bool taps)
{
    const QString gap = QString::number(s.gap.value);
    const bool ms = s.gap.unit == PacketGap::Unit::Milliseconds;
    QString text;
    if (taps)
        text += QStringLiteral("arg {number=4}{call=--monitor}{display=Ports}{type=string}{required=true}"
                               "{tooltip=The 2 to 8 ports to tap, device paths or addresses separated by commas "
                               "(/dev/ttyUSB0,/dev/ttyUSB1); nothing is sent on any}\n"
                               "arg {number=5}{call=--names}{display=Names}{type=string}"
                               "{tooltip=The ports' names in the same order, separated by commas (PLC,meter); "
                               "blank: Port 1, Port 2, ...}\n");
    text += QStringLiteral("arg {number=0}{call=--mode}{display=Mode}{type=string}{default=%1}"
                           "{tooltip=Baud rate, parity (N, O, E, M, S), data bits (5 to 8), stop bits (1, 1.5, 2)}"
                           "{validation=^ *[0-9]+ *, *[NOEMSnoems][A-Za-z]* *, *[5-8] *, *(1|1\\.5|2) *$}\n")
                .arg(extcapField(s.mode));
    // Taps use no flow control: they never send.
    if (!taps) {
        text += QStringLiteral("arg {number=1}{call=--handshake}{display=Handshake}{type=selector}"
                               "{tooltip=Flow control on the line}\n");
        const char *const handshakes[] = {"None", "XON/XOFF", "RTS/CTS", "None, RTS held off"};
        for (int h = 0; h < 4; ++h)
            text += QStringLiteral("value {arg=1}{value=%1}{display=%2}{default=%3}\n")
                        .arg(h)
                        .arg(QLatin1String(handshakes[h]),
                             h == s.handshake ? QStringLiteral("true") : QStringLiteral("false"));
    }
    text += QStringLiteral("arg {number=2}{call=--gap}{display=Idle gap}{type=double}{default=%1}{range=0.001,3600000}"
                           "{tooltip=Silence on the line that ends a packet}\n")
                .arg(gap);
    text += QStringLiteral("arg {number=3}{call=--gap-unit}{display=Idle gap unit}{type=radio}\n");
    text += QStringLiteral("value {arg=3}{value=characters}{display=character times}{default=%1}\n")
                .arg(ms ? QStringLiteral("false") : QStringLiteral("true"));
    text += QStringLiteral("value {arg=3}{value=ms}{display=milliseconds}{default=%1}\n")
                .arg(ms ? QStringLiteral("true") : QStringLiteral("false"));
    out(text);
}

// How long a capture that cannot begin waits for the reader it lets go
// (ExtcapFifo::letReaderGo): Wireshark opens its end as it starts the
// capture, which on a busy machine takes a while.
constexpr int ReleaseWaitMs = 30000;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("portlark-extcap"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PORTLARK_VERSION));

    const ExtcapOptions options = ExtcapOptions::parse(QCoreApplication::arguments());
    if (!options.error.isEmpty())
        return fail(options.error);
    switch (options.action) {
    case ExtcapOptions::Action::Help:
        out(ExtcapOptions::helpText());
        return 0;
    case ExtcapOptions::Action::Version:
        out(QStringLiteral("portlark-extcap %1\n").arg(QStringLiteral(PORTLARK_VERSION)));
        return 0;
    default:
        break;
    }

    // The ports as the window's port list has them; the settings are only
    // read, never written.
    QSettings settings(portlarkSettingsPath(), QSettings::IniFormat);
    ComPortMap map;
    map.readSettings(settings);
    map.assignPresentDevices();
    const QList<ExtcapInterface> interfaces = extcapInterfaces(map, DeviceInventory::scan()) << extcapTapInterface();
    if (options.action == ExtcapOptions::Action::Interfaces) {
        listInterfaces(interfaces);
        return 0;
    }

    // A capture that cannot begin says why at once, then lets Wireshark's
    // reader of the fifo go, so that Wireshark ends the capture and shows
    // the message instead of waiting for packets.
    const bool capturing = options.action == ExtcapOptions::Action::Capture;
    auto failCapture = [&options](const QString &why) {
        const int code = fail(why);
        std::fflush(stderr);
        ExtcapFifo::letReaderGo(options.fifo, ExtcapCapture::signalDescriptor(), ReleaseWaitMs);
        return code;
    };
    const auto it = std::find_if(interfaces.cbegin(), interfaces.cend(),
                                 [&options](const ExtcapInterface &i) { return i.value == options.interface; });
    if (it == interfaces.cend()) {
        const QString why = QStringLiteral("there is no interface %1 (see --extcap-interfaces)").arg(options.interface);
        return capturing ? failCapture(why) : fail(why);
    }
    const ExtcapInterface interface = *it;

    if (options.action == ExtcapOptions::Action::Dlts) {
        out(QStringLiteral("dlt {number=250}{name=RTAC_SERIAL}{display=RTAC serial}\n"));
        return 0;
    }
    CaptureSettings capture = CaptureSettings::fromSettings(settings);
    if (options.action == ExtcapOptions::Action::Config) {
        listConfig(capture, interface.taps);
        return 0;
    }

    QString why;
    if (!capture.apply(options, &why))
        return failCapture(why);
    if (!ExtcapCapture::catchSignals())
        return failCapture(QStringLiteral("cannot watch for signals: %1").arg(QString::fromLocal8Bit(strerror(errno))));

    std::unique_ptr<ExtcapCapture> run;
    if (interface.taps) {
        const TappedPorts ports = tappedPorts(options, &why);
        if (ports.isEmpty())
            return failCapture(why);
        run = std::make_unique<ExtcapCapture>(ports, capture);
    } else {
        // A present device without a COM number is given one here alone, as
        // the window gives one to a device asked for by name.
        const int com = interface.com ? interface.com : map.assignDevice(interface.device);
        if (com == 0)
            return failCapture(
                QStringLiteral("%1: all %2 COM numbers are taken").arg(interface.device).arg(ComPortMap::MaxCom));
        run = std::make_unique<ExtcapCapture>(map, com, capture);
    }
    QObject::connect(run.get(), &ExtcapCapture::finished, &app, &QCoreApplication::exit);
    if (!run->start(options.fifo, options.controlIn))
        return run->errorString().isEmpty() ? 0 : failCapture(run->errorString());
    const int code = app.exec();
    if (code != 0 && !run->errorString().isEmpty())
        return fail(run->errorString());
    return code;
}
