// Filter expression and colouring rule benchmark over a real session record
// of Modbus RTU traffic (reads of 4 registers from units 1..247 and their
// responses, directions alternating, 5 ms apart, spooled to a temporary
// directory):
//   - the row filter with expressions across 1 million frames: over decoded
//     fields where the frames' verdict settles it, over decoded fields of
//     every frame (each decoded whole), and over frame facts only;
//   - the timeline window (offscreen unless QT_QPA_PLATFORM says otherwise)
//     framed as Modbus RTU, scrolled a page at a time from the first row,
//     each page painted with 20 colouring rules and without.
//
//   build/bench/filter/bench_filter [frames] [scrolled-pages]
//                                    (default 1000000 and 400)

#include "benchmeasure.h"
#include "colourrules.h"
#include "framedrows.h"
#include "decoderregistry.h"
#include "rowfilter.h"
#include "sessionrecord.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

#include <array>
#include <cstdio>

namespace {

constexpr qint64 Ms = 1000000;

void row(const QString &what, const QString &result, const QString &goal, bool met)
{
    std::printf("%-46s %-16s %-10s %s\n", qPrintable(what), qPrintable(result), qPrintable(goal),
                goal.isEmpty() ? ""
                : met          ? "ok"
                               : "short");
}

void feed(SessionRecord &rec, qint64 frames)
{
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("115200,N,8,1"), 0, false);
    for (qint64 k = 0; k < frames; ++k) {
        const qint64 t = t0 + (k + 1) * 5 * Ms;
        if (k % 2 == 0)
            rec.bytesSent(t, modbusFrameAt(k));
        else
            rec.bytesReceived(t, modbusFrameAt(k));
        if (k % 1024 == 1023)
            rec.flush();
    }
    rec.flush();
}

// CPU seconds to filter every row of `rows` by `expression`; the rows shown.
double filterCpu(const FramedRows &rows, const QString &expression, qint64 *shown)
{
    const FieldFilterParse p = FieldFilter::parse(expression, DecoderRegistry::instance().fields());
    if (!p.ok())
        std::fprintf(stderr, "%s: %s\n", qPrintable(expression), qPrintable(p.message()));
    RowCriteria criteria;
    // Auto decodes Modbus RTU under Modbus RTU framing.
    criteria.decodeAs = DecodeAs::Auto;
    criteria.expression = p.filter;
    RowFilter filter;
    const double cpu0 = threadCpuS();
    filter.reset(&rows, criteria);
    while (filter.update(1 << 16)) {
    }
    const double cpu = threadCpuS() - cpu0;
    *shown = filter.shownCount();
    return cpu;
}

// CPU seconds to paint `pages` pages of `window` from its first row, with
// no colouring rules ([0]) and with `rules` ([1]). Each page is painted both
// ways, the order turning, three times, and the least time of each way kept:
// a shared machine's drift then moves both alike. Changing the rules drops
// the rows' cached decodes, so each paint decodes its rows afresh.
std::array<double, 2> pageCpu(TimelineWindow &window, const QList<ColourRule> &rules, int pages)
{
    QScrollBar *bar = window.view()->verticalScrollBar();
    std::array<double, 2> total{0, 0};
    for (int p = 0; p < pages; ++p) {
        bar->setValue(std::min(bar->maximum(), p * bar->pageStep()));
        std::array<double, 2> best{1e9, 1e9};
        for (int rep = 0; rep < 6; ++rep) {
            const int way = (rep + rep / 2) % 2;
            window.setColourRules(way ? rules : QList<ColourRule>());
            const double cpu0 = threadCpuS();
            window.view()->viewport()->repaint();
            best[way] = std::min(best[way], threadCpuS() - cpu0);
        }
        total[0] += best[0];
        total[1] += best[1];
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 frames = argc > 1 ? std::max(2LL, QByteArray(argv[1]).toLongLong()) : 1000000;
    const int pages = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 400;
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    if (!rec.isValid()) {
        std::fprintf(stderr, "cannot make the spool: %s\n", qPrintable(rec.errorString()));
        return 1;
    }
    feed(rec, frames);

    std::printf("Filter expression benchmark: %lld Modbus RTU frames, %d pages scrolled, %s\n", frames, pages,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-46s %-16s %-10s %s\n", "measure", "result", "goal", "met");

    // (a) The row filter with an expression, as the window's box applies it.
    {
        FramingSettings modbus;
        modbus.kind = FramingSettings::ModbusRtu;
        FramedRows rows(dir.path());
        rows.reset(&rec, modbus, rec.mode());
        rows.update();
        qint64 shown = 0;
        const double goal = 2.0 * double(frames) / 1e6;
        // Every frame checks, so the verdict settles it: no frame decoded
        // whole.
        const double settled
            = filterCpu(rows, QStringLiteral("modbus.unit == 5 && modbus.function in {3, 16} && !check.ok"), &shown);
        row(QStringLiteral("filter, fields after !check.ok (CPU)"), QStringLiteral("%1 s").arg(settled, 0, 'f', 3),
            QStringLiteral("<= %1 s").arg(goal, 0, 'f', 1), settled <= goal && shown == 0);
        // Each frame's keyed fields decoded (the light decode filters ask
        // for, DecodeDetail::Fields).
        const double decoded = filterCpu(
            rows, QStringLiteral("modbus.unit == 5 || modbus.function == 16 || modbus.value > 1000"), &shown);
        row(QStringLiteral("filter, fields of every frame (CPU)"), QStringLiteral("%1 s").arg(decoded, 0, 'f', 3),
            QStringLiteral("<= %1 s").arg(goal, 0, 'f', 1), decoded <= goal);
        if (decoded > goal)
            row(QStringLiteral("  short by"), QStringLiteral("%1 s").arg(decoded - goal, 0, 'f', 3), QString(), true);
        row(QStringLiteral("  rows tested, shown"), QStringLiteral("%1/%2").arg(rows.rowCount()).arg(shown), QString(),
            true);
        // What a full decode (summary and field tree) of the same rows costs,
        // for comparison.
        const double cpu0 = threadCpuS();
        qint64 fields = 0;
        for (qint64 i = 0; i < rows.rowCount(); ++i)
            fields += rows.decode(i, DecodeAs::Auto, DecodeDetail::Full).fields.size();
        const double whole = threadCpuS() - cpu0;
        row(QStringLiteral("  of it, each row decoded whole alone"), QStringLiteral("%1 s").arg(whole, 0, 'f', 3),
            QString(), fields > 0);
        const double facts = filterCpu(rows, QStringLiteral("frame.len > 10 && dir == rx"), &shown);
        // The responses, 13 bytes each; nothing decoded.
        row(QStringLiteral("filter on frame facts only (CPU)"), QStringLiteral("%1 s").arg(facts, 0, 'f', 3),
            QStringLiteral("<= %1 s").arg(goal, 0, 'f', 1), facts <= goal && shown == frames / 2);
        row(QStringLiteral("  rows shown"), QString::number(shown), QString::number(frames / 2), shown == frames / 2);
    }

    // (b) Scrolling with 20 colouring rules and without.
    {
        QSettings settings(dir.filePath(QStringLiteral("portlark.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Timeline/Framing"), QStringLiteral("modbus-rtu"));
        settings.setValue(QStringLiteral("Timeline/DecodeAs"), QStringLiteral("auto"));
        TimelineWindow window;
        window.setSettings(&settings);
        window.resize(1100, 700);
        window.setSource(&rec);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "the window was not shown\n");
        window.finishWork();
        QList<ColourRule> rules;
        for (int k = 0; k < 20; ++k) {
            // Mostly rules that do not hold, so each row tries them all.
            const QString e = k % 5 == 4 ? QStringLiteral("modbus.unit == %1 && dir == rx").arg(240 + k / 5)
                                         : QStringLiteral("modbus.unit in {%1, %2} && modbus.value > 9 || "
                                                          "frame.len == %3")
                                               .arg(k + 300)
                                               .arg(k + 400)
                                               .arg(k + 100);
            rules.append({e, QColor::fromHsv(k * 18, 60, 255)});
        }
        const std::array<double, 2> cpu = pageCpu(window, rules, pages);
        const double plain = cpu[0];
        const double coloured = cpu[1];
        const double added = plain > 0 ? (coloured - plain) / plain : 0;
        row(QStringLiteral("paint pages, no colouring rules (CPU)"), QStringLiteral("%1 s").arg(plain, 0, 'f', 3),
            QString(), true);
        row(QStringLiteral("paint pages, 20 colouring rules (CPU)"), QStringLiteral("%1 s").arg(coloured, 0, 'f', 3),
            QString(), true);
        row(QStringLiteral("  20 rules add"), QStringLiteral("%1 %").arg(100 * added, 0, 'f', 1),
            QStringLiteral("<= 10 %"), added <= 0.10);
        row(QStringLiteral("  rows in the table"), QString::number(window.model()->rowCount()), QString(), true);
    }
    return 0;
}
