/*
 * Exposes serial-port actions to a script that runs in a QJSEngine on a thread other than the
 * port's. install() puts the API's methods on the script's global object, and each port action is
 * queued to the owner's thread while the script thread waits on the shared channel. The channel's
 * mutex guards the stopping flag, the unread receive buffer and a count of port changes, and its
 * condition wakes waiters when any of them changes or a queued call finishes. Reads and expects
 * consume unread bytes from the front. Every wait ends early once stopping is set and returns
 * without throwing, so the run can wind down; other failures reach the script as thrown errors
 * that name the call.
 */
#include "scriptapi.h"

#include "bytepattern.h"
#include "bytesequence.h"
#include "patternmatcher.h"
#include "portactions.h"
#include "portlink.h"
#include "porttransfer.h"
#include "scriptchannel.h"

#include <QDeadlineTimer>
#include <QJSEngine>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>

namespace {

// Each byte becomes the character with the same code, so bytes 0x80..0xFF reach the script as
// U+0080..U+00FF, and bytesOf() turns such a string back into the same bytes.
QString bytesText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// Describes a text pattern in double quotes for the timeout message.
QString quoted(const QByteArray &bytes)
{
    return QLatin1Char('"') + ByteSequence::format(bytes, ByteSequence::Form::Text) + QLatin1Char('"');
}

} // namespace

// The engine is kept by reference and must outlive the API; with a null `port`, every port action
// fails with "there is no port".
ScriptApi::ScriptApi(QJSEngine &engine, std::shared_ptr<ScriptChannel> channel, PortActions *port, QObject *owner,
                     std::function<void(const QString &)> log)
    : m_engine(engine)
    , m_channel(std::move(channel))
    , m_port(port)
    , m_owner(owner)
    , m_log(std::move(log))
{}

void ScriptApi::install()
{
    QJSValue self = m_engine.newQObject(this);
    // The engine must not delete the API when its wrapper goes.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    QJSValue global = m_engine.globalObject();
    // Each name is bound to the wrapper's method of the same name, so a script calls these as
    // plain functions.
    for (const char *name : {"write", "read", "expect", "setDtr", "setRts", "pulse", "sendBreak", "setMode", "sleep",
                             "mark", "log", "fail", "xmodemSend", "xmodemReceive", "ymodemSend", "ymodemReceive"}) {
        global.setProperty(QString::fromLatin1(name), self.property(QString::fromLatin1(name)));
    }
    // console.log goes to the same log as log(), for scripts written with the usual console in
    // mind.
    QJSValue console = m_engine.newObject();
    console.setProperty(QStringLiteral("log"), self.property(QStringLiteral("log")));
    global.setProperty(QStringLiteral("console"), console);
}

// Runs `op` on the owner's thread and blocks the script until it has run or the run is stopped.
// Result is shared so it outlives this call if the queued lambda runs late. On a stop this returns
// false without throwing, and the call may not have run; when `op` fails it throws "<what>:
// <why>".
bool ScriptApi::onPort(const QString &what, std::function<bool(PortActions &, QString *)> op)
{
    struct Result
    {
        bool done = false;
        bool ok = false;
        QString why;
    };
    auto result = std::make_shared<Result>();
    std::shared_ptr<ScriptChannel> channel = m_channel;
    PortActions *port = m_port;
    QMetaObject::invokeMethod(
        m_owner,
        [channel, result, port, op] {
            {
                // A call still queued when the run was stopped is not made.
                QMutexLocker lock(&channel->mutex);
                if (channel->stopping)
                    return;
            }
            QString why;
            // With no port, `op` is never called and the call fails with a fixed reason.
            const bool ok = port ? op(*port, &why) : false;
            if (!port)
                why = QStringLiteral("there is no port");
            // Written under the mutex the waiter holds while it checks `done`, so the wake cannot
            // fall between its check and its wait.
            QMutexLocker lock(&channel->mutex);
            result->ok = ok;
            result->why = why;
            result->done = true;
            channel->wake.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&m_channel->mutex);
    // Also woken by unrelated changes, such as new bytes, hence the loop.
    while (!result->done && !m_channel->stopping)
        m_channel->wake.wait(&m_channel->mutex);
    // Stopped before an answer: nothing is thrown, since the run is ending.
    if (!result->done)
        return false;
    if (!result->ok) {
        // Released before the engine is called, so the port's thread is not kept from the channel
        // while the error is raised.
        lock.unlock();
        m_engine.throwError(QStringLiteral("%1: %2").arg(what, result->why));
        return false;
    }
    return true;
}

bool ScriptApi::waitFor(int milliseconds)
{
    // A negative time counts as zero. Returns true when the whole time passed without a stop;
    // other wakes only re-check.
    QDeadlineTimer deadline(qMax(0, milliseconds), Qt::PreciseTimer);
    QMutexLocker lock(&m_channel->mutex);
    while (!m_channel->stopping && !deadline.hasExpired())
        m_channel->wake.wait(&m_channel->mutex, deadline);
    return !m_channel->stopping;
}

quint64 ScriptApi::portChanges() const
{
    // Read under the mutex because the count is changed on the port's side.
    QMutexLocker lock(&m_channel->mutex);
    return m_channel->portChanges;
}

// Returns when the count differs from `seen`, the deadline passes or the run stops, and gives
// false only on a stop. Because callers read `seen` before asking the port, a change during the
// round trip ends the wait at once.
bool ScriptApi::waitForPortChange(quint64 seen, const QDeadlineTimer &deadline)
{
    QMutexLocker lock(&m_channel->mutex);
    while (!m_channel->stopping && m_channel->portChanges == seen && !deadline.hasExpired())
        m_channel->wake.wait(&m_channel->mutex, deadline);
    return !m_channel->stopping;
}

// Turns a script value into the bytes to send, or throws a TypeError naming the first bad
// character or item and returns false. A string must hold only U+0000..U+00FF: "é" (U+00E9) gives
// byte 0xE9, while "€" (U+20AC) is refused.
bool ScriptApi::bytesOf(const QJSValue &value, QByteArray *bytes)
{
    if (value.isString()) {
        const QString text = value.toString();
        bytes->reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            if (c > 0xFF) {
                m_engine.throwError(QJSValue::TypeError,
                                    QStringLiteral("write: character %1 (U+%2) is not a byte; write it as its bytes")
                                        .arg(i)
                                        .arg(c, 4, 16, QLatin1Char('0')));
                return false;
            }
            bytes->append(char(c));
        }
        return true;
    }
    // An ArrayBuffer has byteLength but no length; a typed array has both and takes the next
    // branch, so its items are checked one by one.
    if (value.isObject() && value.hasProperty(QStringLiteral("byteLength"))
        && !value.hasProperty(QStringLiteral("length"))) {
        // An ArrayBuffer: its bytes as they are.
        *bytes = m_engine.fromScriptValue<QByteArray>(value);
        return true;
    }
    if (value.isObject() && value.hasProperty(QStringLiteral("length"))) {
        // An array of numbers, or a typed array.
        const int length = value.property(QStringLiteral("length")).toInt();
        bytes->reserve(length);
        for (int i = 0; i < length; ++i) {
            const QJSValue item = value.property(quint32(i));
            const double number = item.toNumber();
            // Refuses non-numbers, fractions and values out of range: 255 passes, while 256, -1,
            // 1.5 and the string "7" all fail.
            if (!item.isNumber() || number != double(int(number)) || number < 0 || number > 255) {
                m_engine.throwError(
                    QJSValue::TypeError,
                    QStringLiteral("write: item %1 (%2) is not a byte 0..255").arg(i).arg(item.toString()));
                return false;
            }
            bytes->append(char(int(number)));
        }
        return true;
    }
    m_engine.throwError(
        QJSValue::TypeError,
        QStringLiteral("write: give a string, an array of bytes or an ArrayBuffer, not %1").arg(value.toString()));
    return false;
}

void ScriptApi::write(const QJSValue &value)
{
    QByteArray bytes;
    if (!bytesOf(value, &bytes))
        return;
    // The bytes go to the port a piece at a time, each once the queue has
    // room for it: a large write, or a far end that does not read, keeps
    // the queue bounded while the script waits. A port that takes nothing
    // for a long while fails the write, saying how much did not go.
    QDeadlineTimer stalled(WriteStallMs);
    // Queue length seen at the last refused attempt, or -1 before any refusal; the stall timer
    // restarts whenever the queue is seen to shrink, so a slow port that still drains keeps the
    // write going.
    qint64 lastQueued = -1;
    for (qsizetype done = 0; done < bytes.size();) {
        // The last piece may be shorter: 10000 bytes in pieces of 4096 go as 4096, 4096 and 1808.
        const QByteArray piece = bytes.mid(done, WritePiece);
        // Written on the port's thread before onPort() returns (under the
        // channel's mutex), read here after.
        struct Handover
        {
            bool taken = false;
            qint64 queued = 0;
        };
        auto handover = std::make_shared<Handover>();
        // Taken before the look: a change while the answer comes back is
        // not missed by the wait below.
        const quint64 seen = portChanges();
        if (!onPort(QStringLiteral("write"), [piece, handover](PortActions &port, QString *why) {
                // A write to a closed port would be dropped without a word.
                if (!port.isOpen()) {
                    *why = QStringLiteral("the port is not open");
                    return false;
                }
                // Recorded even when the piece is refused, for the stall check below.
                handover->queued = port.queued();
                // No room is not a failure: onPort() returns true with `taken` false, and the loop
                // waits for a change of the port before asking again.
                if (!port.hasRoomFor(piece.size()))
                    return true;
                port.send(piece);
                handover->taken = true;
                return true;
            }))
            return;
        // Taken: the next piece is offered straight away, with no wait.
        if (handover->taken) {
            done += piece.size();
            continue;
        }
        // The first refusal, or a queue shorter than at the last refusal, restarts the stall
        // timer: 8000 then 5000 restarts it, while 8000 then 8000 lets it run on.
        if (lastQueued < 0 || handover->queued < lastQueued)
            stalled.setRemainingTime(WriteStallMs);
        lastQueued = handover->queued;
        // The message gives the bytes still unsent; for example, 3000 of 10000 when 7000 were
        // taken.
        if (stalled.hasExpired()) {
            m_engine.throwError(
                QStringLiteral("write: the port is not taking bytes (none for %1 s): %2 of %3 bytes were not queued")
                    .arg(WriteStallMs / 1000)
                    .arg(bytes.size() - done)
                    .arg(bytes.size()));
            return;
        }
        // Sleeps until the port changes or the stall deadline passes; a stop returns without
        // throwing and leaves the rest unsent.
        if (!waitForPortChange(seen, stalled))
            return;
    }
}

// Waits up to `milliseconds` for `count` bytes, then takes whatever is there up to `count`. On a
// timeout or a stop it returns fewer bytes, possibly none, without throwing; a count of 0 returns
// an empty string at once.
QString ScriptApi::read(int count, int milliseconds)
{
    if (count < 0) {
        m_engine.throwError(QJSValue::RangeError, QStringLiteral("read: a count of %1 bytes").arg(count));
        return {};
    }
    QDeadlineTimer deadline(qMax(0, milliseconds), Qt::PreciseTimer);
    QMutexLocker lock(&m_channel->mutex);
    while (!m_channel->stopping && m_channel->unread.size() < count && !deadline.hasExpired())
        m_channel->wake.wait(&m_channel->mutex, deadline);
    const QByteArray bytes = m_channel->unread.left(count);
    // Only what is returned is removed, so later reads and expects see the rest.
    m_channel->unread.remove(0, bytes.size());
    return bytesText(bytes);
}

// A string is turned into a pattern by BytePatterns::TextPattern and {hex: ".."} is parsed;
// anything other than these and a RegExp throws a TypeError.
QString ScriptApi::expect(const QJSValue &pattern, int milliseconds)
{
    if (pattern.isRegExp())
        return expectRegExp(pattern, milliseconds);
    if (pattern.isString()) {
        const QString text = pattern.toString();
        if (text.isEmpty()) {
            m_engine.throwError(QJSValue::TypeError, QStringLiteral("expect: an empty pattern"));
            return {};
        }
        const BytePattern bytes = BytePatterns::TextPattern(text);
        return expectBytes(bytes, quoted(bytes.value), milliseconds);
    }
    if (pattern.isObject() && pattern.hasProperty(QStringLiteral("hex"))) {
        const QString hex = pattern.property(QStringLiteral("hex")).toString();
        const BytePatternParse parse = BytePatterns::ParseHexPattern(hex);
        if (!parse.ok()) {
            // errorAt counts from zero and is shown counting from one.
            m_engine.throwError(QJSValue::SyntaxError, QStringLiteral("expect: hex \"%1\": %2 (at character %3)")
                                                           .arg(hex, parse.error)
                                                           .arg(parse.errorAt + 1));
            return {};
        }
        return expectBytes(parse.pattern,
                           QStringLiteral("hex \"%1\"").arg(BytePatterns::FormatHexPattern(parse.pattern)),
                           milliseconds);
    }
    m_engine.throwError(
        QJSValue::TypeError,
        QStringLiteral("expect: give a string, {hex: \"..\"} or a RegExp, not %1").arg(pattern.toString()));
    return {};
}

// Finds the first occurrence of the pattern in the unread bytes, waiting for more until the
// deadline. On a match, everything up to and including it is removed and the match is returned; on
// a timeout it throws, and on a stop it returns empty without a word.
QString ScriptApi::expectBytes(const BytePattern &pattern, const QString &described, int milliseconds)
{
    QDeadlineTimer deadline(qMax(0, milliseconds), Qt::PreciseTimer);
    QMutexLocker lock(&m_channel->mutex);
    // Bytes looked at already are not scanned again as more arrive; a match
    // may still begin in them.
    qsizetype from = 0;
    while (!m_channel->stopping) {
        const QByteArray &unread = m_channel->unread;
        qsizetype at = -1;
        if (unread.size() >= pattern.size()) {
            // Tries start positions from `from` up to the last one where the whole pattern fits,
            // and keeps the first one found.
            PatternMatcher::scan(pattern, unread, from, unread.size() - pattern.size() + 1, [&at](qsizetype position) {
                if (at < 0)
                    at = position;
            });
            // With 10 bytes and a 3-byte pattern, `from` becomes 8, so after 2 more bytes arrive
            // only starts 8 and 9 are tried.
            from = qMax(from, unread.size() - pattern.size() + 1);
        }
        if (at >= 0) {
            const QByteArray matched = unread.mid(at, pattern.size());
            // Bytes before the match go with it, so a later read does not see output that was
            // skipped.
            m_channel->unread.remove(0, at + pattern.size());
            return bytesText(matched);
        }
        if (deadline.hasExpired())
            break;
        // `unread` refers to the channel's buffer, so this is its size before the wait.
        const qsizetype before = unread.size();
        m_channel->wake.wait(&m_channel->mutex, deadline);
        // The oldest unread bytes may have gone to make room.
        if (m_channel->unread.size() < before)
            from = 0;
    }
    if (!m_channel->stopping) {
        lock.unlock();
        // Raised after unlocking, as in onPort().
        timedOut(milliseconds, described);
    }
    return {};
}

// Matches the unread bytes as Latin-1 text, from the start of the buffer after every wake. A match
// of zero length is not taken as found and the wait goes on; on a match, everything up to its end
// is consumed.
QString ScriptApi::expectRegExp(const QJSValue &pattern, int milliseconds)
{
    const QRegularExpression expression = pattern.toVariant().toRegularExpression();
    QDeadlineTimer deadline(qMax(0, milliseconds), Qt::PreciseTimer);
    QMutexLocker lock(&m_channel->mutex);
    while (!m_channel->stopping) {
        const QRegularExpressionMatch match = expression.match(QString::fromLatin1(m_channel->unread));
        if (match.hasMatch() && match.capturedLength() > 0) {
            const QString matched = match.captured();
            m_channel->unread.remove(0, match.capturedEnd());
            return matched;
        }
        if (deadline.hasExpired())
            break;
        m_channel->wake.wait(&m_channel->mutex, deadline);
    }
    if (!m_channel->stopping) {
        lock.unlock();
        timedOut(milliseconds, pattern.toString());
    }
    return {};
}

// Quotes the time asked for: a negative time is waited as zero but shown as given.
void ScriptApi::timedOut(int milliseconds, const QString &described)
{
    m_engine.throwError(QStringLiteral("expect timed out after %1 ms waiting for %2").arg(milliseconds).arg(described));
}

void ScriptApi::setDtr(bool on)
{
    onPort(QStringLiteral("setDtr"),
           [on](PortActions &port, QString *why) { return port.setLine(PortActions::Line::Dtr, on, why); });
}

void ScriptApi::setRts(bool on)
{
    onPort(QStringLiteral("setRts"),
           [on](PortActions &port, QString *why) { return port.setLine(PortActions::Line::Rts, on, why); });
}

// Accepts "dtr" or "rts" in any case. After the port starts the pulse, the script sleeps for its
// length, then keeps asking the port's thread whether the line is still pulsing.
void ScriptApi::pulse(const QString &line, int milliseconds)
{
    const QString name = line.toLower();
    if (name != QLatin1String("dtr") && name != QLatin1String("rts")) {
        m_engine.throwError(QJSValue::TypeError, QStringLiteral("pulse: no line \"%1\" (dtr or rts)").arg(line));
        return;
    }
    const PortActions::Line which = name == QLatin1String("dtr") ? PortActions::Line::Dtr : PortActions::Line::Rts;
    // The script goes on once the line is back: its time, then until the
    // port's thread has put it back.
    if (!onPort(QStringLiteral("pulse"),
                [which, milliseconds](PortActions &port, QString *why) { return port.pulse(which, milliseconds, why); })
        || !waitFor(milliseconds))
        return;
    // Each round reads the change count before asking, so a pulse that ends between the answer and
    // the wait still wakes it.
    for (;;) {
        // Written on the port's thread before onPort() returns (under the
        // channel's mutex), read here after.
        auto pulsing = std::make_shared<bool>(false);
        const quint64 seen = portChanges();
        if (!onPort(QStringLiteral("pulse"), [which, pulsing](PortActions &port, QString *) {
                *pulsing = port.isPulsing(which);
                return true;
            }))
            return;
        // The pulse's end (or the port's close) is a change of the port.
        if (!*pulsing || !waitForPortChange(seen, QDeadlineTimer(QDeadlineTimer::Forever)))
            return;
    }
}

// Waits out the break's length once the port has started it; unlike pulse(), it does not confirm
// that the break has ended.
void ScriptApi::sendBreak(int milliseconds)
{
    if (onPort(QStringLiteral("sendBreak"),
               [milliseconds](PortActions &port, QString *why) { return port.sendBreak(milliseconds, why); }))
        waitFor(milliseconds);
}

void ScriptApi::setMode(const QString &mode)
{
    onPort(QStringLiteral("setMode"), [mode](PortActions &port, QString *why) { return port.setMode(mode, why); });
}

// Ends early only when the run stops.
void ScriptApi::sleep(int milliseconds)
{
    waitFor(milliseconds);
}

// Cannot fail on the port itself; it throws only when there is no port.
void ScriptApi::mark(const QString &text)
{
    onPort(QStringLiteral("mark"), [text](PortActions &port, QString *) {
        port.mark(text);
        return true;
    });
}

// Calls the function given at construction directly, on the script's thread, not through the
// owner.
void ScriptApi::log(const QString &text)
{
    m_log(text);
}

// Throws a plain Error carrying the script's own message.
void ScriptApi::fail(const QString &message)
{
    m_engine.throwError(message);
}

// Fills request.options from a script object. timeout (1 ms to one hour) and retries (1..1000)
// keep their present values when absent. For YMODEM the protocol is set as is; for XMODEM, `block`
// and `crc` choose among the plain, CRC and 1K forms. Undefined or null means all defaults, and
// any other non-object throws.
bool ScriptApi::transferOptions(const QString &what, const QJSValue &options, TransferRequest &request, bool xmodem)
{
    if (!options.isUndefined() && !options.isNull() && !options.isObject()) {
        m_engine.throwError(QJSValue::TypeError,
                            QStringLiteral("%1: options are an object, not %2").arg(what, options.toString()));
        return false;
    }
    // Takes whole numbers in [low, high] only and keeps `fallback` when the option is absent: for
    // timeout, 30000 passes, while 0, 1.5 and "30000" are refused with a RangeError.
    auto number = [&](const char *name, int fallback, int low, int high, int *out) {
        const QJSValue value = options.property(QString::fromLatin1(name));
        if (value.isUndefined()) {
            *out = fallback;
            return true;
        }
        const double n = value.toNumber();
        if (!value.isNumber() || n != double(int(n)) || n < low || n > high) {
            m_engine.throwError(QJSValue::RangeError, QStringLiteral("%1: %2 %3 is not a whole number from %4 to %5")
                                                          .arg(what, QString::fromLatin1(name), value.toString())
                                                          .arg(low)
                                                          .arg(high));
            return false;
        }
        *out = int(n);
        return true;
    };
    const bool given = options.isObject();
    TransferOptions &o = request.options;
    if (!number("timeout", o.timeoutMs, 1, 3600 * 1000, &o.timeoutMs)
        || !number("retries", o.retries, 1, 1000, &o.retries))
        return false;
    if (given && options.hasProperty(QStringLiteral("trimPadding")))
        o.trimPadding = options.property(QStringLiteral("trimPadding")).toBool();
    if (!xmodem) {
        o.protocol = TransferProtocol::Ymodem;
        return true;
    }
    int block = 128;
    if (!number("block", 128, 128, 1024, &block))
        return false;
    // CRC is on unless `crc` is given and false.
    const bool crc
        = !given || !options.hasProperty(QStringLiteral("crc")) || options.property(QStringLiteral("crc")).toBool();
    // The range check let 129..1023 through; only the two block sizes pass here.
    if (block != 128 && block != 1024) {
        m_engine.throwError(QJSValue::RangeError, QStringLiteral("%1: block %2: 128 or 1024").arg(what).arg(block));
        return false;
    }
    if (block == 1024 && !crc) {
        m_engine.throwError(QJSValue::RangeError, QStringLiteral("%1: 1024-byte blocks go with the CRC").arg(what));
        return false;
    }
    // 128 without CRC gives Xmodem, 128 with CRC gives XmodemCrc, and 1024 with CRC gives
    // Xmodem1k; 1024 without CRC was refused above.
    o.protocol = !crc            ? TransferProtocol::Xmodem
                 : block == 1024 ? TransferProtocol::Xmodem1k
                                 : TransferProtocol::XmodemCrc;
    return true;
}

// Starts a PortTransfer on the owner's thread and blocks the script until it finishes or the run
// is stopped. On a stop, a second queued call cancels the transfer if it still exists. Success is
// logged and failure thrown, each as "<what>: <message>".
void ScriptApi::transfer(const QString &what, const TransferRequest &request)
{
    struct Result
    {
        bool done = false;
        bool ok = false;
        QString message;
        QPointer<PortTransfer> transfer;
    };
    auto result = std::make_shared<Result>();
    std::shared_ptr<ScriptChannel> channel = m_channel;
    PortLink *link = m_link;
    QMetaObject::invokeMethod(
        m_owner,
        [channel, result, link, request] {
            auto done = [channel, result](bool ok, const QString &message) {
                QMutexLocker lock(&channel->mutex);
                result->ok = ok;
                result->message = message;
                result->done = true;
                channel->wake.wakeAll();
            };
            {
                QMutexLocker lock(&channel->mutex);
                if (channel->stopping)
                    return;
            }
            if (!link) {
                done(false, QStringLiteral("there is no port"));
                return;
            }
            // The link's child: it goes with the port if the run does not
            // see its end.
            auto *transfer = new PortTransfer(link, request, link);
            // The transfer is the connection's context, so the connection goes with it; the
            // transfer is deleted later rather than at once, since the call comes from its own
            // signal.
            QObject::connect(transfer, &PortTransfer::finished, transfer,
                             [transfer, done](bool ok, const QString &message) {
                                 done(ok, message);
                                 transfer->deleteLater();
                             });
            {
                // Stored under the mutex because the cancelling call reads it from the result.
                QMutexLocker lock(&channel->mutex);
                result->transfer = transfer;
            }
            QString why;
            // A transfer that cannot start reports at once and is deleted directly.
            if (!transfer->start(&why)) {
                done(false, why);
                delete transfer;
            }
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&m_channel->mutex);
    while (!result->done && !m_channel->stopping)
        m_channel->wake.wait(&m_channel->mutex);
    if (!result->done) {
        // The run was stopped: the transfer ends too, the far end told.
        QMetaObject::invokeMethod(
            m_owner,
            [result, channel] {
                // Null if the transfer has already finished and been deleted, in which case
                // nothing is cancelled.
                QPointer<PortTransfer> transfer;
                {
                    QMutexLocker lock(&channel->mutex);
                    transfer = result->transfer;
                }
                if (transfer)
                    transfer->cancel();
            },
            Qt::QueuedConnection);
        return;
    }
    // Copied under the lock, which is then released before the engine throws or logs.
    const bool ok = result->ok;
    const QString message = result->message;
    lock.unlock();
    if (!ok) {
        m_engine.throwError(QStringLiteral("%1: %2").arg(what, message));
        return;
    }
    m_log(QStringLiteral("%1: %2").arg(what, message));
}

void ScriptApi::xmodemSend(const QString &path, const QJSValue &options)
{
    TransferRequest request{true, {}, {path}};
    if (transferOptions(QStringLiteral("xmodemSend"), options, request, true))
        transfer(QStringLiteral("xmodemSend"), request);
}

void ScriptApi::xmodemReceive(const QString &path, const QJSValue &options)
{
    TransferRequest request{false, {}, {path}};
    if (transferOptions(QStringLiteral("xmodemReceive"), options, request, true))
        transfer(QStringLiteral("xmodemReceive"), request);
}

// Takes one path or an array of them; each array item is made a string as it is.
void ScriptApi::ymodemSend(const QJSValue &paths, const QJSValue &options)
{
    TransferRequest request;
    if (paths.isString()) {
        request.paths << paths.toString();
    } else if (paths.isArray()) {
        const int length = paths.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < length; ++i)
            request.paths << paths.property(quint32(i)).toString();
    } else {
        m_engine.throwError(
            QJSValue::TypeError,
            QStringLiteral("ymodemSend: give a file's path or an array of them, not %1").arg(paths.toString()));
        return;
    }
    if (transferOptions(QStringLiteral("ymodemSend"), options, request, false))
        transfer(QStringLiteral("ymodemSend"), request);
}

// Takes a folder rather than a file, since YMODEM carries the file names.
void ScriptApi::ymodemReceive(const QString &folder, const QJSValue &options)
{
    TransferRequest request{false, {}, {folder}};
    if (transferOptions(QStringLiteral("ymodemReceive"), options, request, false))
        transfer(QStringLiteral("ymodemReceive"), request);
}
