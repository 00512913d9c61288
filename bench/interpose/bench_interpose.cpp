// What interposing costs: the latency it adds to each byte (against the same
// socat pair opened directly) and its throughput (against a plain socat relay
// in front of the same pair), both directions.
#include "interposer.h"
#include "ptyinterposer.h"
#include "portlink.h"
#include "socatpair.h"
#include "testbytes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Samples = 2000;
constexpr qsizetype FloodBytes = 8 << 20;
constexpr int Rounds = 9;

using Clock = std::chrono::steady_clock;

int openRaw(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Microseconds from writing one byte on `from` until it is read on `to`.
double oneByte(int from, int to, char value)
{
    const auto start = Clock::now();
    while (::write(from, &value, 1) != 1)
        ;
    char c;
    for (;;) {
        pollfd p{to, POLLIN, 0};
        ::poll(&p, 1, 1000);
        if (::read(to, &c, 1) == 1)
            break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Spread
{
    double p50 = 0;
    double p99 = 0;
};

// Adds `count` one-byte trips from `from` to `to` to `us`.
void sample(int from, int to, int count, std::vector<double> &us)
{
    for (int i = 0; i < count; ++i)
        us.push_back(oneByte(from, to, char(i)));
}

Spread spread(std::vector<double> us)
{
    if (us.empty())
        return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// MB/s of `bytes` written on `from` as fast as it takes them and read on
// `to`; 0 when they did not all arrive intact.
double throughput(int from, int to, const QByteArray &bytes)
{
    QByteArray got;
    got.reserve(bytes.size());
    qsizetype written = 0;
    const auto start = Clock::now();
    auto last = start;
    std::vector<char> buffer(1 << 16);
    while (got.size() < bytes.size()) {
        pollfd p[2] = {{to, POLLIN, 0}, {from, short(written < bytes.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 5000) <= 0)
            return 0;
        if (written < bytes.size() && (p[1].revents & POLLOUT)) {
            const ssize_t n = ::write(from, bytes.constData() + written,
                                      size_t(std::min<qsizetype>(bytes.size() - written, 1 << 16)));
            if (n > 0)
                written += n;
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(to, buffer.data(), buffer.size());
            if (n > 0) {
                got.append(buffer.data(), n);
                last = Clock::now();
            }
        }
    }
    if (got != bytes)
        return 0;
    return double(bytes.size()) / std::chrono::duration<double>(last - start).count() / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Each round's interposed figure over the same round's relay figure.
std::vector<double> roundRatios(const std::vector<double> &interposed, const std::vector<double> &relay)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(interposed.size(), relay.size()); ++i)
        ratios.push_back(relay[i] > 0 ? interposed[i] / relay[i] : 0);
    return ratios;
}

// What one thread has used: CPU time in nanoseconds and the times it was
// put on a CPU (its wake-ups, mostly), the scheduler's own counts
// (/proc/PID/task/TID/schedstat), so that the relay and the interposing
// thread are counted alike.
struct ThreadUse
{
    qint64 cpuNs = 0;
    qint64 runs = 0;
};

ThreadUse threadUse(qint64 pid, qint64 tid)
{
    QFile f(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = f.readLine().trimmed().split(' ');
    return {fields.value(0).toLongLong(), fields.value(2).toLongLong()};
}

// Runs `work` on the application's thread and waits for it.
void onMain(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!SocatPair::available()) {
        std::printf("not run: socat is not installed\n");
        return 1;
    }
    SocatPair pair;
    if (!pair.start()) {
        std::printf("not run: %s\n", qPrintable(pair.errorString()));
        return 1;
    }
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("dev"));
    const QString relayLink = dir.filePath(QStringLiteral("relay"));

    PortLink port;
    Interposer interposer(port);
    // The interposer hears the port itself; while it is stopped the bytes
    // are only counted, to weigh the port's own receiving alone.
    std::atomic<qint64> counted = 0;
    QObject::connect(&port, &PortLink::received, &app, [&](const QByteArray &bytes) { counted += bytes.size(); });

    // One-byte trips, pooled over the rounds.
    std::vector<double> directOuts, directIns, viaOuts, viaIns;
    std::vector<double> relayOuts, relayIns, interOuts, interIns, portIns, portOuts;
    // CPU time and wake-ups per MiB carried: the socat relay's, the
    // interposing thread's.
    std::vector<double> relayCpuOuts, relayCpuIns, interCpuOuts, interCpuIns;
    std::vector<double> relayRunOuts, relayRunIns, interRunOuts, interRunIns;
    const qint64 self = ::getpid();
    const qint64 mainThread = ::gettid();
    // `run` as a flood on a thread (`pid`, `tid`): its result, and the
    // thread's use per MiB added to `cpu` and `runs`.
    auto costed = [&](qint64 pid, qint64 tid, std::vector<double> &cpu, std::vector<double> &runs,
                      const std::function<double()> &run) {
        const ThreadUse before = threadUse(pid, tid);
        const double result = run();
        const ThreadUse after = threadUse(pid, tid);
        const double mib = double(FloodBytes >> 20);
        cpu.push_back(double(after.cpuNs - before.cpuNs) / 1e6 / mib);
        runs.push_back(double(after.runs - before.runs) / mib);
        return result;
    };
    QString failure;
    const QByteArray flood = randomBytes(FloodBytes, 11);

    std::thread measure([&] {
        const int device = openRaw(pair.pathB());
        // A plain relay: socat between a pseudo-terminal of its own and the pair.
        auto relayRound = [&] {
            QProcess *socat = nullptr;
            onMain([&] {
                socat = new QProcess;
                socat->start(QStringLiteral("socat"),
                             {QStringLiteral("-b65536"), QStringLiteral("pty,raw,echo=0,link=%1").arg(relayLink),
                              QStringLiteral("open:%1,raw,echo=0").arg(pair.pathA())});
                socat->waitForStarted();
            });
            for (int i = 0; i < 100 && !QFileInfo::exists(relayLink); ++i)
                QThread::msleep(20);
            const int relay = openRaw(relayLink);
            if (relay >= 0) {
                const qint64 pid = socat->processId();
                relayOuts.push_back(
                    costed(pid, pid, relayCpuOuts, relayRunOuts, [&] { return throughput(relay, device, flood); }));
                relayIns.push_back(
                    costed(pid, pid, relayCpuIns, relayRunIns, [&] { return throughput(device, relay, flood); }));
                ::close(relay);
            } else {
                failure = QStringLiteral("the socat relay did not start");
            }
            onMain([&] {
                socat->terminate();
                socat->waitForFinished();
                delete socat;
            });
            for (int i = 0; i < 100 && QFileInfo::exists(relayLink); ++i)
                QThread::msleep(20);
        };
        // Interposed: the port link on the pair, the program on the link.
        auto interposedRound = [&] {
            bool started = false;
            onMain([&] {
                PortSettings settings;
                settings.setMode(QStringLiteral("115200,N,8,1"));
                const PortError error = port.open(pair.pathA(), settings);
                if (!error.isNull())
                    failure = error.text();
                else
                    started = interposer.start(link, &failure);
            });
            if (!started)
                return;
            const int client = openRaw(link);
            // The client's own settings reach the port first.
            QThread::msleep(200);
            sample(client, device, Samples / Rounds, viaOuts);
            sample(device, client, Samples / Rounds, viaIns);
            interOuts.push_back(costed(self, mainThread, interCpuOuts, interRunOuts,
                                       [&] { return throughput(client, device, flood); }));
            interIns.push_back(
                costed(self, mainThread, interCpuIns, interRunIns, [&] { return throughput(device, client, flood); }));
            ::close(client);
            // The port receiving alone, nothing passed on.
            onMain([&] { interposer.stop(); });
            counted = 0;
            const auto start = Clock::now();
            for (qsizetype at = 0; at < flood.size();) {
                pollfd p{device, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                const ssize_t n
                    = ::write(device, flood.constData() + at, size_t(std::min<qsizetype>(flood.size() - at, 1 << 16)));
                if (n > 0)
                    at += n;
            }
            while (counted < flood.size() && Clock::now() - start < std::chrono::seconds(30))
                QThread::usleep(200);
            portIns.push_back(double(flood.size()) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6);
            // The port sending alone: the bytes handed to it at once.
            {
                const auto sendStart = Clock::now();
                onMain([&] { port.port().write(flood); });
                QByteArray got;
                std::vector<char> buffer(1 << 16);
                while (got.size() < flood.size() && Clock::now() - sendStart < std::chrono::seconds(30)) {
                    pollfd p{device, POLLIN, 0};
                    ::poll(&p, 1, 1000);
                    const ssize_t n = ::read(device, buffer.data(), buffer.size());
                    if (n > 0)
                        got.append(buffer.data(), n);
                }
                const double seconds = std::chrono::duration<double>(Clock::now() - sendStart).count();
                portOuts.push_back(got == flood ? double(flood.size()) / seconds / 1e6 : 0);
            }
            onMain([&] { port.close(); });
        };
        // The direct path, the relay and the interposed path take turns, so
        // that what the machine does meanwhile falls on all of them alike.
        for (int round = 0; round < Rounds && failure.isEmpty(); ++round) {
            // Straight onto the pair: the path without interposing.
            {
                const int a = openRaw(pair.pathA());
                sample(a, device, Samples / Rounds, directOuts);
                sample(device, a, Samples / Rounds, directIns);
                ::close(a);
            }
            // Which of the two goes first changes every round.
            if (round % 2 == 0) {
                relayRound();
                if (failure.isEmpty())
                    interposedRound();
            } else {
                interposedRound();
                if (failure.isEmpty())
                    relayRound();
            }
        }
        ::close(device);
        onMain([&] { app.quit(); });
    });
    app.exec();
    measure.join();
    if (!failure.isEmpty()) {
        std::printf("not run: %s\n", qPrintable(failure));
        return 1;
    }
    // The goal's figure is the median of the rounds' own ratios: each round
    // sets the interposer against the relay run just before or after it on
    // the same pair, so that what the shared machine does meanwhile weighs
    // on both alike. Each path's best round is shown beside it.
    const Spread directOut = spread(directOuts), directIn = spread(directIns);
    const Spread viaOut = spread(viaOuts), viaIn = spread(viaIns);
    const double portIn = median(portIns), portOut = median(portOuts);
    const std::vector<double> roundsOut = roundRatios(interOuts, relayOuts);
    const std::vector<double> roundsIn = roundRatios(interIns, relayIns);

    const double addedOut = viaOut.p99 - directOut.p99;
    const double addedIn = viaIn.p99 - directIn.p99;
    const double ratioOut = median(roundsOut);
    const double ratioIn = median(roundsIn);
    auto verdict = [](bool ok) { return ok ? "ok" : "short"; };
    std::printf("Interposing on a socat pseudo-terminal pair, %d alternating rounds: %zu one-byte trips each way in "
                "all, %lld MiB each way in each round (throughput: the median round)\n\n",
                Rounds, directOuts.size(), static_cast<long long>(FloodBytes >> 20));
    // One row of the table; the columns are padded by characters, not bytes.
    auto row = [](const QString &measure, const QString &reference, const QString &interposed, const QString &goal,
                  const QString &measured, const QString &result) {
        const QString line
            = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                  .arg(measure.leftJustified(32), reference.leftJustified(18), interposed.leftJustified(18),
                       goal.leftJustified(15), measured.leftJustified(20), result.leftJustified(6));
        std::printf("%s\n", line.toUtf8().constData());
    };
    auto number = [](double value, int decimals) { return QString::number(value, 'f', decimals); };
    auto twoFigures = [&](double a, double b, const char *unit) {
        return QStringLiteral("%1 / %2 %3").arg(number(a, 0), number(b, 0), QLatin1String(unit));
    };
    auto rate = [&](double mbs) { return QStringLiteral("%1 MB/s").arg(number(mbs, 1)); };
    auto spreadOf = [&](const std::vector<double> &ratios) {
        return QStringLiteral("%1 to %2")
            .arg(number(ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()), 2),
                 number(best(ratios), 2));
    };
    auto bestRatio = [&](const std::vector<double> &interposed, const std::vector<double> &relay) {
        return best(relay) > 0 ? best(interposed) / best(relay) : 0;
    };
    const QString ofSocat = QStringLiteral("\u2265 0.9 of socat");
    row(QStringLiteral("measure"), QStringLiteral("direct / relay"), QStringLiteral("interposed"),
        QStringLiteral("goal"), QStringLiteral("measured"), QStringLiteral("result"));
    row(QString(32, u'-'), QString(18, u'-'), QString(18, u'-'), QString(15, u'-'), QString(20, u'-'),
        QString(6, u'-'));
    row(QStringLiteral("latency program->device p50/p99"), twoFigures(directOut.p50, directOut.p99, "us"),
        twoFigures(viaOut.p50, viaOut.p99, "us"), QString(), QString(), QString());
    row(QStringLiteral("latency device->program p50/p99"), twoFigures(directIn.p50, directIn.p99, "us"),
        twoFigures(viaIn.p50, viaIn.p99, "us"), QString(), QString(), QString());
    row(QStringLiteral("added latency p99, to device"), QString(), QString(), QStringLiteral("\u2264 1 ms"),
        QStringLiteral("%1 ms").arg(number(addedOut / 1000, 3)), QLatin1String(verdict(addedOut <= 1000)));
    row(QStringLiteral("added latency p99, to program"), QString(), QString(), QStringLiteral("\u2264 1 ms"),
        QStringLiteral("%1 ms").arg(number(addedIn / 1000, 3)), QLatin1String(verdict(addedIn <= 1000)));
    row(QStringLiteral("throughput to device"), rate(median(relayOuts)), rate(median(interOuts)), ofSocat,
        number(ratioOut, 2), QLatin1String(verdict(ratioOut >= 0.9)));
    row(QStringLiteral("throughput to program"), rate(median(relayIns)), rate(median(interIns)), ofSocat,
        number(ratioIn, 2), QLatin1String(verdict(ratioIn >= 0.9)));
    row(QStringLiteral("  rounds' ratios, to device"), QString(), QString(), QString(), spreadOf(roundsOut), QString());
    row(QStringLiteral("  rounds' ratios, to program"), QString(), QString(), QString(), spreadOf(roundsIn), QString());
    row(QStringLiteral("  best rounds, to device"), rate(best(relayOuts)), rate(best(interOuts)), QString(),
        number(bestRatio(interOuts, relayOuts), 2), QString());
    row(QStringLiteral("  best rounds, to program"), rate(best(relayIns)), rate(best(interIns)), QString(),
        number(bestRatio(interIns, relayIns), 2), QString());
    auto use = [&](const std::vector<double> &a, const std::vector<double> &b, int decimals, const char *unit) {
        return QStringLiteral("%1 / %2%3")
            .arg(number(median(a), decimals), number(median(b), decimals), QLatin1String(unit));
    };
    row(QStringLiteral("CPU per MiB, to device / program"), use(relayCpuOuts, relayCpuIns, 2, " ms"),
        use(interCpuOuts, interCpuIns, 2, " ms"), QString(), QString(), QString());
    row(QStringLiteral("wake-ups per MiB, same"), use(relayRunOuts, relayRunIns, 0, ""),
        use(interRunOuts, interRunIns, 0, ""), QString(), QString(), QString());
    row(QStringLiteral("port alone: sends, receives"), QString(),
        QStringLiteral("%1 / %2 MB/s").arg(number(portOut, 1), number(portIn, 1)), QString(), QString(), QString());
    return 0;
}
