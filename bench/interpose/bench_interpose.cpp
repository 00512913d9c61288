// What interposing costs: the latency it adds to each byte (against the same
// socat pair opened directly) and its throughput (against a plain socat relay
// in front of the same pair), both directions.
#include "comportmap.h"
#include "interposer.h"
#include "ptyinterposer.h"
#include "realserialportcontrol.h"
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
#include <unistd.h>
#include <vector>

namespace {

constexpr int TestCom = 9;
constexpr int Samples = 2000;
constexpr qsizetype FloodBytes = 8 << 20;
constexpr int Rounds = 5;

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

    ComPortMap map;
    map.setEntries({{TestCom, pair.pathA()}});
    RealSerialPortControl control(&map);
    Interposer interposer(control);
    // What the window does with what the port receives; with `countOnly`
    // the bytes are only counted, to weigh the port's own receiving alone.
    std::atomic<bool> countOnly = false;
    std::atomic<qint64> counted = 0;
    QObject::connect(&control, &SerialPortControl::SerialEvent, &app, [&] {
        if (control.EventCode() != SerialPortControl::EventReceive)
            return;
        while (control.InputCount() > 0) {
            const QByteArray bytes = control.ReadInput();
            if (countOnly)
                counted += bytes.size();
            else
                interposer.takeReceived(bytes);
        }
    });

    // One-byte trips, pooled over the rounds.
    std::vector<double> directOuts, directIns, viaOuts, viaIns;
    std::vector<double> relayOuts, relayIns, interOuts, interIns, portIns, portOuts;
    QString failure;
    const QByteArray flood = randomBytes(FloodBytes, 11);

    std::thread measure([&] {
        const int device = openRaw(pair.pathB());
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
            // A plain relay: socat between a pseudo-terminal of its own and the pair.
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
                relayOuts.push_back(throughput(relay, device, flood));
                relayIns.push_back(throughput(device, relay, flood));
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

            // Interposed: the real control on the pair, the program on the link.
            bool started = false;
            onMain([&] {
                control.PortNumber(TestCom);
                control.ModeSettings(QStringLiteral("115200,N,8,1"));
                control.IsOpen(true);
                started = interposer.start(link, &failure);
            });
            if (!started)
                break;
            const int client = openRaw(link);
            // The client's own settings reach the port first.
            QThread::msleep(200);
            sample(client, device, Samples / Rounds, viaOuts);
            sample(device, client, Samples / Rounds, viaIns);
            interOuts.push_back(throughput(client, device, flood));
            interIns.push_back(throughput(device, client, flood));
            ::close(client);
            // The port receiving alone, nothing passed on.
            countOnly = true;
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
            countOnly = false;
            // The port sending alone: the bytes handed to it at once.
            {
                const auto sendStart = Clock::now();
                onMain([&] { control.WriteOutput(flood); });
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
            onMain([&] {
                interposer.stop();
                control.IsOpen(false);
            });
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
    const double relayOut = median(relayOuts), relayIn = median(relayIns);
    const Spread directOut = spread(directOuts), directIn = spread(directIns);
    const Spread viaOut = spread(viaOuts), viaIn = spread(viaIns);
    const double interOut = median(interOuts), interIn = median(interIns);
    const double portIn = median(portIns), portOut = median(portOuts);

    const double addedOut = viaOut.p99 - directOut.p99;
    const double addedIn = viaIn.p99 - directIn.p99;
    const double ratioOut = relayOut > 0 ? interOut / relayOut : 0;
    const double ratioIn = relayIn > 0 ? interIn / relayIn : 0;
    auto verdict = [](bool ok) { return ok ? "ok" : "short"; };
    std::printf("Interposing on a socat pseudo-terminal pair, %d alternating rounds: %d one-byte trips each way in "
                "all, %lld MiB each way in each (the median round)\n\n",
                Rounds, Samples, static_cast<long long>(FloodBytes >> 20));
    std::printf(
        "| measure                        | direct / relay   | interposed       | goal      | measured  | result |\n");
    std::printf(
        "|--------------------------------|------------------|------------------|-----------|-----------|--------|\n");
    std::printf(
        "| latency program->device p50/p99| %6.0f / %6.0f us| %6.0f / %6.0f us|           |           |        |\n",
        directOut.p50, directOut.p99, viaOut.p50, viaOut.p99);
    std::printf(
        "| latency device->program p50/p99| %6.0f / %6.0f us| %6.0f / %6.0f us|           |           |        |\n",
        directIn.p50, directIn.p99, viaIn.p50, viaIn.p99);
    std::printf(
        "| added latency p99, to device   |                  |                  | <= 1 ms   | %6.3f ms | %-6s |\n",
        addedOut / 1000, verdict(addedOut <= 1000));
    std::printf(
        "| added latency p99, to program  |                  |                  | <= 1 ms   | %6.3f ms | %-6s |\n",
        addedIn / 1000, verdict(addedIn <= 1000));
    std::printf("| throughput to device           | %9.1f MB/s   | %9.1f MB/s   | >= 0.90   | %9.2f | %-6s |\n",
                relayOut, interOut, ratioOut, verdict(ratioOut >= 0.9));
    std::printf("| throughput to program          | %9.1f MB/s   | %9.1f MB/s   | >= 0.90   | %9.2f | %-6s |\n",
                relayIn, interIn, ratioIn, verdict(ratioIn >= 0.9));
    std::printf(
        "| port alone: sends, receives    |                  | %5.1f /%5.1f MB/s|           |           |        |\n",
        portOut, portIn);
    return 0;
}
