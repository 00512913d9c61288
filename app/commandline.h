#pragma once

#include "portsettings.h"
#include "ringlimits.h"
#include "serialmode.h"
#include "triggeroptions.h"

#include <QString>
#include <QStringList>

#include <optional>

class ComPortMap;
class SettingsStore;

// What the command line asks of one start: print the help or the version and
// leave, refuse a bad option, or start the window on a chosen port and mode,
// with the capture files named to open beside it.
// Parsing needs no application object, so --help and --version work without
// a display.
class CommandLine
{
public:
    enum class Outcome {
        Start, // open the window
        Print, // write message() to standard output, exit 0
        Fail,  // write message() to standard error, exit 2
    };

    // Options the parser does not know, and words that are no option, may
    // belong to Qt (-platform offscreen, -style Fusion) before the
    // application object has taken its own out: Tolerate them then, Refuse
    // them once it has.
    enum class Unknown { Tolerate, Refuse };

    static CommandLine parse(const QStringList &arguments, Unknown unknown);

    Outcome outcome() const { return m_outcome; }
    QString message() const { return m_message; }
    int exitCode() const { return m_outcome == Outcome::Fail ? 2 : 0; }

    // The port as given to --port (empty when not given) and the mode of
    // --mode, already checked.
    QString port() const { return m_port; }
    std::optional<SerialMode> mode() const { return m_mode; }
    // The path given to --interpose (empty when not given): a
    // pseudo-terminal made there stands for the open port to another program.
    QString interposePath() const { return m_interpose; }
    // The files to open, as given (known only once Qt's options are gone).
    QStringList files() const { return m_files; }

    // --headless: a run without a window on port(), ended by duration(), a
    // signal or the script. Its mode may be the whole port settings text
    // ("9600,N,8,1;flow=none;dtr=on;rts=on"): portSettings() has it.
    bool headless() const { return m_headless; }
    std::optional<PortSettings> portSettings() const { return m_portSettings; }
    QString capturePath() const { return m_capture; }
    // --ring: the capture as a ring of files (off when not given).
    RingLimits ring() const { return m_ring; }
    // In milliseconds; 0 when not given (no limit).
    qint64 durationMs() const { return m_durationMs; }
    // The longest --duration taken: ten years.
    static constexpr qint64 MaxDurationSeconds = qint64(10) * 366 * 86400;
    QString scriptPath() const { return m_script; }
    // --trigger, --trigger-start, --trigger-stop, --end-on, --pre, --post
    // (with --headless; --framing and --decode then say how a condition's
    // frames are cut and decoded).
    const TriggerOptions &triggers() const { return m_triggers; }
    // --monitor P1,P2,...: a headless run that taps 2 to 8 ports, writing
    // nothing to any, named by --names (blank: "Port 1"...), as given.
    bool monitor() const { return !m_monitorDevices.isEmpty(); }
    QStringList monitorDevices() const { return m_monitorDevices; }
    QStringList monitorNames() const { return m_monitorNames; }
    // --send-file PROTOCOL:FILE (each value, as given; YMODEM may give
    // several) and --receive-file PROTOCOL:PATH: a file transfer that is the
    // run, ending it.
    QStringList sendFiles() const { return m_sendFiles; }
    QString receiveFile() const { return m_receiveFile; }

    // --analyze FILE: a report of a capture file's rows, without a window
    // or display. The values of its options as given (empty when not
    // given); the analysis checks them.
    bool analyze() const { return !m_analyze.isEmpty(); }
    QString analyzePath() const { return m_analyze; }
    QString framingText() const { return m_framing; }
    QString decodeText() const { return m_decode; }
    QString filterText() const { return m_filter; }
    QString formatText() const { return m_format; }
    QString writePath() const { return m_write; }
    bool failOnProblems() const { return m_failOnProblems; }

    // --plot FILE: a capture file's series (--series, as the plot window's
    // short form) as CSV or a PNG picture, without a window or display. It
    // takes --framing, --decode, --filter, --format and --write as
    // --analyze does; the plot checks the values.
    bool plot() const { return !m_plot.isEmpty(); }
    QString plotPath() const { return m_plot; }
    QStringList seriesTexts() const { return m_series; }
    QString sizeText() const { return m_size; }
    QString fromText() const { return m_from; }
    QString toText() const { return m_to; }

    // The COM number that opens port() in `ports`: a COM name as it is, a
    // device path by the number that opens it or else the lowest free one
    // (given to it in `ports`). 0, with the reason in `why`, when the device
    // cannot be a port or every COM number is taken; -1 when no port was
    // given or it is None.
    int portNumberIn(ComPortMap &ports, QString *why) const;

    // Makes the chosen port and mode the ones the window opens with, as if
    // they had been picked in it: the settings read at start-up are changed
    // in the store (saved with the rest), and a device path without a COM
    // number gets one in the port map. False with the reason in `why` when
    // the device cannot be a port or every COM number is taken.
    bool applyTo(SettingsStore &store, QString *why) const;

private:
    Outcome m_outcome = Outcome::Start;
    QString m_message;
    QString m_port;
    std::optional<SerialMode> m_mode;
    QString m_interpose;
    QStringList m_files;
    bool m_headless = false;
    std::optional<PortSettings> m_portSettings;
    QString m_capture;
    RingLimits m_ring;
    qint64 m_durationMs = 0;
    QString m_script;
    QStringList m_monitorDevices;
    QStringList m_monitorNames;
    QStringList m_sendFiles;
    QString m_receiveFile;
    QString m_analyze;
    QString m_framing;
    QString m_decode;
    QString m_filter;
    QString m_format;
    QString m_write;
    bool m_failOnProblems = false;
    QString m_plot;
    QStringList m_series;
    QString m_size;
    QString m_from;
    QString m_to;
    TriggerOptions m_triggers;
};
