/*
 * Builds a child environment from the system's, with the display and runtime variables removed,
 * and then either starts a process in a given folder or runs one to its end and collects its
 * output.
 */
#include "programrun.h"

#include <QProcess>

namespace {

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

void startWithoutDisplay(QProcess &process, const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcessEnvironment env = withoutDisplay();
    // Config and cache homes point into folder, so the child's settings and cache stay there.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
}

ProgramRun runWithoutDisplay(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(program, arguments);
    ProgramRun run;
    // A timeout or crash kills the process, leaves exitCode at -1 and keeps in err whatever it
    // wrote to standard error.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish: " + process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
