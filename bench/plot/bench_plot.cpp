// Plot benchmark: drawing and reading series.
//
// Drawing: 8 series of 1000 points a second for 10 minutes (4.8 million
// points) drawn into a 1200x400 image again and again while the span in
// view pans across them (a minute wide, then all ten minutes), against the
// budget of 30 frames a second at 25 % of one core (8.3 ms of CPU a frame).
// Beside it, as the reference of the same run, drawing every point as a line
// (what a plot without the min/max pyramid does).
//
// Reading: a session record of 1 M Modbus RTU frames (requests and
// responses of 10 registers) read as a series of one register of one unit:
// framing, decoding and extraction, frames per second.
//
//   build/bench/plot/bench_plot [frames]     (Modbus frames, default 1000000)

#include "benchmeasure.h"
#include "checks.h"
#include "plotfeed.h"
#include "plotpainter.h"
#include "sessionrecord.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

void row(const char *what, const QString &result, const QString &goal, bool met)
{
    // Every row prints "ok" or "short", including rows that carry no goal.
    std::printf("%-44s %-18s %-14s %s\n", what, qPrintable(result), qPrintable(goal), met ? "ok" : "short");
}

// Modbus RTU carries its CRC low byte first, the opposite of the STX frames.
QByteArray rtu(QByteArray pdu)
{
    const quint16 crc = crc16Modbus(pdu);
    pdu.append(char(crc & 0xFF));
    pdu.append(char(crc >> 8));
    return pdu;
}

// Both values are averages per frame, in milliseconds.
struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Draws `frames` frames, the span moving a step each frame.
Timing drawFrames(QImage &image, PlotScene scene, int frames, double step)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuS();
    // A fresh QPainter is made each frame. Because the scene is taken by value, the stepping of x0
    // and x1 never reaches the caller's scene.
    for (int f = 0; f < frames; ++f) {
        QPainter p(&image);
        PlotPainter::draw(p, image.rect(), scene);
        scene.x0 += step;
        scene.x1 += step;
    }
    // Wall nanoseconds become ms and thread CPU seconds become ms, each divided by the frame
    // count.
    return {double(wall.nsecsElapsed()) / 1e6 / frames, (threadCpuS() - cpu0) * 1e3 / frames};
}

// Every point as a line, the span fixed.
Timing drawEveryPoint(QImage &image, const PlotScene &scene, int frames)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuS();
    // The plot rectangle is computed once, since the image size does not change.
    const QRect plot = scene.plotRect(image.rect());
    for (int f = 0; f < frames; ++f) {
        QPainter p(&image);
        p.fillRect(image.rect(), Qt::white);
        for (int s = 0; s < scene.series.size(); ++s) {
            const SeriesPoints &points = *scene.series[s];
            QPolygonF line;
            line.reserve(points.size());
            // No reduction is done here: all 600000 points of each series are mapped and drawn,
            // even though the span covers only one minute.
            for (qint64 i = 0; i < points.size(); ++i)
                line << QPointF(scene.xToPixel(plot, double(points.at(i).x)), scene.yToPixel(plot, s, points.at(i).y));
            p.setPen(PlotPainter::colour(s));
            p.drawPolyline(line);
        }
    }
    return {double(wall.nsecsElapsed()) / 1e6 / frames, (threadCpuS() - cpu0) * 1e3 / frames};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // At least 2 frames, so that there is at least one request/response pair.
    const qint64 modbusFrames = argc > 1 ? std::max(2LL, QByteArray(argv[1]).toLongLong()) : 1000000;

    // --- Drawing.
    constexpr int Series = 8;
    constexpr qint64 PerSeries = 600000; // 1 kHz for 10 minutes
    std::vector<std::unique_ptr<SeriesPoints>> series;
    PlotScene scene;
    for (int s = 0; s < Series; ++s) {
        series.push_back(std::make_unique<SeriesPoints>());
        quint32 noise = 12345 + s;
        // A linear congruential step makes the noise. Its top byte divided by 16 adds 0 to about
        // 15.9, on top of a slow sine and an offset of 40*s that keeps the series apart.
        for (qint64 i = 0; i < PerSeries; ++i) {
            noise = noise * 1664525 + 1013904223;
            const double y = 100 * std::sin(double(i) / (2000.0 + 300 * s)) + double(noise >> 24) / 16.0 + 40 * s;
            // X is i * 1000000, so points are 1e6 apart and 600000 of them reach 600e9, the ten
            // minutes the scene spans.
            series.back()->append(i * 1000000, y, i);
        }
        scene.series << series.back().get();
        scene.labels << QStringLiteral("series %1").arg(s + 1);
        // The y range is fitted over the whole ten minutes, so panning does not rescale it.
        scene.yRanges << PlotPainter::fitRange(*series.back(), 0, 600e9);
    }
    QImage image(1200, 400, QImage::Format_RGB32);
    const double minute = 60e9;
    scene.x0 = 0;
    scene.x1 = minute;
    scene.cursorX = 30e9;
    // These five frames are not timed, so first-use costs stay out of the measured frames.
    drawFrames(image, scene, 5, 0); // fonts and glyphs in place first
    const int frames = 300;
    // The step is (600e9 - 60e9) / 300 = 1.8e9, so the minute-wide window slides from 0 toward
    // 540e9 over the 300 frames.
    const Timing panned = drawFrames(image, scene, frames, (600e9 - minute) / frames);
    // x0 is still 0 here because drawFrames stepped only its own copy, so this span is the full 0
    // to 600e9.
    scene.x1 = 600e9;
    const Timing whole = drawFrames(image, scene, 60, 0);
    scene.x1 = minute;
    // Only 3 frames are drawn, since every point is drawn each frame.
    const Timing brute = drawEveryPoint(image, scene, 3);

    // 1000 / 30 * 0.25 = 8.33 ms of CPU a frame.
    const double budgetMs = 1000.0 / 30 * 0.25;
    std::printf("Plot benchmark: %d series x %lld points (%.1f M), image %dx%d, %s\n", Series, PerSeries,
                Series * PerSeries / 1e6, image.width(), image.height(), qPrintable(QGuiApplication::platformName()));
    std::printf("%-44s %-18s %-14s %s\n", "measure", "result", "goal", "met");
    row("redraw while panning a minute's span", QStringLiteral("%1 frames/s").arg(1000 / panned.wallMs, 0, 'f', 0),
        QStringLiteral(">= 30 frames/s"), 1000 / panned.wallMs >= 30);
    row("  its CPU a frame", QStringLiteral("%1 ms").arg(panned.cpuMs, 0, 'f', 2),
        QStringLiteral("<= %1 ms").arg(budgetMs, 0, 'f', 1), panned.cpuMs <= budgetMs);
    // cpuMs * 30 ms of CPU a second, divided by 1000 ms and times 100 %, equals cpuMs * 3. For
    // example, 8.33 ms gives 25 %.
    row("  share of a core at 30 frames/s", QStringLiteral("%1 %").arg(panned.cpuMs * 30 / 10, 0, 'f', 1),
        QStringLiteral("<= 25 %"), panned.cpuMs * 30 / 10 <= 25);
    row("redraw of all ten minutes", QStringLiteral("%1 frames/s").arg(1000 / whole.wallMs, 0, 'f', 0),
        QStringLiteral(">= 30 frames/s"), 1000 / whole.wallMs >= 30);
    row("  its CPU a frame", QStringLiteral("%1 ms").arg(whole.cpuMs, 0, 'f', 2),
        QStringLiteral("<= %1 ms").arg(budgetMs, 0, 'f', 1), whole.cpuMs <= budgetMs);
    row("reference: every point drawn, CPU a frame", QStringLiteral("%1 ms").arg(brute.cpuMs, 0, 'f', 1), QString(),
        true);
    row("  pyramid's frame against it", QStringLiteral("%1x faster").arg(brute.cpuMs / panned.cpuMs, 0, 'f', 0),
        QString(), true);

    // --- Reading Modbus frames.
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    if (!rec.isValid()) {
        std::fprintf(stderr, "cannot make the spool: %s\n", qPrintable(rec.errorString()));
        return 1;
    }
    const qint64 t0 = rec.startMonotonic();
    const QString mode = QStringLiteral("115200,N,8,1");
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    // This is one fixed request to unit 1, function 3, for 10 registers, and it is reused for
    // every pair.
    const QByteArray request = rtu(QByteArray::fromHex("0103006400"
                                                       "0A"));
    // One request and one response make a pair, so an odd frame count loses its last frame.
    for (qint64 k = 0; k < modbusFrames / 2; ++k) {
        // The byte count 0x14 (20) matches the 10 two-byte registers appended below.
        QByteArray pdu = QByteArray::fromHex("010314");
        for (int r = 0; r < 10; ++r) {
            // Register r of pair k holds (k*31 + r*7) & 0xFFFF. For example, k=2 and r=3 give 83.
            const int v = int((k * 31 + r * 7) & 0xFFFF);
            pdu.append(char(v >> 8));
            pdu.append(char(v & 0xFF));
        }
        // Each request is stamped 1e6 after its pair's base and each response 5e6 after it, with
        // pairs 10e6 apart.
        rec.bytesSent(t0 + (10 * k + 1) * 1000000, request);
        rec.bytesReceived(t0 + (10 * k + 5) * 1000000, rtu(pdu));
        // Flushing every 4096 pairs bounds what sits unwritten between flushes.
        if (k % 4096 == 0)
            rec.flush();
    }
    rec.flush();
    FramingSettings framing;
    framing.kind = FramingSettings::ModbusRtu;
    PlotFeed feed;
    feed.setSource(&rec, framing, DecodeAs::Auto, mode);
    SeriesChoice choice;
    choice.key = QStringLiteral("modbus.register");
    choice.fieldName = QStringLiteral("Register 103");
    choice.conditions = {{QStringLiteral("modbus.unit"), 1}};
    // The raw register is read as signed 16-bit and then multiplied by 0.1.
    choice.signedBits = 16;
    choice.scale = 0.1;
    feed.setSeries({choice});
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuS();
    // finish() does the framing, decoding and extraction that the timers below measure.
    feed.finish();
    const double readS = double(wall.nsecsElapsed()) / 1e9;
    const double readCpuS = threadCpuS() - cpu0;
    const qint64 points = feed.points(0).size();
    std::printf("\n%-44s %-18s %-14s %s\n", "Modbus frames read as a series", "result", "goal", "met");
    // rowsRead() counts one row more than the frames written, so 1 is subtracted before comparing.
    row("frames framed, decoded and read", QString::number(feed.rowsRead() - 1), QString::number(modbusFrames),
        feed.rowsRead() - 1 == modbusFrames);
    row("  points (one a response)", QString::number(points), QString::number(modbusFrames / 2),
        points == modbusFrames / 2);
    row("  time (wall)", QStringLiteral("%1 s").arg(readS, 0, 'f', 2), QString(), true);
    row("  frames a second (CPU of this thread)",
        QStringLiteral("%1 k/s").arg(modbusFrames / readCpuS / 1e3, 0, 'f', 0), QString(), true);
    // The exit status is 0 whatever the rows report.
    return 0;
}
