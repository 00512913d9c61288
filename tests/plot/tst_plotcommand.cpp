/*
 * Runs the built program on captures that a Python script writes into a temporary folder, and
 * checks the program's CSV, error lines, exit status and PNG against the frame list that the same
 * script prints as JSON. initTestCase must run first: it fills m_modbus and m_text with the
 * capture paths, and m_modbusFrames and m_textFrames with the frames, which the tests that run the
 * program read. The expected lines are rebuilt in the test from those frames, through Register::in
 * for Modbus and through named fields for text; compareCsv then checks them cell by cell.
 * seriesSpec checks the series short form without starting the program.
 */
#include "plotpainter.h"
#include "programrun.h"
#include "serieschoice.h"

#include <QDebug>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>

// The real program's --plot on captures a Python script of the test's own
// writes, against what the script says each frame carries: Modbus
// registers read as int16 and scaled, picked by unit, function and address
// or by a filter, text lines' named values and columns, a picture, and the
// short form of a series with its errors.
class tst_PlotCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void seriesSpec_data();
    void seriesSpec();
    void modbusCsv_data();
    void modbusCsv();
    void textCsv();
    void refused_data();
    void refused();
    void picture();

private:
    // Holds both captures and any output that is written; it is removed together with the test
    // object.
    QTemporaryDir m_dir;
    QString m_modbus;
    QJsonArray m_modbusFrames;
    QString m_text;
    QJsonArray m_textFrames;
};

namespace {

ProgramRun portlark(const QStringList &arguments)
{
    // Starts the binary whose path the build supplies, with no display, and returns its exit code
    // and captured output.
    return runWithoutDisplay(QStringLiteral(PORTLARK_BINARY), arguments);
}

// A CSV line's cells, quoted ones unquoted.
QStringList csvCells(const QString &line)
{
    // Starts with one empty cell so the first character has a cell to go into; an empty line gives
    // one empty cell.
    QStringList cells{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Inside quotes, a doubled quote is one literal quote: "a""b" gives a"b, and the second
        // quote is skipped.
        if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
            cells.last() += c;
            ++i;
        } else if (c == u'"') {
            // Any other quote toggles quoting and is dropped, so a comma between quotes stays
            // inside the cell.
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            cells << QString();
        } else {
            cells.last() += c;
        }
    }
    return cells;
}

// One line the CSV should hold: a frame's time, its number and a value (or
// none) per series.
struct Line
{
    // Frame time in nanoseconds, compared with the CSV's seconds multiplied by 1e9.
    qint64 t = 0;
    int frame = 0;
    // One entry per series, in column order; nullopt where the frame gives that series no value,
    // which must show as an empty cell.
    QList<std::optional<double>> values;
};

// Compares a --plot CSV with the lines expected, values to 12 digits.
void compareCsv(const QByteArray &csv, int series, const QList<Line> &expected)
{
    // Empty lines, such as the one after the final newline, are skipped, so the first line is the
    // header and the rest are data.
    const QStringList lines = QString::fromUtf8(csv).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QStringList header = csvCells(lines.first());
    // The header is time_s, then frame, then one column per series.
    QCOMPARE(header.size(), series + 2);
    QCOMPARE(header.mid(0, 2), QStringList({QStringLiteral("time_s"), QStringLiteral("frame")}));
    QCOMPARE(lines.size() - 1, expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QStringList cells = csvCells(lines[i + 1]);
        const Line &e = expected[i];
        QCOMPARE(cells.size(), series + 2);
        QCOMPARE(cells[1].toInt(), e.frame);
        // The time must match to within 1 ns after scaling: a cell reading 2.5 is compared as
        // 2500000000.
        QVERIFY2(std::abs(cells[0].toDouble() * 1e9 - double(e.t)) < 1, qPrintable(lines[i + 1]));
        for (int s = 0; s < series; ++s) {
            if (!e.values[s]) {
                QVERIFY2(cells[s + 2].isEmpty(), qPrintable(lines[i + 1]));
                continue;
            }
            bool ok = false;
            const double v = cells[s + 2].toDouble(&ok);
            // The tolerance is relative for values larger than 1 in size and absolute below that:
            // 3000 may be off by 3e-9, and 0.5 by 1e-12.
            QVERIFY2(ok && std::abs(v - *e.values[s]) <= 1e-12 * std::max(1.0, std::abs(*e.values[s])),
                     qPrintable(
                         QStringLiteral("frame %1: %2, expected %3").arg(e.frame).arg(cells[s + 2]).arg(*e.values[s])));
        }
    }
}

QJsonArray writeCapture(const QString &kind, const QString &path, int seed)
{
    QProcess python;
    // The script writes the capture to path and prints its frames as a JSON array on standard
    // output; the seed fixes the content.
    python.start(QStringLiteral("python3"), {QStringLiteral(PLOT_CAPTURE_SCRIPT), kind, path, QString::number(seed)});
    // A run that exceeds 60 s or exits nonzero gives an empty array, and initTestCase's size check
    // then fails.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// A Modbus register as a series reads it: the low 16 bits as int16 when
// `signed16`, then scaled and offset.
struct Register
{
    // -1 for unit or function matches any value in the frame; address has no such wildcard.
    int unit = -1; // -1: any
    int function = -1;
    int address = 0;
    bool signed16 = false;
    double scale = 1;
    double offset = 0;
    // As the example JavaScript decoder reads a response: as if every read
    // started at 100, its device's usual poll.
    bool polled = false;

    // Gives the register's value in one frame, or nullopt when the unit or function differs or the
    // address lies outside the frame's block of values.
    std::optional<double> in(const QJsonObject &frame) const
    {
        const QJsonArray values = frame[QLatin1String("values")].toArray();
        // values[0] is the register at first, so a block from 98 with 4 values covers addresses 98
        // to 101.
        const int first = polled ? 100 : frame[QLatin1String("address")].toInt();
        if ((unit >= 0 && frame[QLatin1String("unit")].toInt() != unit)
            || (function >= 0 && frame[QLatin1String("function")].toInt() != function) || address < first
            || address >= first + values.size())
            return std::nullopt;
        const int word = values[address - first].toInt();
        // Read signed, the word 65526 becomes 65526 - 65536 = -10; with a scale of 0.1 that gives
        // -1.0.
        return (signed16 && word >= 0x8000 ? word - 0x10000 : word) * scale + offset;
    }
};

} // namespace

void tst_PlotCommand::initTestCase()
{
    // The folder must exist before any path inside it is given to the script.
    QVERIFY(m_dir.isValid());
    m_modbus = m_dir.filePath(QStringLiteral("modbus.pcapng"));
    m_modbusFrames = writeCapture(QStringLiteral("modbus"), m_modbus, 20261214);
    // More than 100 frames shows that the script ran and printed its list; the empty array from a
    // failed run stops the test here.
    QVERIFY(m_modbusFrames.size() > 100);
    m_text = m_dir.filePath(QStringLiteral("text.pcapng"));
    m_textFrames = writeCapture(QStringLiteral("text"), m_text, 1214);
    QVERIFY(m_textFrames.size() > 100);
}

// What each short form reads as, and that what any series the Series
// dialog makes writes as reads back as the same series.
void tst_PlotCommand::seriesSpec_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<SeriesChoice>("expected");
    // Builds a field series from a key, a display name and conditions, with every other member
    // left at SeriesChoice's defaults.
    auto field = [](const QString &key, const QString &name, const QList<FieldCondition> &where) {
        SeriesChoice s;
        s.key = key;
        s.fieldName = name;
        s.conditions = where;
        return s;
    };
    const FieldCondition unit5{QStringLiteral("modbus.unit"), 5};
    const FieldCondition function3{QStringLiteral("modbus.function"), 3};
    SeriesChoice s = field(QStringLiteral("modbus.register"), QStringLiteral("Register 100"), {unit5, function3});
    s.signedBits = 16;
    s.scale = 0.1;
    // The hex 0x3 reads as function 3, and a bare signed on a modbus series means 16 bits.
    QTest::newRow("modbus, int16, tenths") << "modbus: unit=5, function=0x3, register=100, signed, scale=0.1" << s;
    s = field(QStringLiteral("modbus.register"), QString(), {unit5});
    s.offset = -273.15;
    // With no register given, the name stays empty and only the unit condition is set.
    QTest::newRow("modbus, every register of a unit") << "modbus:unit=5,offset=-273.15" << s;
    QTest::newRow("nmea") << "nmea:speed_over_ground" << field(QStringLiteral("nmea.speed_over_ground"), QString(), {});
    s = field(QStringLiteral("acme.level"), QStringLiteral("Tank, left"), {{QStringLiteral("acme.tank"), 2}});
    s.signedBits = 32;
    // %2C in the name reads as a comma, so "Tank, left" is a single name and not the start of
    // another option.
    QTest::newRow("field of a decoder's own, a comma in its name")
        << "field:acme.level,name=Tank%2C left,where=acme.tank==2,signed=32" << s;
    s = field(QStringLiteral("modbus.register"), QStringLiteral("Value 3"), {function3, unit5});
    QTest::newRow("modbus field no short form says")
        << "field:modbus.register,name=Value 3,where=modbus.function==3,where=modbus.unit == 5" << s;
    s = SeriesChoice();
    s.kind = SeriesChoice::TextColumn;
    s.column = 2;
    s.scale = 1e-3;
    // The kind reads the same in capitals, and the 1-based column=3 becomes column 2.
    QTest::newRow("text column, counted from 1") << "TEXT:column=3,scale=0.001" << s;
}

void tst_PlotCommand::seriesSpec()
{
    QFETCH(QString, spec);
    QFETCH(SeriesChoice, expected);
    QString why;
    const std::optional<SeriesChoice> read = SeriesChoice::fromSpec(spec, &why);
    QVERIFY2(read, qPrintable(why));
    // The text forms are compared first so that a mismatch prints both forms before the plain
    // equality check runs.
    QCOMPARE(read->toText(), expected.toText());
    QVERIFY(*read == expected);
    // Round trip: the spec written from the expected choice must read back as an equal choice.
    const std::optional<SeriesChoice> back = SeriesChoice::fromSpec(expected.toSpec(), &why);
    QVERIFY2(back && *back == expected, qPrintable(expected.toSpec() + QLatin1String(": ") + why));
}

// Each series' values in frame order, a line per response that gives any;
// the same picked by a filter instead of conditions; a span of time.
void tst_PlotCommand::modbusCsv_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<Register>>("registers");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    // Paired with a from of -1, this upper bound keeps every frame's time.
    const qint64 all = std::numeric_limits<qint64>::max();
    QTest::newRow("by unit, function and address; int16 tenths, and as decoded")
        << QStringList{QStringLiteral("--series"),
                       QStringLiteral("modbus:unit=5,function=3,register=100,signed,scale=0.1"),
                       QStringLiteral("--series"), QStringLiteral("modbus:unit=5,function=3,register=101")}
        << QList<Register>{{5, 3, 100, true, 0.1, 0}, {5, 3, 101, false, 1, 0}} << qint64(-1) << all;
    QTest::newRow("by a filter, modbus-rtu framing, offset, written to a file")
        << QStringList{QStringLiteral("--series"),  QStringLiteral("field:modbus.register,name=Register 99,offset=-5"),
                       QStringLiteral("--filter"),  QStringLiteral("modbus.unit == 3 && modbus.function == 4"),
                       QStringLiteral("--framing"), QStringLiteral("modbus-rtu"),
                       QStringLiteral("--write"),   m_dir.filePath(QStringLiteral("out.csv"))}
        << QList<Register>{{3, 4, 99, false, 1, -5}} << qint64(-1) << all;
    QTest::newRow("a JavaScript decoder's field")
        << QStringList{QStringLiteral("--decode"), QStringLiteral(REGISTERS_DECODER), QStringLiteral("--series"),
                       QStringLiteral("field:device.temperature,where=modbus.unit==5")}
        << QList<Register>{{5, -1, 100, false, 0.1, 0, true}} << qint64(-1) << all;
    QTest::newRow("from 2 s to 7.5 s") << QStringList{QStringLiteral("--series"), QStringLiteral("modbus:register=100"),
                                                      QStringLiteral("--from"),   QStringLiteral("2"),
                                                      QStringLiteral("--to"),     QStringLiteral("7.5")}
                                       << QList<Register>{{-1, -1, 100, false, 1, 0}} << qint64(2'000'000'000)
                                       << qint64(7'500'000'000);
}

void tst_PlotCommand::modbusCsv()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<Register>, registers);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    const ProgramRun run = portlark(QStringList{QStringLiteral("--plot"), m_modbus} + arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QList<Line> expected;
    qint64 points = 0;
    for (const QJsonValue &v : std::as_const(m_modbusFrames)) {
        const QJsonObject frame = v.toObject();
        // t arrives in the JSON as a double holding nanoseconds and is truncated to a whole
        // number.
        Line line{qint64(frame[QLatin1String("t")].toDouble()), frame[QLatin1String("frame")].toInt(), {}};
        for (const Register &r : registers)
            line.values << r.in(frame);
        const auto given = std::count_if(line.values.begin(), line.values.end(), [](auto v) { return v.has_value(); });
        // A frame with no value for any series gives no CSV line; points counts only the values
        // that are present.
        if (given > 0 && line.t >= from && line.t < to) {
            expected << line;
            points += given;
        }
    }
    QVERIFY(expected.size() > 5);
    const int w = arguments.indexOf(QStringLiteral("--write"));
    QByteArray csv = run.out;
    // With --write, standard output must stay empty and the CSV is read from the named file.
    if (w >= 0) {
        QVERIFY(run.out.isEmpty());
        QFile file(arguments[w + 1]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        csv = file.readAll();
    }
    compareCsv(csv, int(registers.size()), expected);
    // Stops after a CSV mismatch, so the summary check does not add a second failure.
    if (QTest::currentTestFailed())
        return;
    // The counts, as the analyzer gives its own: one line after the output.
    QCOMPARE(run.errLines(),
             QStringList{QStringLiteral("%1 points from %2 frames").arg(points).arg(2 * m_modbusFrames.size())});
}

// Named values ("temp:21.5", "temp: 21.5") and the second of a line of
// numbers, lines cut at CRLF, some of them from two packets.
void tst_PlotCommand::textCsv()
{
    // The second series doubles column 2, which matches number("column2", 2) below.
    const ProgramRun run = portlark({QStringLiteral("--plot"), m_text, QStringLiteral("--framing"),
                                     QStringLiteral("line:crlf"), QStringLiteral("--decode"), QStringLiteral("none"),
                                     QStringLiteral("--series"), QStringLiteral("text:name=temp"),
                                     QStringLiteral("--series"), QStringLiteral("text:column=2,scale=2")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QList<Line> expected;
    for (const QJsonValue &v : std::as_const(m_textFrames)) {
        const QJsonObject frame = v.toObject();
        const auto number = [&](const char *name, double scale) {
            const QJsonValue value = frame[QLatin1String(name)];
            // A null JSON value means the frame has no such value; otherwise its text is parsed as
            // a number and scaled.
            return value.isNull() ? std::nullopt : std::optional<double>(value.toString().toDouble() * scale);
        };
        Line line{qint64(frame[QLatin1String("t")].toDouble()),
                  frame[QLatin1String("frame")].toInt(),
                  {number("temp", 1), number("column2", 2)}};
        // Only frames that carry at least one of the two values are expected as lines.
        if (line.values[0] || line.values[1])
            expected << line;
    }
    compareCsv(run.out, 2, expected);
}

// A bad series or option: one line on standard error, status 2, nothing
// written.
void tst_PlotCommand::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString series = QStringLiteral("--series");
    QTest::newRow("not a whole number") << QStringList{series, QStringLiteral("modbus:unit=x,register=1")}
                                        << "--series \"modbus:unit=x,register=1\": unit \"x\" is not a whole number "
                                           "from 0 to 255";
    QTest::newRow("no kind") << QStringList{series, QStringLiteral("temp")}
                             << "--series \"temp\": a series starts with modbus:, nmea:, text: or field:";
    QTest::newRow("unknown option")
        << QStringList{series, QStringLiteral("modbus:unit=5,reg=100")}
        << "--series \"modbus:unit=5,reg=100\": modbus takes unit, function, register, signed, scale, offset, not reg";
    QTest::newRow("signed 12") << QStringList{series, QStringLiteral("text:name=t,signed=12")}
                               << "--series \"text:name=t,signed=12\": signed is 8, 16 or 32 bits, not \"12\"";
    QTest::newRow("text with neither") << QStringList{series, QStringLiteral("text:")}
                                       << "--series \"text:\": text needs either name=NAME or column=N";
    QTest::newRow("png to standard output")
        << QStringList{series, QStringLiteral("text:name=t"), QStringLiteral("--format"), QStringLiteral("png")}
        << "--format png needs --write FILE for the picture";
    QTest::newRow("tiny picture") << QStringList{series,
                                                 QStringLiteral("text:name=t"),
                                                 QStringLiteral("--format"),
                                                 QStringLiteral("png"),
                                                 QStringLiteral("--size"),
                                                 QStringLiteral("20x20"),
                                                 QStringLiteral("--write"),
                                                 QStringLiteral("never.png")}
                                  << "--size \"20x20\" is not WIDTHxHEIGHT in pixels, each from 64 to 10000";
    QTest::newRow("an option of --analyze's alone")
        << QStringList{series, QStringLiteral("text:name=t"), QStringLiteral("--fail-on-problems")}
        << "--fail-on-problems is for a run with --analyze";
    // An empty message means the expected words are whatever --analyze prints for the same filter.
    QTest::newRow("bad filter, as --analyze says it")
        << QStringList{series, QStringLiteral("text:name=t"), QStringLiteral("--filter"),
                       QStringLiteral("modbus.unit ==")}
        << QString();
}

void tst_PlotCommand::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ProgramRun run = portlark(QStringList{QStringLiteral("--plot"), m_modbus} + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    const QStringList lines = run.errLines();
    QCOMPARE(lines.size(), 1);
    // For an empty message, --analyze runs with arguments.mid(2), which drops the leading --series
    // pair, and must print the same single line.
    if (message.isEmpty()) {
        // The analyzer's own words for the same option.
        const ProgramRun analyzed = portlark(QStringList{QStringLiteral("--analyze"), m_modbus} + arguments.mid(2));
        QCOMPARE(analyzed.exitCode, 2);
        QCOMPARE(lines, analyzed.errLines());
    } else {
        // Every message is preceded by the program's name and a colon.
        QCOMPARE(lines.first(), QStringLiteral("portlark: ") + message);
    }
    // never.png is a relative path and must not appear in the working folder, even after the
    // refused tiny-picture run.
    QVERIFY(!QFile::exists(QStringLiteral("never.png")));
}

// The picture, drawn without a display: its size as asked, each series'
// colour across the plotted area from its first point's time to its last
// and from its lowest value to its highest (a fitted plot), and no cursor
// line where no mouse is.
void tst_PlotCommand::picture()
{
    const QString png = m_dir.filePath(QStringLiteral("plot.png"));
    const ProgramRun run
        = portlark({QStringLiteral("--plot"), m_modbus, QStringLiteral("--series"),
                    QStringLiteral("modbus:unit=5,function=3,register=100,signed"), QStringLiteral("--series"),
                    QStringLiteral("modbus:unit=3,register=98"), QStringLiteral("--format"), QStringLiteral("png"),
                    QStringLiteral("--write"), png, QStringLiteral("--size"), QStringLiteral("640x360")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Only its own summary, though drawing asks for a runtime folder the
    // run was given none of.
    QCOMPARE(run.errLines().size(), 1);
    // That single line is the points summary.
    QVERIFY2(run.errLines().constFirst().contains(QLatin1String(" points from ")), run.err.constData());
    const QImage image(png);
    QCOMPARE(image.size(), QSize(640, 360));
    // A scene with two empty series gives the plot rectangle for the image's size.
    PlotScene scene;
    SeriesPoints none;
    scene.series = {&none, &none};
    // The one-pixel inset at top and left and the two-pixel inset at right and bottom keep the
    // rectangle's edge pixels out of the scan.
    const QRect plot = scene.plotRect(image.rect()).adjusted(1, 1, -2, -2);
    for (int s = 0; s < 2; ++s) {
        const QRgb colour = PlotPainter::colour(s).rgb();
        QRect drawn;
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            for (int x = plot.left(); x <= plot.right(); ++x) {
                if (image.pixel(x, y) == colour)
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        QString failure;
        QDebug(&failure) << "series" << s << "drawn in" << drawn << "of" << plot;
        QVERIFY2(!drawn.isEmpty(), qPrintable(failure));
        // The first and last points stand 2 % of the span in from each
        // side, the extremes 5 % of the range from top and bottom.
        QVERIFY2(drawn.left() < plot.left() + plot.width() / 10 && drawn.right() > plot.right() - plot.width() / 10
                     && drawn.top() < plot.top() + plot.height() / 10
                     && drawn.bottom() > plot.bottom() - plot.height() / 10,
                 qPrintable(failure));
    }
    // Each dark grey pixel inside the plot counts as part of a cursor line, and there must be
    // none.
    qint64 cursor = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x)
            cursor += image.pixel(x, y) == QColor(Qt::darkGray).rgb() ? 1 : 0;
    }
    QCOMPARE(cursor, 0);
}

// QTEST_GUILESS_MAIN makes a QCoreApplication; the drawing itself is done by the program, run
// without a display.
QTEST_GUILESS_MAIN(tst_PlotCommand)
#include "tst_plotcommand.moc"
