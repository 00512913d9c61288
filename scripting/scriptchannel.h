#pragma once

#include "scriptrun.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

class QJSEngine;

// What a run's owner and its script thread share, under one mutex: the bytes
// received and not yet read, the wish to stop, and the outcome. Every wait
// of the script thread wakes on `wake`.
struct ScriptChannel
{
    QMutex mutex;
    QWaitCondition wake;
    // The memory guard's own wait: it wakes when the run ends.
    QWaitCondition guardWake;
    QByteArray unread;
    // Counts what changed on the port (its queue, its lines, a pulse's end,
    // a close): a wait for the port's state wakes on the count moving on,
    // not by looking again and again.
    quint64 portChanges = 0;
    bool running = false;
    bool stopping = false;
    // Stopped by the memory guard.
    bool pastMemoryLimit = false;
    QJSEngine *engine = nullptr; // while the script thread evaluates
    ScriptRun::Outcome outcome = ScriptRun::Outcome::Passed;
    QString message;
};
