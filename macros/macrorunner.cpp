/*
 * Sends macros over a PortLink, once or repeated by a timer for each key. start sends the first
 * copy at once; a repeat keeps a Run with its bytes, counts, remaining sends and timer in m_runs
 * under the key. tick sends each later copy, or counts a skip when the link has no room. end
 * removes the run and emits stopped. The link closing or being lost ends every run.
 */
#include "macrorunner.h"

#include "portlink.h"

#include <QTimer>

MacroRunner::MacroRunner(PortLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    // With no link, no connections are made and start refuses every macro.
    if (!m_link)
        return;
    const auto portEnded = [this] { endAll(QStringLiteral("the port closed")); };
    connect(m_link, &PortLink::closed, this, portEnded);
    connect(m_link, &PortLink::lost, this, portEnded);
}

MacroRunner::~MacroRunner() = default;

bool MacroRunner::start(int key, const Macro &macro, QString *why)
{
    // Any run under this key ends first, even when the new macro is then refused.
    stop(key);
    const Macro::Checked checked = macro.check();
    if (!checked.ok()) {
        if (why)
            *why = checked.error;
        return false;
    }
    if (!m_link || !m_link->isOpen()) {
        if (why)
            *why = QStringLiteral("the port is not open");
        return false;
    }
    if (!m_link->hasRoomFor(checked.bytes.size())) {
        if (why)
            *why = QStringLiteral("the port is not taking bytes (%1 bytes queued)").arg(m_link->queued());
        return false;
    }
    m_link->send(checked.bytes);
    // A single send needs no timer, and no run is kept.
    if (macro.repeat == Macro::Repeat::Once || (macro.repeat == Macro::Repeat::Times && macro.times <= 1))
        return true;

    Run run;
    run.bytes = checked.bytes;
    run.count = 1;
    // -1 marks an endless run. For Times 3 the first copy is already sent, so 2 remain for the
    // timer.
    run.remaining = macro.repeat == Macro::Repeat::Times ? macro.times - 1 : -1;
    // A precise timer: the far end sees the interval asked for, not one
    // rounded to the coarse timer's 5 % slack.
    run.timer = new QTimer(this);
    run.timer->setTimerType(Qt::PreciseTimer);
    run.timer->setInterval(std::clamp(macro.intervalMs, Macro::MinIntervalMs, Macro::MaxIntervalMs));
    connect(run.timer, &QTimer::timeout, this, [this, key] { tick(key); });
    run.timer->start();
    m_runs.insert(key, run);
    emit started(key);
    emit sent(key, 1);
    return true;
}

void MacroRunner::tick(int key)
{
    auto it = m_runs.find(key);
    if (it == m_runs.end())
        return;
    // A skipped repeat still takes its turn: a run of a number of times
    // ends when its time is over, not later.
    const bool room = m_link->hasRoomFor(it->bytes.size());
    if (room) {
        m_link->send(it->bytes);
        ++it->count;
    } else {
        ++it->skipped;
    }
    // An endless run stays at -1 and so never reaches 0.
    if (it->remaining > 0)
        --it->remaining;
    // The number emitted is the sent count after a send, and the skipped count after a skip.
    const int count = room ? it->count : it->skipped;
    const bool done = it->remaining == 0;
    if (room)
        emit sent(key, count);
    else
        emit skipped(key, count);
    if (done)
        end(key, QString());
}

void MacroRunner::stop(int key)
{
    if (m_runs.contains(key))
        end(key, QString());
}

void MacroRunner::stopAll()
{
    endAll(QString());
}

void MacroRunner::endAll(const QString &why)
{
    // The keys are copied first because end removes entries from m_runs.
    const QList<int> keys = m_runs.keys();
    for (int key : keys)
        end(key, why);
}

int MacroRunner::sentCount(int key) const
{
    const auto it = m_runs.constFind(key);
    return it == m_runs.cend() ? 0 : it->count;
}

int MacroRunner::skippedCount(int key) const
{
    const auto it = m_runs.constFind(key);
    return it == m_runs.cend() ? 0 : it->skipped;
}

QString MacroRunner::skippedText(int skipped)
{
    return QStringLiteral("%1 %2 skipped: the port is not taking bytes")
        .arg(skipped)
        .arg(skipped == 1 ? QStringLiteral("send") : QStringLiteral("sends"));
}

void MacroRunner::end(int key, const QString &why)
{
    // The run is taken out before stopped is emitted, so handlers already see it as not running
    // and sentCount returns 0.
    const Run run = m_runs.take(key);
    run.timer->stop();
    // The timer may be the sender of the signal being handled.
    run.timer->deleteLater();
    emit stopped(key, run.count, why);
}
