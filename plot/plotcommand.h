#pragma once

#include <QSize>
#include <QString>

#include <cstdio>

class CommandLine;

// portlark --plot FILE: reads a capture file without a window or display,
// frames and decodes it as --analyze does (its --framing, --decode and
// --filter), and writes the points of each --series as the plot window's
// CSV export writes them, with each point's frame number (to standard
// output, or --write), or, with --format png, draws them as the window's
// plot does into a picture of --size. The counts go to standard error.
// Exit status: 0 written, 2 for a bad option value, series, file, decoder
// or expression, or an output that cannot be written (one line on
// standard error).
class PlotRun
{
public:
    PlotRun(const CommandLine &commandLine, std::FILE *out = stdout, std::FILE *err = stderr);
    // Needs a QGuiApplication for the picture's fonts (the offscreen
    // platform will do).
    int exec();

    static constexpr QSize DefaultSize{1200, 600};

private:
    int refuse(const QString &why);

    const CommandLine &m_commandLine;
    std::FILE *m_out;
    std::FILE *m_err;
};
