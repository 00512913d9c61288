#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;

// The trigger options of a run without a window, as given:
//
//   --trigger EXPR --pre 5s --post 5s   a snapshot of the first hit's window
//   --trigger-start EXPR [--pre 2s]     the capture starts at the hit
//   --trigger-stop EXPR [--post 2s]     the capture stops at the hit
//   --end-on EXPR                       the run ends at the hit (status 3)
//
// The first three write --capture; start and stop may go together. The
// conditions themselves are read where the decoders are known.
struct TriggerOptions
{
    QString snapshot; // --trigger
    QString start;    // --trigger-start
    QString stop;     // --trigger-stop
    QString endOn;    // --end-on
    qint64 preNs = 0;
    qint64 postNs = 0;

    bool capturing() const { return !snapshot.isEmpty() || !start.isEmpty() || !stop.isEmpty(); }
    bool any() const { return capturing() || !endOn.isEmpty(); }

    // The options, for the parser.
    static QList<QCommandLineOption> options();
    // What the user gave; nullopt with why for a value that cannot be right.
    static std::optional<TriggerOptions> read(const QCommandLineParser &parser, QString *why);
};

// A time as a user types it: "5", "5s", "1.5 s", "250ms", "2min"; nullopt
// for anything else or below 0.
std::optional<qint64> parseDurationNs(QString text);
