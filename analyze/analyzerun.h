#pragma once

#include "capturesource.h"
#include "decoderregistry.h"
#include "fieldfilter.h"
#include "framedrows.h"
#include "replacingfile.h"

#include <QString>

#include <cstdio>
#include <optional>

class CommandLine;

// The decoder --decode names: "auto", "none", a registered decoder's key,
// or a JavaScript decoder's file (name ending in .js). Nothing, with the
// reason in `error`, when there is no such decoder or the file cannot be
// loaded.
std::optional<DecodeAs> resolveDecoder(const QString &text, QString *error);

// A --filter expression made ready to test rows with.
struct RowFilterExpression
{
    FieldFilter filter;
};
// Nothing, with the reason in `error`, when `text` is no valid expression.
std::optional<RowFilterExpression> compileRowFilter(const QString &text, QString *error);
// Whether row `i` of `rows` (decoded, with its fields, as `decoded`) passes
// `filter`.
bool rowPasses(const RowFilterExpression &filter, const FramedRows &rows, qint64 i, const Decoded &decoded);

// What --framing, --decode and --filter ask of a reading of a capture file
// (--analyze, --plot), made ready; the timeline's defaults where not given.
struct ReadingOptions
{
    FramingSettings framing;
    DecodeAs as = DecodeAs::Auto;
    RowFilterExpression filter;
    bool filtering = false; // an expression was given

    // Whether every port named by a choice of its own is one of `source`'s,
    // else why not (a name mistyped would leave its port framed by the rest).
    bool fitsPorts(const EventSource &source, QString *error) const;
};
// Nothing, with the reason in `error` (one line), for a value that is not one.
std::optional<ReadingOptions> readingOptions(const CommandLine &commandLine, QString *error);
// The mode a capture's frames are cut by: its own, or 9600,N,8,1 (as the
// timeline takes it) when the file tells of none.
QString framingMode(const CaptureSource &source);

// The capture file --analyze or --plot reads, indexed, and the file --write
// names, opened before the work so that a bad path costs nothing.
struct ReadingFiles
{
    CaptureSource source;
    std::optional<ReplacingFile> saved;
    // False, with the reason in `error` (one line), when either cannot be.
    bool open(const QString &path, const QString &writePath, QString *error);
};

// portlark --analyze FILE: reads a capture file without a window or event
// loop, frames and decodes it as the timeline would, and writes a report of
// its rows to standard output (text, CSV or JSON), optionally the rows shown
// to a pcapng file as Save view does. The counts go to standard error.
// Exit status: 0 read, 1 with --fail-on-problems when a row tells of a
// problem, 2 for a bad option value, a file that cannot be read or written,
// an unknown decoder or a bad expression (one line on standard error).
class AnalyzeRun
{
public:
    AnalyzeRun(const CommandLine &commandLine, std::FILE *out = stdout, std::FILE *err = stderr);
    int exec();

    // The framing and decoder an analysis takes when none is given: the
    // timeline's own defaults.
    static QString defaultFraming();
    static QString defaultDecode() { return QStringLiteral("auto"); }

private:
    int refuse(const QString &why);

    const CommandLine &m_commandLine;
    std::FILE *m_out;
    std::FILE *m_err;
};
