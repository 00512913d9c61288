#include "portstate.h"

namespace {

// The status line already names the port and its device: a problem is
// told by its reason, with the device only when it is another one.
QString shortProblem(const PortError &problem, const QString &device, int comNumber)
{
    if (problem.isNull())
        return QString();
    const QString reason = problem.summary().trimmed();
    if (problem.device.isEmpty() || problem.device == device
        || problem.device == QStringLiteral("COM%1").arg(comNumber))
        return reason;
    return problem.device + QStringLiteral(": ") + reason;
}

// How long the device was gone, as a technician reads it off the status bar.
QString goneText(qint64 ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(QString::number(double(ms) / 1000.0, 'f', 1));
    const qint64 s = ms / 1000;
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

} // namespace

QString PortStateText(const PortState &state)
{
    QString text;
    if (state.comNumber <= 0) {
        text = QStringLiteral("No port open");
    } else if (state.open) {
        text = QStringLiteral("COM%1 open: %2 at %3").arg(state.comNumber).arg(state.device, state.mode);
        if (state.backAfterMs >= 0)
            text += QStringLiteral(" (back after %1)").arg(goneText(state.backAfterMs));
        if (!state.sharedWith.isEmpty())
            text += QStringLiteral("; shared with ") + state.sharedWith;
    } else if (state.waiting) {
        text = QStringLiteral("COM%1 waiting for %2 to come back").arg(state.comNumber).arg(state.device);
    } else {
        text = QStringLiteral("COM%1 closed").arg(state.comNumber);
        const QString why = shortProblem(state.problem, state.device, state.comNumber);
        if (!why.isEmpty())
            text += QStringLiteral(": ") + why;
    }
    if (state.nothingSent && !state.open)
        text += QStringLiteral("; nothing was sent");
    return text;
}
