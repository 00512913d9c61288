/*
 * Runs a script file on a thread of its own with a QJSEngine, while a second thread watches the
 * program's resident memory. Both threads share a ScriptChannel with the owner: the unread bytes,
 * the count of port changes, the stop flags and the outcome. start() resets the channel and starts
 * both threads. When evaluate returns, the script thread writes the outcome under the mutex, and
 * its finished signal brings threadEnded on the owner's thread, which joins both threads and emits
 * finished. received and portChanged feed the channel from the link and wake the script's waits;
 * stop() sets stopping and interrupts the engine.
 */
#include "scriptrun.h"

#include "portlink.h"
#include "scriptapi.h"
#include "scriptchannel.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// "login.js:7: what went wrong" from what a script threw.
QString failure(const QJSValue &error, const QStringList &trace, const QString &fileName)
{
    // An Error object carries lineNumber; a thrown value that is not an Error has none and starts
    // at 0.
    int line = error.isError() ? error.property(QStringLiteral("lineNumber")).toInt() : 0;
    if (line <= 0 && !trace.isEmpty()) {
        // function:line:column:file
        line = trace.first().section(QLatin1Char(':'), 1, 1).toInt();
    }
    QString what;
    // A plain Error shows only its message; other errors keep their name, as in "TypeError: ...",
    // and other thrown values show their string form.
    if (error.isError() && error.property(QStringLiteral("name")).toString() == QLatin1String("Error"))
        what = error.property(QStringLiteral("message")).toString();
    else
        what = error.toString();
    // Without a line the message is "file.js: what".
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(what)
                    : QStringLiteral("%1: %2").arg(fileName, what);
}

// The program's resident memory in bytes (-1 when it cannot be read): what
// a script's allocations grow, wherever the engine takes them from.
qint64 residentBytes()
{
    // Without /proc this returns -1, and then the guard thread ends at once and no limit applies.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    // One byte of the buffer is kept for the terminating NUL.
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    // "size resident shared ...", in pages.
    long long size = 0;
    long long resident = 0;
    if (std::sscanf(text, "%lld %lld", &size, &resident) != 2)
        return -1;
    // statm counts pages, so resident pages times the page size gives bytes; 25000 pages of 4096
    // bytes is 102,400,000 bytes.
    return resident * qint64(::sysconf(_SC_PAGESIZE));
}

} // namespace

ScriptRun::ScriptRun(PortLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_channel(std::make_shared<ScriptChannel>())
{
    // Without a link a run still works, but it hears no bytes and no port changes.
    if (!m_link)
        return;
    connect(m_link, &PortLink::received, this, &ScriptRun::received);
    // Each of these only advances portChanges; a script waiting on the port then looks again at
    // what it waits for.
    connect(m_link, &PortLink::queuedChanged, this, &ScriptRun::portChanged);
    connect(m_link, &PortLink::settingsChanged, this, &ScriptRun::portChanged);
    connect(m_link, &PortLink::closed, this, &ScriptRun::portChanged);
    connect(m_link, &PortLink::lost, this, &ScriptRun::portChanged);
    connect(&m_link->pulser(), &LinePulser::pulseEnded, this, &ScriptRun::portChanged);
}

ScriptRun::~ScriptRun()
{
    // stop() comes first, so that a script in a loop or a wait ends and wait() returns; the guard
    // then ends because stopping is set.
    stop();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
    if (m_guard) {
        m_guard->wait();
        delete m_guard;
    }
}

bool ScriptRun::isRunning() const
{
    // m_thread stays set until threadEnded, so a run counts as going until its outcome has been
    // emitted.
    return m_thread != nullptr;
}

bool ScriptRun::start(const QString &path, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (m_thread)
        return refuse(QStringLiteral("a script is running already"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // The whole file is read as UTF-8 before the thread starts, so the thread never touches the
    // file.
    const QString program = QString::fromUtf8(file.readAll());
    const QString fileName = QFileInfo(path).fileName();
    {
        // running is set before the thread exists, so bytes that arrive from now on are kept for
        // the script.
        QMutexLocker lock(&m_channel->mutex);
        m_channel->unread.clear();
        m_channel->running = true;
        m_channel->stopping = false;
        m_channel->pastMemoryLimit = false;
        m_channel->outcome = Outcome::Passed;
        m_channel->message.clear();
    }

    std::shared_ptr<ScriptChannel> channel = m_channel;
    PortActions *port = m_link;
    const int limitMiB = m_memoryLimitMiB;
    m_thread = QThread::create([this, channel, port, program, fileName, path, limitMiB] {
        // The engine lives and dies on this thread.
        QJSEngine engine;
        // Log lines are queued to this object's thread, so logLine is emitted where ScriptRun
        // lives and not on the script thread.
        ScriptApi api(engine, channel, port, this, [this](const QString &text) {
            QMetaObject::invokeMethod(
                this, [this, text] { emit logLine(text); }, Qt::QueuedConnection);
        });
        api.setTransferLink(m_link);
        api.install();
        {
            QMutexLocker lock(&channel->mutex);
            // The engine is published only while evaluate may run, so that stop() and the guard
            // can interrupt it; a stop that came earlier interrupts it here.
            channel->engine = &engine;
            if (channel->stopping)
                engine.setInterrupted(true);
        }
        QStringList trace;
        const QJSValue result = engine.evaluate(program, path, 1, &trace);
        QMutexLocker lock(&channel->mutex);
        channel->engine = nullptr;
        channel->running = false;
        // Wakes the guard, so it sees running false and ends without waiting out its interval.
        channel->guardWake.wakeAll();
        // The order matters: a memory stop wins over a user stop, and both win over the error that
        // the interruption makes evaluate return.
        if (channel->pastMemoryLimit) {
            channel->outcome = Outcome::Failed;
            channel->message
                = QStringLiteral("%1: stopped: memory limit of %2 MiB reached").arg(fileName).arg(limitMiB);
        } else if (channel->stopping) {
            channel->outcome = Outcome::Stopped;
            channel->message = QStringLiteral("%1: stopped").arg(fileName);
        } else if (result.isError() || !trace.isEmpty()) {
            channel->outcome = Outcome::Failed;
            channel->message = failure(result, trace, fileName);
        } else {
            channel->outcome = Outcome::Passed;
            channel->message = QStringLiteral("%1: passed").arg(fileName);
        }
    });
    m_thread->setObjectName(QStringLiteral("script ") + fileName);
    // finished is delivered on this object's thread, where threadEnded joins and deletes the
    // thread.
    connect(m_thread, &QThread::finished, this, &ScriptRun::threadEnded);

    // A thread of its own, not a timer of the owner: the owner may be busy,
    // and a script can take gigabytes in a second.
    const qint64 baseline = residentBytes();
    // The limit counts growth over the memory at start: with 512 MiB and 300 MiB in use at start,
    // the run stops past 812 MiB.
    const qint64 limit = qint64(limitMiB) * 1024 * 1024;
    m_guard = QThread::create([channel, baseline, limit] {
        if (baseline < 0)
            return;
        QMutexLocker lock(&channel->mutex);
        while (channel->running && !channel->stopping) {
            // Waits at most MemoryCheckMs, or less when guardWake fires at the run's end.
            channel->guardWake.wait(&channel->mutex, MemoryCheckMs);
            // The mutex is let go while /proc is read, so the script and the owner are not held up
            // by it.
            lock.unlock();
            const qint64 grown = residentBytes() - baseline;
            lock.relock();
            // Checked again after relocking, since the run may have ended or been stopped in the
            // meantime.
            if (grown > limit && channel->running && !channel->stopping) {
                channel->pastMemoryLimit = true;
                channel->stopping = true;
                if (channel->engine)
                    channel->engine->setInterrupted(true);
                // Wakes a script blocked in a read, expect or sleep, so it sees stopping and
                // returns.
                channel->wake.wakeAll();
            }
        }
    });
    m_guard->setObjectName(QStringLiteral("script memory guard"));
    m_thread->start();
    m_guard->start();
    return true;
}

void ScriptRun::threadEnded()
{
    if (!m_thread)
        return;
    // wait() makes sure the thread has fully returned before it is deleted.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // The guard ends soon after the script thread, because running is now false and guardWake was
    // signalled.
    if (m_guard) {
        m_guard->wait();
        delete m_guard;
        m_guard = nullptr;
    }
    Outcome outcome;
    QString message;
    {
        QMutexLocker lock(&m_channel->mutex);
        outcome = m_channel->outcome;
        message = m_channel->message;
        // Bytes the script never read are dropped, so the next run starts clean.
        m_channel->unread.clear();
    }
    emit finished(outcome, message);
}

void ScriptRun::received(const QByteArray &bytes)
{
    QMutexLocker lock(&m_channel->mutex);
    if (!m_channel->running)
        return;
    QByteArray &unread = m_channel->unread;
    unread.append(bytes);
    // Only the newest MaxUnread bytes are kept: with 16 MiB held and 100 more arriving, the oldest
    // 100 go.
    if (unread.size() > MaxUnread)
        unread.remove(0, unread.size() - MaxUnread);
    m_channel->wake.wakeAll();
}

void ScriptRun::portChanged()
{
    QMutexLocker lock(&m_channel->mutex);
    if (!m_channel->running)
        return;
    // A counter rather than a flag: a waiter that took the count earlier sees any change since
    // then, even several.
    ++m_channel->portChanges;
    m_channel->wake.wakeAll();
}

void ScriptRun::stop()
{
    QMutexLocker lock(&m_channel->mutex);
    if (!m_channel->running)
        return;
    // stopping is read by the script's waits, and by the script thread when it picks Stopped as
    // the outcome.
    m_channel->stopping = true;
    // Ends a script that loops in JavaScript; the waits wake below.
    if (m_channel->engine)
        m_channel->engine->setInterrupted(true);
    m_channel->wake.wakeAll();
}
