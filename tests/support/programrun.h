#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// What a program run to its end gave.
struct ProgramRun
{
    int exitCode = -1; // -1 when it did not end normally (the reason in err)
    QByteArray out;
    QByteArray err;

    // Standard error's lines, empty ones left out.
    QStringList errLines() const { return QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts); }
};

// Runs `program` as a script on a machine without a display runs it (cron,
// a bare ssh): no DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM or
// XDG_RUNTIME_DIR. Gives up after two minutes.
ProgramRun runWithoutDisplay(const QString &program, const QStringList &arguments);

// Starts `program` in `process` the same way, its settings and cache kept
// in `folder` (config/, cache/) and `folder` its working directory, so that
// a run neither reads nor leaves anything of the user's.
void startWithoutDisplay(QProcess &process, const QString &program, const QStringList &arguments,
                         const QString &folder);
