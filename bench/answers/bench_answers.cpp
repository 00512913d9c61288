// How fast an automatic answer goes out: a Modbus RTU master on the far end
// of a socat pseudo-terminal pair sends a request, the program (the real
// serial control, 100 rules of which one matches) answers it. Beside it, the
// floor the pair itself gives: a plain poll/read/write loop answering the same
// request on the same pair, in alternating rounds. Then the same as the
// user runs it: the real program's window with the rules in its settings
// file, beside a plain loop on a pair of its own.
//
//   build/bench/answers/bench_answers [--portlark PATH] [--window-only]
#include "autoanswers.h"
#include "checks.h"
#include "comportmap.h"
#include "lineobserver.h"
#include "portlink.h"
#include "settingsstore.h"
#include "socatpair.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 5;
constexpr int TripsPerRound = 100;
constexpr int Rules = 100;

using Clock = std::chrono::steady_clock;

QByteArray withCrc(const QByteArray &frame)
{
    const quint16 crc = crc16Modbus(frame);
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

const QByteArray Request = withCrc(QByteArray::fromHex("0303006B0002"));
const QByteArray Response = withCrc(QByteArray::fromHex("030304002A01F4"));

int openRaw(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

struct Trip
{
    double first = -1; // us until the answer's first byte was read
    double last = -1;  // and its last
};

// One request from the master: microseconds from its last byte written until
// the answer's first and last bytes are read; -1 when no whole answer came
// within `timeoutMs`.
Trip timedTrip(int master, int timeoutMs = 2000)
{
    if (::write(master, Request.constData(), size_t(Request.size())) != Request.size())
        return {};
    const auto sent = Clock::now();
    Clock::time_point first;
    QByteArray got;
    char buffer[64];
    while (got.size() < Response.size()) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        if (got.isEmpty())
            first = Clock::now();
        got.append(buffer, n);
    }
    const auto last = Clock::now();
    if (got != Response)
        return {};
    return {std::chrono::duration<double, std::micro>(first - sent).count(),
            std::chrono::duration<double, std::micro>(last - sent).count()};
}

// The floor: answers every request with a plain poll/read/write loop.
void plainSlave(int fd, const std::atomic<bool> &stop)
{
    QByteArray pending;
    char buffer[64];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, n);
        while (pending.size() >= Request.size()) {
            if (pending.startsWith(Request))
                (void)!::write(fd, Response.constData(), size_t(Response.size()));
            pending.remove(0, Request.size());
        }
    }
}

// One round of the plain loop: it answers on `slavePath` while `master` asks
// TripsPerRound times; each trip's `part` (Trip::first or Trip::last) goes
// into `trips`.
void plainRound(const QString &slavePath, int master, double Trip::*part, std::vector<double> &trips, QString &failure)
{
    const int slave = openRaw(slavePath);
    std::atomic<bool> stop = false;
    std::thread loop(plainSlave, slave, std::cref(stop));
    for (int i = 0; i < TripsPerRound && failure.isEmpty(); ++i) {
        const double us = timedTrip(master).*part;
        if (us < 0)
            failure = QStringLiteral("the plain loop did not answer");
        trips.push_back(us);
    }
    stop = true;
    loop.join();
    ::close(slave);
}

// When the program took the request's last byte and handed the answer to the
// device, as the serial layer reports them.
class Stamps : public LineObserver
{
public:
    void portOpened(qint64, const QString &, const QString &, int, bool) override {}
    void portClosed(qint64) override {}
    void portLost(qint64, const QString &) override {}
    void bytesReceived(qint64 time, const QByteArray &) override { lastReceived = time; }
    void bytesSent(qint64 time, const QByteArray &) override
    {
        inProgram.push_back(double(time - lastReceived) / 1000);
    }
    void outputLines(qint64, bool, bool) override {}
    void inputLines(qint64, bool, bool, bool, bool) override {}
    void errorCounters(qint64, const ErrorCounters &) override {}
    void noErrorCounters(qint64) override {}
    void breakSent(qint64, int) override {}

    qint64 lastReceived = 0;
    std::vector<double> inProgram;
};

struct Spread
{
    double p50 = 0;
    double p99 = 0;
};

Spread spread(std::vector<double> us)
{
    if (us.empty())
        return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The master here asks as fast as it is answered, a few thousand times a
// second: the guard that switches off a rule firing faster than a real line
// would carry (an answer loop) must let it.
const AnswerRules::Guard Unguarded{AnswerRules::MaxMaxPerSecond, false};

QList<AnswerRule> rules()
{
    QList<AnswerRule> list;
    // Ninety-nine rules that look like other slaves' requests (some share the
    // first bytes, so the matchers have partial matches to carry).
    for (int i = 0; i < Rules - 1; ++i) {
        AnswerRule r;
        r.name = QStringLiteral("Slave %1").arg(i + 10);
        r.patternForm = AnswerRule::PatternForm::Hex;
        r.pattern = i % 3 == 0 ? QStringLiteral("03 03 00 %1 ?? ??").arg(i + 0x80, 2, 16, QLatin1Char('0'))
                               : QStringLiteral("%1 03 ?? ?? 00 02").arg(i + 10, 2, 16, QLatin1Char('0'));
        r.sendForm = ByteSequence::Form::Hex;
        r.send = QStringLiteral("%1 83 02").arg(i + 10, 2, 16, QLatin1Char('0'));
        list << r;
    }
    AnswerRule modbus;
    modbus.name = QStringLiteral("Read holding registers");
    modbus.patternForm = AnswerRule::PatternForm::Hex;
    modbus.pattern = QString::fromLatin1(Request.toHex(' '));
    modbus.sendForm = ByteSequence::Form::Hex;
    modbus.send = QString::fromLatin1(Response.toHex(' '));
    list << modbus;
    return list;
}

// The whole program: the real window (build/portlark, on the X display) with
// the same rules in its settings file and COM1 on one end of a pair of its
// own, against a plain loop answering on a pair of its own, in alternating
// rounds. Times from the request's last byte written until the answer's last
// byte read at the master: what a master waiting for the whole answer sees.
// Returns false when it could not run (the reason printed).
bool wholeProgram(const QString &portlark)
{
    std::printf("\nWhole program: %s (window on %s) with the same %d rules in its settings file, COM1 on a socat "
                "pair at 115200; the plain loop on a pair of its own; %d alternating rounds of %d requests; request's "
                "last byte written until the answer's last byte read at the master\n\n",
                qPrintable(portlark), qPrintable(qEnvironmentVariable("DISPLAY")), Rules, Rounds, TripsPerRound);
    if (!QFileInfo(portlark).isExecutable()) {
        std::printf("not run: %s is not built\n", qPrintable(portlark));
        return false;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("not run: no X display (bench/run.sh starts Xvfb)\n");
        return false;
    }
    SocatPair programPair;
    SocatPair loopPair;
    if (!programPair.start() || !loopPair.start()) {
        std::printf("not run: socat: %s%s\n", qPrintable(programPair.errorString()),
                    qPrintable(loopPair.errorString()));
        return false;
    }
    QTemporaryDir home;
    {
        SettingsStore store(home.filePath(QStringLiteral("config/NerovaPortlark/NerovaPortlark.ini")));
        store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("COMModeString"), QStringLiteral("115200,N,8,1"));
        store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("Handshake"), QStringLiteral("0"));
        store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("CommPort"), QStringLiteral("1"));
        store.SaveSetting(ComPortMap::SettingsGroup, QStringLiteral("COM1"), programPair.pathA());
        AutoAnswers::writeRules(store, rules());
        AutoAnswers::writeGuard(store, Unguarded);
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(portlark, {});
    if (!program.waitForStarted()) {
        std::printf("not run: %s did not start\n", qPrintable(portlark));
        return false;
    }
    const int master = openRaw(programPair.pathB());
    const int loopMaster = openRaw(loopPair.pathB());
    // Answered once the window is up, its port open and its rules read.
    bool ready = false;
    for (int i = 0; i < 60 && !ready && program.state() == QProcess::Running; ++i)
        ready = timedTrip(master, 500).last >= 0;
    std::vector<double> plainTrips, programTrips;
    QString failure = ready ? QString() : QStringLiteral("the program did not answer");
    for (int round = 0; round < Rounds && failure.isEmpty(); ++round) {
        plainRound(loopPair.pathA(), loopMaster, &Trip::last, plainTrips, failure);
        for (int i = 0; i < TripsPerRound && failure.isEmpty(); ++i) {
            const double us = timedTrip(master).last;
            if (us < 0)
                failure = QStringLiteral("the program did not answer");
            programTrips.push_back(us);
        }
    }
    ::close(master);
    ::close(loopMaster);
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    if (!failure.isEmpty()) {
        std::printf("not run: %s\n", qPrintable(failure));
        return false;
    }
    const Spread plain = spread(plainTrips);
    const Spread whole = spread(programTrips);
    const double ratio = plain.p50 > 0 ? whole.p50 / plain.p50 : 0;
    auto verdict = [](bool ok) { return ok ? "ok" : "short"; };
    std::printf("| measure                          | plain loop         | program          | goal      | measured  | "
                "result |\n");
    std::printf("|----------------------------------|--------------------|------------------|-----------|-----------|-"
                "-------|\n");
    std::printf(
        "| whole answer median, at master   | %8.0f us        | %8.0f us      | <= 1 ms   | %6.3f ms | %-6s |\n",
        plain.p50, whole.p50, whole.p50 / 1000, verdict(whole.p50 <= 1000));
    std::printf("| whole answer p99, at master      | %8.0f us        | %8.0f us      |           |           |     "
                "   |\n",
                plain.p99, whole.p99);
    std::printf(
        "| program / plain loop, median     |                    |                  | <= 2      | %9.2f | %-6s |\n",
        ratio, verdict(ratio > 0 && ratio <= 2));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!SocatPair::available()) {
        std::printf("not run: socat is not installed\n");
        return 0;
    }
    // The program to run whole: --portlark PATH, else the build's own
    // (this benchmark is build/bench/answers/bench_answers).
    QString portlark = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../portlark"));
    const QStringList args = app.arguments();
    bool windowOnly = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--portlark") && i + 1 < args.size())
            portlark = args[++i];
        else if (args[i] == QLatin1String("--window-only"))
            windowOnly = true;
    }
    portlark = QFileInfo(portlark).absoluteFilePath();
    if (windowOnly)
        return wholeProgram(portlark) ? 0 : 1;
    SocatPair pair;
    if (!pair.start()) {
        std::printf("not run: %s\n", qPrintable(pair.errorString()));
        return 1;
    }
    // The port link as the window has it, its line observer timing what
    // happens inside the program instead of a record.
    PortLink link;
    Stamps stamps;
    link.port().setLineObserver(&stamps);
    AutoAnswers answers(&link);
    answers.setGuard(Unguarded);
    answers.setRules(rules());
    const auto onMain = [&app](auto f) { QMetaObject::invokeMethod(&app, f, Qt::BlockingQueuedConnection); };

    std::vector<double> plainTrips, programTrips;
    QString failure;
    std::thread measure([&] {
        const int master = openRaw(pair.pathB());
        for (int round = 0; round < Rounds && failure.isEmpty(); ++round) {
            plainRound(pair.pathA(), master, &Trip::first, plainTrips, failure);
            bool open = false;
            onMain([&] {
                PortSettings settings;
                settings.setMode(QStringLiteral("115200,N,8,1"));
                open = link.open(pair.pathA(), settings).isNull();
            });
            if (!open) {
                failure = QStringLiteral("the port did not open");
                break;
            }
            for (int i = 0; i < TripsPerRound && failure.isEmpty(); ++i) {
                const double us = timedTrip(master).first;
                if (us < 0)
                    failure = QStringLiteral("the program did not answer");
                programTrips.push_back(us);
            }
            onMain([&] { link.close(); });
        }
        ::close(master);
        onMain([&] { app.quit(); });
    });
    app.exec();
    measure.join();
    if (!failure.isEmpty()) {
        std::printf("not run: %s\n", qPrintable(failure));
        return 1;
    }
    const Spread plain = spread(plainTrips);
    const Spread program = spread(programTrips);
    const Spread inside = spread(stamps.inProgram);
    auto verdict = [](bool ok) { return ok ? "ok" : "short"; };
    std::printf("Automatic answers on a socat pseudo-terminal pair at 115200, %d rules (one matches), %d alternating "
                "rounds of %d Modbus RTU requests each\n",
                Rules, Rounds, TripsPerRound);
    std::printf("Reaction: the request's last byte written at the master until the answer's first byte read there "
                "(includes the pair's way there and back); inside the program: the request's last block read until "
                "the answer was handed to the device\n\n");
    std::printf("| measure                          | plain loop (floor) | program          | goal      | measured  | "
                "result |\n");
    std::printf("|----------------------------------|--------------------|------------------|-----------|-----------|-"
                "-------|\n");
    std::printf(
        "| reaction median, at the master   | %8.0f us        | %8.0f us      | <= 1 ms   | %6.3f ms | %-6s |\n",
        plain.p50, program.p50, program.p50 / 1000, verdict(program.p50 <= 1000));
    std::printf(
        "| reaction p99, at the master      | %8.0f us        | %8.0f us      | <= 5 ms   | %6.3f ms | %-6s |\n",
        plain.p99, program.p99, program.p99 / 1000, verdict(program.p99 <= 5000));
    std::printf(
        "| inside the program median / p99  |                    | %5.0f / %5.0f us |           |           |     "
        "   |\n",
        inside.p50, inside.p99);
    std::printf("| program / floor, median          |                    |                  |           | %9.2f |     "
                "   |\n",
                plain.p50 > 0 ? program.p50 / plain.p50 : 0);
    return wholeProgram(portlark) ? 0 : 1;
}
