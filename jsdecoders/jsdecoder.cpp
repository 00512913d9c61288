/*
 * Loads JavaScript decoder files and runs their decode and recognise functions under a CPU-time
 * budget. loadJsDecoder reads a file and runs it once in a throwaway Runner to check what
 * registerDecoder declared, filling a shared JsProgram that JsDecoder wraps. On each thread that
 * decodes, JsDecoder starts its own Runner and engine from that program and keeps it in a
 * thread-local cache. Every call into script goes through the prelude's wrappers and
 * Runner::guarded, which hand the call to the one Watchdog thread; the watchdog interrupts the
 * engine once the thread's CPU time, less what decoders stacked through decodeAs took, passes the
 * budget. Returned values are boxed, then checked against the declared fields before they become a
 * Decoded.
 */
#include "jsdecoder.h"

#include "decoderregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// A file's top level may build tables; it gets longer than one frame.
constexpr int LoadBudgetMs = 1000;
// How often the watchdog looks at the decodes running.
constexpr int WatchTickMs = 10;
// Decoders stacked on decoders stacked on ...: a loop between files ends here.
constexpr int MaxStackDepth = 8;
// A decoder file is a program, not a data set.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

// The prelude is evaluated under this name; lineIn skips stack entries that end in it, so a
// reported line is always one in the file's own code.
const QString PreludeName = QStringLiteral("portlark-decoder-prelude");

// What a loaded file declared, shared by the engines of every thread.
struct JsProgram
{
    // Absolute path, given to evaluate as the script's file name so that stack texts name it.
    QString path;
    // The bare name that error texts begin with and that lineIn matches stack entries against.
    QString fileName;
    QString source;
    QString key;
    QString name;
    QList<FieldInfo> fields;
    // fieldKeys lets describe refuse a key declared twice; fieldTypes lets readFields check each
    // value against its declared type.
    QSet<QString> fieldKeys;
    QHash<QString, FieldInfo::Type> fieldTypes;
    // True only when recognise is callable; JsDecoder::recognise answers 0 without entering the
    // engine otherwise.
    bool hasRecognise = false;
    // Where decode is written, for a decode stopped anywhere inside it.
    int decodeLine = 1;
};

class Runner;

// Stops a decode that runs past its budget. One thread for the program,
// asleep while no decode runs, looking every WatchTickMs while some do.
class Watchdog
{
public:
    // Created on first use, and that first use also starts the watchdog thread.
    static Watchdog &instance()
    {
        // Never destroyed: engines of threads ending after main() still
        // leave it.
        static Watchdog *watchdog = new Watchdog;
        return *watchdog;
    }

    std::mutex mutex;
    // Filled by Runner's constructor and emptied by its destructor, both under the mutex, so loop
    // never reads a runner that is gone.
    std::vector<Runner *> runners; // every runner's engine, for interrupting
    // busy counts the guarded calls in progress, and starts counts every call begun, so loop can
    // tell a quiet tick from one in which a short call began and ended.
    int busy = 0;
    quint64 starts = 0;
    // While true, loop waits on wake with no timeout; guarded clears it and notifies.
    bool idle = true;
    std::condition_variable wake;

private:
    Watchdog()
    {
        // Detached: the thread lives as long as the process, looping in loop().
        std::thread([this] { loop(); }).detach();
    }
    void loop();
};

// How a decode a runner ran came out.
enum class RunEnd : quint8 {
    Returned,
    Threw,
    // The watchdog marked the call late, whatever the engine handed back.
    TimedOut,
};

// A loaded file's program in the engine of one thread.
class Runner
{
public:
    // Registers with the watchdog before any call, so guarded can count on it being in the list.
    explicit Runner(const JsProgram *program)
        : m_program(program)
    {
        // Made and used on the thread that decodes with it.
        pthread_getcpuclockid(pthread_self(), &cpuClock);
        Watchdog &w = Watchdog::instance();
        std::lock_guard lock(w.mutex);
        w.runners.push_back(this);
    }
    // Leaves the list under the mutex; loop holds that mutex while it walks the list.
    ~Runner()
    {
        Watchdog &w = Watchdog::instance();
        std::lock_guard lock(w.mutex);
        std::erase(w.runners, this);
    }
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Runs the file: the decoder it registers, or why there is none.
    bool start(QString *error);

    // Calls one of the wrappers (see start()) under the budget.
    template<typename Call>
    QJSValue guarded(int budgetMs, bool *late, Call call);
    QJSValue run(const QJSValue &function, const QJSValueList &args, int budgetMs, RunEnd *end);
    // True only while guarded's call runs; decode and recognise check it to turn away a call that
    // reaches back into the same runner.
    bool busy() const { return m_busy; }
    // A decoder stacked on this one runs on its own budget: this one's clock
    // stops meanwhile.
    void pauseClock();
    void resumeClock();

    // Each runner has its own engine; the only touch from another thread is the watchdog's
    // setInterrupted.
    QJSEngine engine;
    // The object passed to the first registerDecoder call; later calls are counted but not kept.
    QJSValue declared;
    // The prelude's wrappers bound to declared: index 0 of what it builds wraps decode, index 1
    // wraps recognise.
    QJSValue decodeCall;
    QJSValue recogniseCall;
    // Set by runnerHere when start fails; every later decode of this program on this thread fails
    // with it.
    QString loadError;
    // The words a frame is described in, made once in the engine.
    enum Word { Rx, Tx, Full, Summary, Verdict, Words };
    // call picks Full + int(detail), which relies on DecodeDetail counting full, summary, verdict
    // as 0, 1, 2.
    QJSValue words[Words];
    const JsProgram *program() const { return m_program; }

    // The frame being decoded, for decodeAs.
    const DecodeFrame *frame = nullptr;

    // Keys of the decoders it stacked on: their fields may come back in its
    // own, with their keys.
    QSet<QString> stackedKeys;
    // The decoder last seen for each key reached through decodeAs; when a key's decoder changes,
    // its field keys are added to stackedKeys again. Keys are never removed.
    QHash<QString, const Decoder *> stackedOn;

    // recognise() ran past its budget once: it is not asked again.
    bool recogniseStopped = false;

    // Set by registerDecoder().
    int registrations = 0;
    // The line of the first registerDecoder call in the file, or 0 when no stack entry names the
    // file.
    int registerLine = 0;

    // Watchdog's, under its mutex. The budget is counted in the decoding
    // thread's CPU time: on a busy machine a thread waits for a core, and a
    // decode must not fail for that.
    clockid_t cpuClock = CLOCK_THREAD_CPUTIME_ID;
    // Set for the length of a guarded call; the watchdog skips a runner while it is false or
    // already timed out.
    bool running = false;
    // Bumped on each guarded call; the watchdog starts counting a call when seenRun differs from
    // it.
    quint64 calls = 0; // which call is running
    qint64 budgetNs = 0;
    qint64 pausedAtCpu = -1; // the thread's CPU time when a stacked decode began
    qint64 excludedCpu = 0;  // CPU time the stacked decodes of this call took
    bool timedOut = false;
    // The watchdog's first look at a call.
    quint64 seenRun = 0;
    qint64 cpuAtSeen = 0;
    qint64 excludedAtSeen = 0;

private:
    const JsProgram *m_program;
    bool m_busy = false;
};

// A clock read as nanoseconds since its zero, e.g. 2 s and 5 ns gives 2000000005.
qint64 cpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Holds the mutex except while waiting. Each tick it measures a running call's CPU time from its
// first look, less excluded stacked time. With a 50 ms budget, a first look at 2 ms, a later
// reading of 70 ms and 15 ms spent in stacked decodes gives 70 - 2 - 15 = 53 ms, so the engine is
// interrupted.
void Watchdog::loop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        if (idle) {
            wake.wait(lock);
            continue;
        }
        // Taken before the wait so that a call started and finished during the tick still keeps
        // the loop awake.
        const quint64 seen = starts;
        wake.wait_for(lock, std::chrono::milliseconds(WatchTickMs));
        for (Runner *r : runners) {
            if (!r->running || r->timedOut)
                continue;
            const qint64 cpu = cpuNs(r->cpuClock);
            // Includes a stacked decode still running, measured from pausedAtCpu up to now.
            const qint64 excluded = r->excludedCpu + (r->pausedAtCpu >= 0 ? cpu - r->pausedAtCpu : 0);
            // Counted from the first look (a tick late at most), so that a
            // decode costs no reading of its clock.
            if (r->seenRun != r->calls) {
                r->seenRun = r->calls;
                r->cpuAtSeen = cpu;
                r->excludedAtSeen = excluded;
                continue;
            }
            // Never ends a call while it is paused: the stacked decoder runs under its own
            // runner's budget.
            if (r->pausedAtCpu < 0 && cpu - r->cpuAtSeen - (excluded - r->excludedAtSeen) > r->budgetNs) {
                r->timedOut = true;
                r->engine.setInterrupted(true);
            }
        }
        // Quiet since the last look: sleep until a decode starts.
        if (busy == 0 && starts == seen)
            idle = true;
    }
}

// State is reset under the mutex, then the call runs without it, so the watchdog can look
// meanwhile. Afterwards the lateness is reported and the interrupt cleared, so the engine accepts
// the next call.
template<typename Call>
QJSValue Runner::guarded(int budgetMs, bool *late, Call call)
{
    Watchdog &w = Watchdog::instance();
    {
        std::lock_guard lock(w.mutex);
        // Clears anything a previous call left behind, so this call is judged from a clean start.
        timedOut = false;
        engine.setInterrupted(false);
        running = true;
        ++calls;
        budgetNs = qint64(budgetMs) * 1000000;
        pausedAtCpu = -1;
        excludedCpu = 0;
        ++w.busy;
        ++w.starts;
        // Notifies only when idle, since that is the only state in which loop waits without a
        // timeout.
        if (w.idle) {
            w.idle = false;
            w.wake.notify_one();
        }
    }
    // Not under the mutex: only the runner's own thread reads m_busy.
    m_busy = true;
    QJSValue result = call();
    m_busy = false;
    std::lock_guard lock(w.mutex);
    --w.busy;
    running = false;
    *late = timedOut;
    timedOut = false;
    engine.setInterrupted(false);
    return result;
}

// Marks when a stacked decode begins; from then the watchdog counts this thread's CPU time as
// excluded and does not end the call.
void Runner::pauseClock()
{
    const qint64 cpu = cpuNs(cpuClock);
    Watchdog &w = Watchdog::instance();
    std::lock_guard lock(w.mutex);
    pausedAtCpu = cpu;
}

// Folds the paused stretch into excludedCpu; paused at 30 ms and resumed at 45 ms adds 15 ms. With
// no pause marked, nothing is added.
void Runner::resumeClock()
{
    const qint64 cpu = cpuNs(cpuClock);
    Watchdog &w = Watchdog::instance();
    std::lock_guard lock(w.mutex);
    if (pausedAtCpu >= 0)
        excludedCpu += cpu - pausedAtCpu;
    pausedAtCpu = -1;
}

// Lateness is checked first: an interrupted call's value says nothing about what the script meant
// to hand back.
QJSValue Runner::run(const QJSValue &function, const QJSValueList &args, int budgetMs, RunEnd *end)
{
    bool late = false;
    const QJSValue boxed = guarded(budgetMs, &late, [&] { return function.call(args); });
    // The wrappers give [0, what it returned...] (or the summary alone) or
    // [1, what it threw], so that a thrown string is told from a returned
    // one; an interrupted call gives an error.
    if (late)
        *end = RunEnd::TimedOut;
    else if (boxed.isString())
        *end = RunEnd::Returned;
    else if (boxed.isError() || !boxed.isArray())
        *end = RunEnd::Threw;
    else
        *end = boxed.property(0).toInt() == 1 ? RunEnd::Threw : RunEnd::Returned;
    return boxed;
}

// The line of `fileName` a stack text ("f@file:3\n%entry@file:9") names first.
int lineIn(const QString &stack, const QString &fileName)
{
    // The text after each entry's last colon is taken as the line; "f@/a/stx.js:3" with fileName
    // "stx.js" gives 3. Entries naming the prelude are passed over, and the answer is 0 when no
    // entry matches.
    for (const QString &entry : stack.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString where = entry.left(colon);
        if (where.endsWith(fileName) && !where.endsWith(PreludeName))
            return entry.mid(colon + 1).toInt();
    }
    return 0;
}

// "stx.js:7: what went wrong", from what a file's code threw.
QString failure(const QJSValue &error, const QString &fileName, const QStringList &trace = {})
{
    // The line comes from the stack first, then from lineNumber if the error names this file. A
    // plain Error shows only its message, while other kinds such as TypeError show their toString
    // with the kind; a thrown non-Error gets "threw " before it.
    int line = 0;
    QString what;
    if (error.isError()) {
        line = lineIn(error.property(QStringLiteral("stack")).toString(), fileName);
        if (line <= 0 && error.property(QStringLiteral("fileName")).toString().endsWith(fileName))
            line = error.property(QStringLiteral("lineNumber")).toInt();
        what = error.property(QStringLiteral("name")).toString() == QLatin1String("Error")
                   ? error.property(QStringLiteral("message")).toString()
                   : error.toString();
    } else {
        what = QStringLiteral("threw ") + error.toString();
    }
    // function:line:column:file
    if (line <= 0 && !trace.isEmpty())
        line = trace.first().section(QLatin1Char(':'), 1, 1).toInt();
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(what)
                    : QStringLiteral("%1: %2").arg(fileName, what);
}

// Problems are shown on one line, so each newline becomes a space.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// On an unknown name ok is set false; the Number handed back then is not used by describe, which
// reports the name.
FieldInfo::Type typeOf(const QString &name, bool *ok)
{
    *ok = true;
    if (name == QLatin1String("number"))
        return FieldInfo::Number;
    if (name == QLatin1String("text"))
        return FieldInfo::Text;
    if (name == QLatin1String("bool"))
        return FieldInfo::Truth;
    *ok = false;
    return FieldInfo::Number;
}

// dots selects the field-key pattern, which also allows '_'. Neither pattern allows upper case or
// an empty key.
bool isKey(const QString &key, bool dots)
{
    static const QRegularExpression decoderKey(QStringLiteral("^[a-z0-9.-]+$"));
    static const QRegularExpression fieldKey(QStringLiteral("^[a-z0-9_.-]+$"));
    return (dots ? fieldKey : decoderKey).match(key).hasMatch();
}

// The bytes a script hands over: a typed array (its view), an ArrayBuffer,
// or an array of numbers 0..255.
bool bytesOf(QJSEngine &engine, const QJSValue &value, QByteArray *bytes, QString *why)
{
    // A typed array is known by its buffer and byteOffset; only the bytes its view covers are
    // copied out of the underlying buffer.
    if (value.isObject() && value.hasProperty(QStringLiteral("buffer"))
        && value.hasProperty(QStringLiteral("byteOffset"))) {
        const QByteArray whole = engine.fromScriptValue<QByteArray>(value.property(QStringLiteral("buffer")));
        *bytes = whole.mid(value.property(QStringLiteral("byteOffset")).toInt(),
                           value.property(QStringLiteral("byteLength")).toInt());
        return true;
    }
    // An ArrayBuffer has byteLength but no length, which tells it from arrays and typed arrays.
    if (value.isObject() && value.hasProperty(QStringLiteral("byteLength"))
        && !value.hasProperty(QStringLiteral("length"))) {
        *bytes = engine.fromScriptValue<QByteArray>(value);
        return true;
    }
    if (value.isArray()) {
        const int length = value.property(QStringLiteral("length")).toInt();
        bytes->reserve(length);
        for (int i = 0; i < length; ++i) {
            const QJSValue item = value.property(quint32(i));
            const double number = item.toNumber();
            // Refuses 1.5, -1 and 256, and also a string "7", even though toNumber would give 7.
            if (!item.isNumber() || number != double(int(number)) || number < 0 || number > 255) {
                *why = QStringLiteral("item %1 (%2) is not a byte 0..255").arg(i).arg(item.toString());
                return false;
            }
            bytes->append(char(int(number)));
        }
        return true;
    }
    *why = QStringLiteral("give a Uint8Array, an ArrayBuffer or an array of bytes, not %1").arg(value.toString());
    return false;
}

// Builds the script form of decoded fields for decodeAs, recursing into children; raw is null when
// the field has no valid raw value.
QJSValue fieldsToScript(QJSEngine &engine, const QList<DecodedField> &fields)
{
    QJSValue list = engine.newArray(quint32(fields.size()));
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const DecodedField &f = fields[i];
        QJSValue o = engine.newObject();
        o.setProperty(QStringLiteral("name"), f.name);
        o.setProperty(QStringLiteral("key"), f.key);
        o.setProperty(QStringLiteral("value"), f.value);
        o.setProperty(QStringLiteral("raw"),
                      f.raw.isValid() ? engine.toScriptValue(f.raw) : QJSValue(QJSValue::NullValue));
        o.setProperty(QStringLiteral("offset"), f.offset);
        o.setProperty(QStringLiteral("length"), f.length);
        o.setProperty(QStringLiteral("children"), fieldsToScript(engine, f.children));
        list.setProperty(quint32(i), o);
    }
    return list;
}

// Decoders running on this thread, for stacking's depth.
thread_local int stackDepth = 0;
// Whether the last JavaScript decode on this thread ran out of time.
thread_local bool lastDecodeTimedOut = false;

// What a file's code reaches of the program: registerDecoder (through the
// prelude, which adds where it was called) and decodeAs.
class Bridge : public QObject
{
    Q_OBJECT

public:
    explicit Bridge(Runner *runner)
        : m_runner(runner)
    {}

    // Every call is counted so start can report a count above one; only the first call's object
    // and line are kept.
    Q_INVOKABLE void registerDeclared(const QJSValue &declared, const QString &stack)
    {
        ++m_runner->registrations;
        if (m_runner->registrations == 1) {
            m_runner->declared = declared;
            m_runner->registerLine = lineIn(stack, m_runner->program()->fileName);
        }
    }

    // The two-argument form decodes as a received frame.
    Q_INVOKABLE QJSValue decodeAs(const QString &key, const QJSValue &bytes)
    {
        return decodeAs(key, bytes, QStringLiteral("rx"));
    }

    // Checked in order: not its own key, ignoring case; a registered decoder; stacking under
    // MaxStackDepth; a known direction; then the bytes. Each refusal throws a TypeError into the
    // calling script. The stacked decode runs with this runner's clock paused, so its time is
    // charged only to its own budget.
    Q_INVOKABLE QJSValue decodeAs(const QString &key, const QJSValue &bytes, const QString &direction)
    {
        QJSEngine &engine = m_runner->engine;
        const auto refuse = [&engine](const QString &why) {
            engine.throwError(QJSValue::TypeError, QStringLiteral("decodeAs: ") + why);
            return QJSValue();
        };
        if (key.compare(m_runner->program()->key, Qt::CaseInsensitive) == 0)
            return refuse(QStringLiteral("a decoder cannot decode its frames as itself"));
        const auto decoder = DecoderRegistry::instance().find(key);
        if (!decoder)
            return refuse(QStringLiteral("no decoder \"%1\"").arg(key));
        if (stackDepth >= MaxStackDepth)
            return refuse(QStringLiteral("decoders stacked more than %1 deep").arg(MaxStackDepth));
        if (direction != QLatin1String("rx") && direction != QLatin1String("tx"))
            return refuse(QStringLiteral("direction \"%1\" is neither \"rx\" nor \"tx\"").arg(direction));
        // Adds the stacked decoder's field keys so readFields accepts them when this decoder
        // passes the fields on.
        const Decoder *&known = m_runner->stackedOn[decoder->key()];
        if (known != decoder.get()) {
            known = decoder.get();
            for (const FieldInfo &field : decoder->fields())
                m_runner->stackedKeys.insert(field.key);
        }
        QByteArray data;
        QString why;
        if (!bytesOf(engine, bytes, &data, &why))
            return refuse(why);
        // Static, so the pointer handed to a frame stays valid; used when the outer frame has no
        // framing of its own.
        static const FramingSettings plain;
        DecodeFrame f;
        f.bytes = data;
        f.direction = direction == QLatin1String("tx") ? FrameDirection::Sent : FrameDirection::Received;
        // The stacked frame takes the outer frame's time; outside a decode the time is 0.
        f.timeNs = m_runner->frame ? m_runner->frame->timeNs : 0;
        f.framing = m_runner->frame && m_runner->frame->framing ? m_runner->frame->framing : &plain;
        // Cleared before the stacked decode, so a flag still set afterwards can only come from it.
        lastDecodeTimedOut = false;
        m_runner->pauseClock();
        // Runs with no DecoderState, so each stacked decode stands alone.
        const Decoded d = decoder->decode(f, DecodeDetail::Full, nullptr);
        m_runner->resumeClock();
        // A frame that cannot be decoded in time fails the frame it is part of.
        if (lastDecodeTimedOut) {
            lastDecodeTimedOut = false;
            engine.throwError(QStringLiteral("decodeAs(\"%1\"): %2").arg(key, d.problem));
            return QJSValue();
        }
        QJSValue out = engine.newObject();
        out.setProperty(QStringLiteral("summary"), d.summary);
        out.setProperty(QStringLiteral("problem"), d.problem);
        out.setProperty(QStringLiteral("failed"), d.failed);
        out.setProperty(QStringLiteral("fields"), fieldsToScript(engine, d.fields));
        return out;
    }

private:
    Runner *m_runner;
};

// Defines what a file calls, and the wrappers the program calls it through.
const char Prelude[] = R"(
function registerDecoder(declared) { __portlark.registerDeclared(declared, new Error().stack); }
var decodeAs = __portlark.decodeAs;
(function (declared) {
    const text = (v) => (v === undefined || v === null ? "" : String(v));
    return [
        function (buffer, direction, time, detail) {
            try {
                const r = declared.decode({ bytes: new Uint8Array(buffer), direction: direction, time: time, detail: detail });
                if (r === null || typeof r !== "object")
                    return [2, String(r)];
                const summary = text(r.summary), problem = text(r.problem);
                // Most frames of a table: a summary alone, handed over as it is.
                if (problem === "" && r.failed !== true && r.fields === undefined)
                    return summary;
                return [0, summary, problem, r.failed === true, r.fields];
            } catch (e) {
                return [1, e];
            }
        },
        function (buffer, direction, time) {
            try {
                return [0, declared.recognise({ bytes: new Uint8Array(buffer), direction: direction, time: time, detail: "verdict" })];
            } catch (e) {
                return [1, e];
            }
        }
    ];
})
)";

// The words are made and the bridge is put in place first, then the prelude and then the file's
// top level; only after that are the registration's count and shape checked, each failure giving a
// "file:line:" message.
bool Runner::start(QString *error)
{
    const QString &fileName = m_program->fileName;
    const char *const names[Words] = {"rx", "tx", "full", "summary", "verdict"};
    for (int w = 0; w < Words; ++w)
        words[w] = engine.toScriptValue(QString::fromLatin1(names[w]));
    auto *bridge = new Bridge(this);
    engine.globalObject().setProperty(QStringLiteral("__portlark"), engine.newQObject(bridge));
    engine.installExtensions(QJSEngine::ConsoleExtension);
    // The prelude defines registerDecoder and decodeAs before the file runs; its value is its last
    // expression, the function that builds the wrappers.
    const QJSValue makeWrappers = engine.evaluate(QString::fromUtf8(Prelude), PreludeName);
    if (makeWrappers.isError()) {
        *error = fileName + QStringLiteral(": ") + makeWrappers.toString();
        return false;
    }
    // The file's top level, stopped as a decode is when it runs too long.
    QStringList trace;
    bool late = false;
    // The top level runs under the same watchdog as a decode, with the longer LoadBudgetMs.
    const QJSValue result
        = guarded(LoadBudgetMs, &late, [&] { return engine.evaluate(m_program->source, m_program->path, 1, &trace); });
    if (late) {
        *error = QStringLiteral("%1:1: the file's top level ran longer than %2 ms and was stopped")
                     .arg(fileName)
                     .arg(LoadBudgetMs);
        return false;
    }
    // A non-empty trace means something was thrown even when the result is not an Error, such as a
    // thrown string.
    if (result.isError() || !trace.isEmpty()) {
        *error = oneLine(failure(result, fileName, trace));
        return false;
    }
    const QString at = registerLine > 0 ? QStringLiteral("%1:%2: ").arg(fileName).arg(registerLine)
                                        : fileName + QStringLiteral(":1: ");
    if (registrations == 0) {
        *error = fileName + QStringLiteral(":1: no registerDecoder({key, name, decode}) call");
        return false;
    }
    if (registrations > 1) {
        *error
            = at + QStringLiteral("registerDecoder called %1 times; a file registers one decoder").arg(registrations);
        return false;
    }
    if (!declared.isObject()) {
        *error = at + QStringLiteral("registerDecoder wants an object {key, name, decode}");
        return false;
    }
    if (!declared.property(QStringLiteral("decode")).isCallable()) {
        *error = at + QStringLiteral("the decoder has no decode(frame) function");
        return false;
    }
    const QJSValue recognise = declared.property(QStringLiteral("recognise"));
    if (!recognise.isUndefined() && !recognise.isCallable()) {
        *error = at + QStringLiteral("recognise is not a function");
        return false;
    }
    // recogniseCall is built even when recognise is undefined; hasRecognise keeps it from being
    // called then.
    const QJSValue wrappers = makeWrappers.call({declared});
    decodeCall = wrappers.property(0);
    recogniseCall = wrappers.property(1);
    return true;
}

// The line a method `name` is first written on ("decode(frame) {",
// "decode: function", "decode: (frame) =>"), or `otherwise`.
int lineOfMethod(const QString &source, const QString &name, int otherwise)
{
    // Matches "decode(", "decode: function", "decode: (" and "decode: x =>". The name is put into
    // the pattern as it is, so it must hold no regular-expression characters.
    const QRegularExpression definition(QStringLiteral("\\b%1\\s*(\\(|:\\s*(function\\b|\\(|\\w+\\s*=>))").arg(name));
    // Looked for from the registerDecoder call on: a helper of the same
    // name may come before.
    qsizetype from = 0;
    // Moves from to the start of line otherwise; for otherwise 5, four newlines are passed.
    for (int line = 1; line < otherwise && from >= 0; ++line)
        from = source.indexOf(QLatin1Char('\n'), from) + 1;
    const QRegularExpressionMatch m = definition.match(source, std::max<qsizetype>(from, 0));
    // The line is the count of newlines before the match plus one.
    return m.hasMatch() ? int(source.left(m.capturedStart()).count(QLatin1Char('\n'))) + 1 : otherwise;
}

// What a file registered, read once when it is loaded.
bool describe(const QJSValue &declared, JsProgram *program, const QString &at, QString *error)
{
    // A decoder needs a string key of a-z, 0-9, '.' and '-'; a missing key gets a message of its
    // own.
    const QJSValue key = declared.property(QStringLiteral("key"));
    if (!key.isString() || !isKey(key.toString(), false)) {
        *error = at
                 + (key.isUndefined()
                        ? QStringLiteral("the decoder has no key")
                        : QStringLiteral("key \"%1\" is not made of a-z, 0-9, '.' and '-'").arg(key.toString()));
        return false;
    }
    program->key = key.toString();
    const QJSValue name = declared.property(QStringLiteral("name"));
    // A missing or blank name falls back to the key; a given name is kept trimmed.
    program->name = name.isString() && !name.toString().trimmed().isEmpty() ? name.toString().trimmed() : program->key;
    program->hasRecognise = declared.property(QStringLiteral("recognise")).isCallable();
    // decodeLine holds the registerDecoder line on entry, so the search starts there and falls
    // back to it.
    program->decodeLine = lineOfMethod(program->source, QStringLiteral("decode"), program->decodeLine);
    const QJSValue fields = declared.property(QStringLiteral("fields"));
    // Fields may be left out entirely; the decoder then declares none.
    if (fields.isUndefined())
        return true;
    if (!fields.isArray()) {
        *error = at + QStringLiteral("fields is not an array of {key, type, description}");
        return false;
    }
    const int count = fields.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < count; ++i) {
        const QJSValue f = fields.property(quint32(i));
        const QString fieldKey = f.property(QStringLiteral("key")).toString();
        if (!f.property(QStringLiteral("key")).isString() || !isKey(fieldKey, true)) {
            *error = at
                     + QStringLiteral("fields[%1]: key \"%2\" is not made of a-z, 0-9, '_', '.' and '-'")
                           .arg(i)
                           .arg(fieldKey);
            return false;
        }
        const QJSValue typeValue = f.property(QStringLiteral("type"));
        bool ok = true;
        // A field with no type is a number.
        const FieldInfo::Type type = typeValue.isUndefined() ? FieldInfo::Number : typeOf(typeValue.toString(), &ok);
        if (!ok) {
            *error = at
                     + QStringLiteral("fields[%1] (%2): type \"%3\" is not \"number\", \"text\" or \"bool\"")
                           .arg(i)
                           .arg(fieldKey, typeValue.toString());
            return false;
        }
        if (program->fieldKeys.contains(fieldKey)) {
            *error = at + QStringLiteral("fields[%1]: key \"%2\" is declared twice").arg(i).arg(fieldKey);
            return false;
        }
        const QJSValue description = f.property(QStringLiteral("description"));
        // A missing description is kept as an empty string.
        program->fields << FieldInfo{fieldKey, type, description.isUndefined() ? QString() : description.toString()};
        program->fieldKeys.insert(fieldKey);
        program->fieldTypes.insert(fieldKey, type);
    }
    return true;
}

// A decode's fields, checked: keys declared, values of the declared type,
// bytes inside the frame. What is wrong goes to `problems`.
void readFields(const QJSValue &list, const JsProgram &program, const QSet<QString> &stacked, int frameSize, bool tree,
                QList<DecodedField> *out, QStringList *problems, int depth = 0)
{
    if (list.isUndefined() || list.isNull())
        return;
    if (!list.isArray()) {
        problems->append(QStringLiteral("fields is not an array"));
        return;
    }
    if (depth > 32) {
        problems->append(QStringLiteral("fields nested more than 32 deep"));
        return;
    }
    const int count = list.property(QStringLiteral("length")).toInt();
    if (tree)
        out->reserve(out->size() + count);
    for (int i = 0; i < count; ++i) {
        const QJSValue f = list.property(quint32(i));
        DecodedField field;
        const QJSValue key = f.property(QStringLiteral("key"));
        // Without a key, a field is only shown and never type-checked.
        if (!key.isUndefined() && !key.isNull())
            field.key = key.toString();
        const QString label = f.property(QStringLiteral("name")).toString();
        const QString who = label.isEmpty() ? field.key : label;
        const QJSValue value = f.property(QStringLiteral("value"));
        // Keys of stacked decoders pass unchecked, and a text field takes any value.
        if (!field.key.isEmpty()) {
            const auto type = program.fieldTypes.constFind(field.key);
            if (type == program.fieldTypes.cend()) {
                if (!stacked.contains(field.key))
                    problems->append(
                        QStringLiteral("field \"%1\" has key \"%2\", which the decoder's fields do not declare")
                            .arg(who, field.key));
            } else if ((*type == FieldInfo::Number && !value.isNumber())
                       || (*type == FieldInfo::Truth && !value.isBool())) {
                problems->append(
                    QStringLiteral("field \"%1\" (%2) wants a %3, not %4")
                        .arg(who, field.key,
                             *type == FieldInfo::Number ? QStringLiteral("number") : QStringLiteral("bool"),
                             value.toString()));
            }
        }
        const QJSValue offset = f.property(QStringLiteral("offset"));
        const QJSValue length = f.property(QStringLiteral("length"));
        // A missing offset means the field has no place in the frame; a missing length is 0.
        field.offset = offset.isNumber() ? offset.toInt() : -1;
        field.length = length.isNumber() ? length.toInt() : 0;
        // In a 10-byte frame, offset 8 with length 4 ends at 12 and is refused; a length with no
        // offset is refused too. The field is kept, placed nowhere.
        if (field.offset < -1 || field.length < 0
            || (field.offset >= 0 && field.offset + qint64(field.length) > frameSize)
            || (field.offset < 0 && field.length > 0)) {
            problems->append(QStringLiteral("field \"%1\" at offset %2, %3 bytes, is not inside the %4-byte frame")
                                 .arg(who, offset.toString(), length.toString())
                                 .arg(frameSize));
            field.offset = -1;
            field.length = 0;
        }
        if (tree) {
            field.name = label;
            if (!value.isUndefined() && !value.isNull()) {
                field.value = value.toString();
                if (value.isBool()) {
                    field.raw = value.toBool();
                } else if (value.isNumber()) {
                    const double n = value.toNumber();
                    // Integers within 2^53 either way are kept as qint64, so 3 stays an integer;
                    // 2.5 or 1e20 stay double.
                    if (n == double(qint64(n)) && n >= -9.007199254740992e15 && n <= 9.007199254740992e15)
                        field.raw = qint64(n);
                    else
                        field.raw = n;
                } else {
                    field.raw = field.value;
                }
            }
        }
        // Children are read even when tree is false, so their problems are reported too.
        readFields(f.property(QStringLiteral("children")), program, stacked, frameSize, tree, &field.children, problems,
                   depth + 1);
        if (tree)
            out->append(std::move(field));
    }
}

// A program's runners on this thread, each kept while its decoder lives.
struct RunnerCache
{
    // The weak pointer shows when the program's decoder is gone; the runner is owned here.
    struct Entry
    {
        std::weak_ptr<const JsProgram> program;
        std::unique_ptr<Runner> runner;
    };
    // Keyed by address: an expired entry found at that address is dropped and a new runner made,
    // so a new program at a reused address never meets an old runner.
    std::unordered_map<const JsProgram *, Entry> entries;
};

// Each thread has its own runners and engines; a runner is used only on the thread that made it.
thread_local RunnerCache runnerCache;

// The decoder a loaded file registered.
class JsDecoder final : public Decoder
{
public:
    explicit JsDecoder(std::shared_ptr<const JsProgram> program)
        : m_program(std::move(program))
    {}

    QString key() const override { return m_program->key; }
    QString name() const override { return m_program->name; }
    QList<FieldInfo> fields() const override { return m_program->fields; }
    const JsProgram &program() const { return *m_program; }

    // Answers 0 with no recognise, a load error, a call already running on this runner, or an
    // earlier timeout. A negative score becomes 0, and so does anything not a number.
    int recognise(const DecodeFrame &frame) const override
    {
        if (!m_program->hasRecognise)
            return 0;
        Runner *runner = runnerHere();
        if (!runner->loadError.isEmpty() || runner->busy() || runner->recogniseStopped)
            return 0;
        RunEnd end;
        const QJSValue result = call(runner, runner->recogniseCall, frame, DecodeDetail::Verdict, &end);
        // Auto asks of many frames in turn: one stop is enough to say no to all.
        if (end == RunEnd::TimedOut)
            runner->recogniseStopped = true;
        if (end != RunEnd::Returned)
            return 0;
        // The wrapper hands back [0, score], so the score is at index 1.
        const QJSValue score = result.property(1);
        return score.isNumber() ? std::max(0, score.toInt()) : 0;
    }

    // Results go through the wrapper's boxes: a bare string is a summary alone, tag 2 is a return
    // that is not an object, and otherwise [0, summary, problem, failed, fields]. The returned
    // problem comes first, then the field problems, all joined with "; ".
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        Decoded d;
        Runner *runner = runnerHere();
        const QString &fileName = m_program->fileName;
        if (!runner->loadError.isEmpty()) {
            d.failed = true;
            d.problem = runner->loadError;
            return d;
        }
        if (runner->busy()) {
            d.failed = true;
            d.problem = QStringLiteral("%1: decodes its own frame again (decodeAs in a loop)").arg(fileName);
            return d;
        }
        RunEnd end;
        const QJSValue result = call(runner, runner->decodeCall, frame, detail, &end);
        if (end == RunEnd::TimedOut) {
            // Where it was stopped is not known; the function it ran is.
            lastDecodeTimedOut = true;
            d.failed = true;
            d.problem = QStringLiteral("%1:%2: decode ran longer than %3 ms and was stopped")
                            .arg(fileName)
                            .arg(m_program->decodeLine)
                            .arg(JsDecodeBudgetMs);
            return d;
        }
        if (end == RunEnd::Threw) {
            d.failed = true;
            // A throw arrives as [1, e] from the wrapper, or as an Error from the engine itself.
            d.problem = oneLine(failure(result.isArray() ? result.property(1) : result, fileName));
            return d;
        }
        // At Verdict the summary is not kept.
        if (result.isString()) {
            if (detail != DecodeDetail::Verdict)
                d.summary = result.toString();
            return d;
        }
        if (result.property(0).toInt() == 2) {
            d.failed = true;
            d.problem = QStringLiteral("%1: decode returned %2, not {summary, problem, fields}")
                            .arg(fileName, result.property(1).toString());
            return d;
        }
        QStringList problems;
        const QString problem = result.property(2).toString();
        if (!problem.isEmpty())
            problems << problem;
        if (detail != DecodeDetail::Verdict)
            d.summary = result.property(1).toString();
        const QJSValue fields = result.property(4);
        if (!fields.isUndefined())
            readFields(fields, *m_program, runner->stackedKeys, int(frame.bytes.size()), detail == DecodeDetail::Full,
                       &d.fields, &problems);
        // failed: true with no other problem still needs a problem text.
        if (result.property(3).toBool() && problems.isEmpty())
            problems << QStringLiteral("failed");
        d.failed = !problems.isEmpty();
        d.problem = oneLine(problems.join(QStringLiteral("; ")));
        return d;
    }

private:
    // Arguments: the bytes (the prelude wraps them in a Uint8Array), the direction word, the time
    // in seconds (1500000000 ns gives 1.5) and the detail word. frame is set for decodeAs only for
    // the length of the call.
    static QJSValue call(Runner *runner, const QJSValue &function, const DecodeFrame &frame, DecodeDetail detail,
                         RunEnd *end)
    {
        QJSEngine &engine = runner->engine;
        const QJSValueList args{
            engine.toScriptValue(QByteArray(frame.bytes.data(), frame.bytes.size())),
            runner->words[frame.direction == FrameDirection::Sent ? Runner::Tx : Runner::Rx],
            QJSValue(double(frame.timeNs) / 1e9),
            runner->words[Runner::Full + int(detail)],
        };
        runner->frame = &frame;
        ++stackDepth;
        QJSValue result = runner->run(function, args, JsDecodeBudgetMs, end);
        --stackDepth;
        runner->frame = nullptr;
        return result;
    }

    // This thread's runner of the program, started on first use.
    Runner *runnerHere() const
    {
        // A live entry is reused; otherwise expired entries are dropped and a runner is made and
        // started on this thread.
        auto &entries = runnerCache.entries;
        const auto found = entries.find(m_program.get());
        if (found != entries.end() && !found->second.program.expired())
            return found->second.runner.get();
        // Runners of decoders gone (replaced by a reloaded file) go with them.
        std::erase_if(entries, [](const auto &e) { return e.second.program.expired(); });
        auto runner = std::make_unique<Runner>(m_program.get());
        QString error;
        // A failed start is kept, not retried, so each frame reports the load error without
        // running the file again.
        if (!runner->start(&error))
            runner->loadError = error;
        Runner *raw = runner.get();
        entries[m_program.get()] = RunnerCache::Entry{m_program, std::move(runner)};
        return raw;
    }

    std::shared_ptr<const JsProgram> m_program;
};

} // namespace

// error may be null; messages then go to ignored. The decoder is handed back only if the file
// loads, runs, registers once and describes itself correctly.
std::shared_ptr<const Decoder> loadJsDecoder(const QString &path, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    auto program = std::make_shared<JsProgram>();
    program->path = QFileInfo(path).absoluteFilePath();
    program->fileName = QFileInfo(path).fileName();
    QFile file(path);
    // Checked before opening, so a folder gets "not a file" rather than an open error.
    if (!QFileInfo(path).isFile()) {
        why = QStringLiteral("%1: not a file").arg(path);
        return nullptr;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    if (file.size() > MaxFileBytes) {
        why = QStringLiteral("%1: larger than %2 MiB; not a decoder").arg(program->fileName).arg(MaxFileBytes >> 20);
        return nullptr;
    }
    program->source = QString::fromUtf8(file.readAll());

    // Run once here to read what it registers and refuse it now, not on the
    // first frame.
    Runner runner(program.get());
    if (!runner.start(&why))
        return nullptr;
    const QString at = QStringLiteral("%1:%2: ").arg(program->fileName).arg(std::max(1, runner.registerLine));
    // Seeds decodeLine so that lineOfMethod searches from the registerDecoder call.
    program->decodeLine = std::max(1, runner.registerLine);
    if (!describe(runner.declared, program.get(), at, &why)) {
        why = oneLine(why);
        return nullptr;
    }
    return std::make_shared<const JsDecoder>(std::move(program));
}

// The key of the installed decoder, or empty with error set. Only a built-in decoder's key is
// refused; one held by another JsDecoder is not, and the new decoder is passed to add.
QString installJsDecoder(const QString &path, QString *error)
{
    auto decoder = loadJsDecoder(path, error);
    if (!decoder)
        return QString();
    const QString key = decoder->key();
    const auto there = DecoderRegistry::instance().find(key);
    if (there && !dynamic_cast<const JsDecoder *>(there.get())) {
        if (error)
            *error = QStringLiteral("%1: key \"%2\" is the built-in %3 decoder's")
                         .arg(QFileInfo(path).fileName(), key, there->name());
        return QString();
    }
    DecoderRegistry::instance().add(std::move(decoder));
    return key;
}

// A decoders folder under the platform's generic writable data location.
QString userDecoderFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/NerovaPortlark/decoders");
}

// Installs every .js file in name order and hands back the keys installed. Each refused file's
// message becomes one line of errors; a missing folder lists no files.
QStringList loadUserDecoders(QString *errors)
{
    QStringList keys;
    QStringList refused;
    const QDir folder(userDecoderFolder());
    for (const QFileInfo &file : folder.entryInfoList({QStringLiteral("*.js")}, QDir::Files, QDir::Name)) {
        QString why;
        const QString key = installJsDecoder(file.filePath(), &why);
        if (key.isEmpty())
            refused << why;
        else
            keys << key;
    }
    if (errors)
        *errors = refused.join(QLatin1Char('\n'));
    return keys;
}

#include "jsdecoder.moc"
