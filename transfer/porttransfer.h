#pragma once

#include "transferengine.h"
#include "transferoptions.h"

#include <QObject>
#include <QPointer>

#include <memory>

class PortLink;

// A transfer on a port link: while it runs, the engine takes every byte the
// port receives (nothing else sees them: not the pane, the answers, nor a
// script's read), its blocks go out through the link's queue, and the
// session record keeps both ways as always, with a note where the transfer
// began and how it ended. The port closing or being lost ends it.
class PortTransfer : public QObject
{
    Q_OBJECT

public:
    PortTransfer(PortLink *link, const TransferRequest &request, QObject *parent = nullptr);
    // A transfer still running is cancelled (the far end told).
    ~PortTransfer() override;

    // False, with *why, when the request is wrong, the port is not open or
    // another transfer holds it. finished() may come before it returns.
    bool start(QString *why);
    // The user's cancel: the far end is sent CAN CAN ...
    void cancel();
    bool isRunning() const { return m_running; }
    const TransferRequest &request() const { return m_request; }
    TransferProgress progress() const;
    // "YMODEM send of a.bin, b.bin": what the transfer is, in words.
    QString title() const;

signals:
    void progressed(const TransferProgress &progress);
    void finished(bool ok, const QString &message);

private:
    void end(bool ok, const QString &message);

    QPointer<PortLink> m_link;
    TransferRequest m_request;
    std::unique_ptr<TransferEngine> m_engine;
    bool m_running = false;
};
