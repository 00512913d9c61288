#include "scriptrun.h"

#include "scriptapi.h"
#include "scriptchannel.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {

// "login.js:7: what went wrong" from what a script threw.
QString failure(const QJSValue &error, const QStringList &trace, const QString &fileName)
{
    int line = error.isError() ? error.property(QStringLiteral("lineNumber")).toInt() : 0;
    if (line <= 0 && !trace.isEmpty()) {
        // function:line:column:file
        line = trace.first().section(QLatin1Char(':'), 1, 1).toInt();
    }
    QString what;
    if (error.isError() && error.property(QStringLiteral("name")).toString() == QLatin1String("Error"))
        what = error.property(QStringLiteral("message")).toString();
    else
        what = error.toString();
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(what)
                    : QStringLiteral("%1: %2").arg(fileName, what);
}

} // namespace

ScriptRun::ScriptRun(PortActions *port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_channel(std::make_shared<ScriptChannel>())
{}

ScriptRun::~ScriptRun()
{
    stop();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool ScriptRun::isRunning() const
{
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
    const QString program = QString::fromUtf8(file.readAll());
    const QString fileName = QFileInfo(path).fileName();
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->unread.clear();
        m_channel->running = true;
        m_channel->stopping = false;
        m_channel->outcome = Outcome::Passed;
        m_channel->message.clear();
    }

    std::shared_ptr<ScriptChannel> channel = m_channel;
    PortActions *port = m_port;
    m_thread = QThread::create([this, channel, port, program, fileName, path] {
        // The engine lives and dies on this thread.
        QJSEngine engine;
        ScriptApi api(engine, channel, port, this, [this](const QString &text) {
            QMetaObject::invokeMethod(
                this, [this, text] { emit logLine(text); }, Qt::QueuedConnection);
        });
        api.install();
        {
            QMutexLocker lock(&channel->mutex);
            channel->engine = &engine;
            if (channel->stopping)
                engine.setInterrupted(true);
        }
        QStringList trace;
        const QJSValue result = engine.evaluate(program, path, 1, &trace);
        QMutexLocker lock(&channel->mutex);
        channel->engine = nullptr;
        channel->running = false;
        if (channel->stopping) {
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
    connect(m_thread, &QThread::finished, this, &ScriptRun::threadEnded);
    m_thread->start();
    return true;
}

void ScriptRun::threadEnded()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    Outcome outcome;
    QString message;
    {
        QMutexLocker lock(&m_channel->mutex);
        outcome = m_channel->outcome;
        message = m_channel->message;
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
    if (unread.size() > MaxUnread)
        unread.remove(0, unread.size() - MaxUnread);
    m_channel->wake.wakeAll();
}

void ScriptRun::stop()
{
    QMutexLocker lock(&m_channel->mutex);
    if (!m_channel->running)
        return;
    m_channel->stopping = true;
    // Ends a script that loops in JavaScript; the waits wake below.
    if (m_channel->engine)
        m_channel->engine->setInterrupted(true);
    m_channel->wake.wakeAll();
}
