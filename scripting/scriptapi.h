#pragma once

#include <QDeadlineTimer>
#include <QJSValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PortActions;
class PortLink;
class QJSEngine;
struct TransferRequest;
struct BytePattern;
struct ScriptChannel;

// The functions a script calls (write, read, expect, the lines, the mode,
// sleep, mark, log, fail), installed as globals of its engine. Lives on the
// script's thread; port calls are carried out on the owner's thread, and the
// script waits for their result. Faults are thrown into the script as
// errors, so they carry the script's line.
class ScriptApi : public QObject
{
    Q_OBJECT

public:
    // `owner` lives on the port's thread; calls for the port and log lines
    // are queued to it.
    ScriptApi(QJSEngine &engine, std::shared_ptr<ScriptChannel> channel, PortActions *port, QObject *owner,
              std::function<void(const QString &)> log);

    // Makes the functions globals of the engine.
    void install();

    Q_INVOKABLE void write(const QJSValue &bytes);
    Q_INVOKABLE QString read(int count, int milliseconds = 0);
    Q_INVOKABLE QString expect(const QJSValue &pattern, int milliseconds = DefaultExpectMs);
    Q_INVOKABLE void setDtr(bool on);
    Q_INVOKABLE void setRts(bool on);
    Q_INVOKABLE void pulse(const QString &line, int milliseconds);
    Q_INVOKABLE void sendBreak(int milliseconds);
    Q_INVOKABLE void setMode(const QString &mode);
    Q_INVOKABLE void sleep(int milliseconds);
    Q_INVOKABLE void mark(const QString &text);
    Q_INVOKABLE void log(const QString &text);
    Q_INVOKABLE void fail(const QString &message);
    // File transfers on the port, each waiting until it is done and
    // throwing the reason when it fails. options: {crc: true, block: 128 or
    // 1024, timeout: ms, retries: n, trimPadding: false}.
    Q_INVOKABLE void xmodemSend(const QString &path, const QJSValue &options = QJSValue());
    Q_INVOKABLE void xmodemReceive(const QString &path, const QJSValue &options = QJSValue());
    Q_INVOKABLE void ymodemSend(const QJSValue &paths, const QJSValue &options = QJSValue());
    Q_INVOKABLE void ymodemReceive(const QString &folder, const QJSValue &options = QJSValue());

    // The link transfers run on (on the owner's thread); without one they
    // fail.
    void setTransferLink(PortLink *link) { m_link = link; }

    static constexpr int DefaultExpectMs = 10000;
    // write() hands its bytes over in pieces of this size, waiting while
    // the port's queue is full for it to move, and fails once the port has
    // taken nothing for WriteStallMs (longer than the longest pause paced
    // sending makes).
    static constexpr qsizetype WritePiece = 64 * 1024;
    static constexpr int WriteStallMs = 15000;

private:
    // Runs `op` on the owner's thread and waits for it; false when it failed
    // (an error is thrown into the script then) or the run was stopped.
    bool onPort(const QString &what, std::function<bool(PortActions &, QString *)> op);
    // Waits until the run stops or `milliseconds` pass; false when stopped.
    bool waitFor(int milliseconds);
    // The port's count of changes (ScriptChannel::portChanges) now.
    quint64 portChanges() const;
    // Waits until the port changes after `seen` was taken, the run stops or
    // the deadline passes; false when stopped.
    bool waitForPortChange(quint64 seen, const QDeadlineTimer &deadline);
    bool bytesOf(const QJSValue &value, QByteArray *bytes);
    QString expectRegExp(const QJSValue &pattern, int milliseconds);
    QString expectBytes(const BytePattern &pattern, const QString &described, int milliseconds);
    void timedOut(int milliseconds, const QString &described);
    // Reads a transfer's options into `request`; false after throwing.
    bool transferOptions(const QString &what, const QJSValue &options, TransferRequest &request, bool xmodem);
    // Runs the transfer on the owner's thread and waits for its end.
    void transfer(const QString &what, const TransferRequest &request);

    QJSEngine &m_engine;
    std::shared_ptr<ScriptChannel> m_channel;
    PortActions *m_port;
    PortLink *m_link = nullptr;
    QObject *m_owner;
    std::function<void(const QString &)> m_log;
};
