/*
 * Binds one TransferEngine to a PortLink for the length of one transfer. start() checks the
 * request and the port, builds the engine, routes its output to the link and every received byte
 * to the engine, and watches the link for closing or loss. end() undoes those hooks and passes the
 * engine's outcome on as finished(). An object runs once, so a second start() is refused.
 */
#include "porttransfer.h"

#include "portlink.h"

#include <QFileInfo>

PortTransfer::PortTransfer(PortLink *link, const TransferRequest &request, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_request(request)
{}

PortTransfer::~PortTransfer()
{
    // Cancelling sends the CANs, so the far end does not wait out its timeouts.
    if (m_running)
        cancel();
}

QString PortTransfer::title() const
{
    QStringList names;
    for (const QString &path : m_request.paths)
        names << QFileInfo(path).fileName();
    return QStringLiteral("%1 %2 %3")
        .arg(TransferOptions::nameOf(m_request.options.protocol),
             m_request.send ? QStringLiteral("send of") : QStringLiteral("receive into"),
             names.join(QStringLiteral(", ")));
}

TransferProgress PortTransfer::progress() const
{
    return m_engine ? m_engine->progress() : TransferProgress();
}

bool PortTransfer::start(QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (m_running || m_engine)
        return refuse(QStringLiteral("this transfer has run already"));
    if (!m_request.check(why))
        return false;
    if (!m_link || !m_link->isOpen())
        return refuse(QStringLiteral("the port is not open"));
    if (m_link->isInputTaken())
        return refuse(QStringLiteral("another transfer is using the port"));

    TransferRequest request = m_request;
    // 8 data bits and a start and a stop bit: close enough to stretch the
    // waits on a slow line.
    request.options.bytesPerSecond = m_link->settings().baudRate / 10;
    m_engine = request.engine();
    TransferEngine *engine = m_engine.get();
    PortLink *link = m_link;
    // The link is the context, so this connection goes when the link does.
    connect(engine, &TransferEngine::output, link, [link](const QByteArray &bytes) { link->send(bytes); });
    connect(engine, &TransferEngine::progressed, this, [this] { emit progressed(m_engine->progress()); });
    connect(engine, &TransferEngine::finished, this, &PortTransfer::end);
    // A closed or lost port calls abort() rather than cancel(), since CANs could no longer go out.
    connect(link, &PortLink::closed, this, [this] { m_engine->abort(QStringLiteral("the port was closed")); });
    connect(link, &PortLink::lost, this,
            [this](const PortError &error) { m_engine->abort(QStringLiteral("the port was lost: ") + error.text()); });
    // This is set before the engine starts, because end() does nothing unless m_running was true
    // and the engine may finish inside start().
    m_running = true;
    link->setInputTaker([engine](const QByteArray &bytes) { engine->feed(bytes); });
    link->mark(title() + QStringLiteral(": started"));
    engine->start();
    return true;
}

void PortTransfer::cancel()
{
    if (m_engine)
        m_engine->cancel(QStringLiteral("cancelled"));
}

void PortTransfer::end(bool ok, const QString &message)
{
    // std::exchange lets only the first end() through.
    if (!std::exchange(m_running, false))
        return;
    if (m_link) {
        m_link->setInputTaker({});
        // Drops the closed and lost handlers, so a later port event cannot reach the finished
        // engine.
        disconnect(m_link, nullptr, this, nullptr);
        if (m_link->isOpen())
            m_link->mark(title() + QStringLiteral(": ") + message);
    }
    emit finished(ok, message);
}
