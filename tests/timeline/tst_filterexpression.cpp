/*
 * Builds a fresh session record before each test and checks the timeline window's filter box, its
 * colour rules and the rules dialog against it. init writes a port-opened event, 40 alternating
 * Modbus RTU frames and a closing output-lines event, and mirrors each as a Written entry, so row
 * i of the unfiltered model can be checked against m_written[i]. typedExpression compares the rows
 * a typed filter keeps with those worked out from m_written. colourRules stores rules through
 * QSettings and reads them back in a second window.
 */
#include "colourrules.h"
#include "framing.h"
#include "sessionrecord.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QBrush>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The timeline window's filter expression box and colouring rules over a
// real session record: random Modbus requests and answers, 20 ms apart, so
// that each is a packet of its own.
class tst_FilterExpression : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void typedExpression();
    void colourRules();
    void colourRulesDialog();

private:
    // What init wrote for one row: its direction and framed length, with length 0 for events that
    // carry no bytes.
    struct Written
    {
        bool sent;
        int length;
    };
    // Holds the record's spool and the ini file that colourRules writes.
    QTemporaryDir m_dir;
    std::unique_ptr<SessionRecord> m_record;
    QList<Written> m_written; // row 0 is the port opened
};

namespace {
constexpr qint64 Ms = 1000000;

// Reads the colour of the BackgroundRole brush at one cell.
QColor background(const TimelineModel *model, int row, int column = 0)
{
    return model->index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}
} // namespace

void tst_FilterExpression::init()
{
    m_record = std::make_unique<SessionRecord>(m_dir.path());
    QVERIFY(m_record->isValid());
    const qint64 t0 = m_record->startMonotonic();
    m_record->portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    // The port-opened row carries no bytes, so it counts as neither sent nor received data.
    m_written = {{false, 0}};
    for (int k = 0; k < 40; ++k) {
        const bool sent = k % 2 == 0;
        // Requests of 8 bytes, answers of 5 + 2 per register.
        const int registers = (k * 7) % 5 + 1;
        QByteArray pdu = sent ? QByteArray::fromHex("0103006B00") + char(registers)
                              : QByteArray::fromHex("0103") + char(2 * registers) + QByteArray(2 * registers, '\x11');
        const QByteArray frame = FrameEncoding::modbusRtu(pdu);
        if (sent)
            m_record->bytesSent(t0 + (k + 1) * 20 * Ms, frame);
        else
            m_record->bytesReceived(t0 + (k + 1) * 20 * Ms, frame);
        m_written.append({sent, int(frame.size())});
    }
    // A last row without bytes, after every frame, recorded with length 0.
    m_record->outputLines(t0 + 2000 * Ms, true, false);
    m_written.append({false, 0});
    // Flushed so the window reads every event written above.
    m_record->flush();
}

void tst_FilterExpression::typedExpression()
{
    TimelineWindow window;
    window.setSource(m_record.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.finishWork();
    TimelineModel *model = window.model();
    QCOMPARE(model->rowCount(), m_written.size());

    // && binds tighter than ||, so this keeps received frames of 9 bytes or more plus frame 2, the
    // first request; frame numbers start at 1, hence i + 1 below.
    const QString text = QStringLiteral("dir == rx && frame.len >= 9 || frame.number == 2");
    QList<qint64> expected;
    for (qsizetype i = 0; i < m_written.size(); ++i) {
        const Written &w = m_written[i];
        const bool data = w.length > 0;
        if ((data && !w.sent && w.length >= 9) || i + 1 == 2)
            expected << i;
    }
    // Guards against a filter that keeps almost every row or almost none.
    QVERIFY(expected.size() > 3 && expected.size() < 30);
    window.filterExpression->setFocus();
    QTest::keyClicks(window.filterExpression, text);
    QTest::keyClick(window.filterExpression, Qt::Key_Return);
    window.finishWork();
    QList<qint64> shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->framedIndex(row);
    QCOMPARE(shown, expected);
    QVERIFY(window.filterExpression->styleSheet().isEmpty());

    // A mistake: the box turns red with the reason, and the rows stay.
    window.filterExpression->selectAll();
    // selectAll first, so the typed text replaces the old expression; the misspelled field starts
    // at the 18th character.
    QTest::keyClicks(window.filterExpression, QStringLiteral("frame.len > 3 && modbus.unti == 1"));
    QTest::keyClick(window.filterExpression, Qt::Key_Return);
    const QString why = QStringLiteral("column 18: unknown field 'modbus.unti'");
    QVERIFY(window.filterExpression->styleSheet().contains(QStringLiteral("background")));
    QVERIFY2(window.filterExpression->toolTip().contains(why), qPrintable(window.filterExpression->toolTip()));
    QVERIFY2(window.statusLabel->text().contains(why), qPrintable(window.statusLabel->text()));
    window.finishWork();
    // The failed expression leaves the previous filter in place.
    QCOMPARE(model->rowCount(), expected.size());
}

void tst_FilterExpression::colourRules()
{
    const QColor sentColour(0x12, 0x34, 0x56);
    const QColor longColour(0xAB, 0xCD, 0xEF);
    const QString ini = m_dir.filePath(QStringLiteral("portlark.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        TimelineWindow window;
        window.setSettings(&settings);
        // In order: the first that holds wins; a rule that does not compile
        // colours nothing.
        window.setColourRules({{QStringLiteral("dir == tx"), sentColour},
                               {QStringLiteral("frame.len > 10 || frame.nummer == 1"), Qt::red},
                               {QStringLiteral("frame.len > 10, or not"), Qt::green},
                               {QStringLiteral("frame.len > 10"), longColour}});
    }
    // Kept in the settings and read by the next window.
    QSettings settings(ini, QSettings::IniFormat);
    TimelineWindow window;
    window.setSettings(&settings);
    // All four rules are kept, including those that do not compile, with their text unchanged.
    QCOMPARE(window.colourRules().size(), 4);
    QCOMPARE(window.colourRules().at(2).expression, QStringLiteral("frame.len > 10, or not"));
    window.setSource(m_record.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.finishWork();
    TimelineModel *model = window.model();
    QCOMPARE(model->rowCount(), m_written.size());
    const QColor plain = background(model, 0);
    for (int row = 0; row < model->rowCount(); ++row) {
        const Written &w = m_written[row];
        // Requests are 8 bytes, so no row both is sent and exceeds 10; the answers of more than 10
        // bytes fall through to the fourth rule, since the red rule never compiles.
        const QColor want = w.length > 0 && w.sent ? sentColour : w.length > 10 ? longColour : QColor();
        // Both the first column and the Decode column carry the rule's colour.
        for (int column : {0, int(TimelineModel::Decode)}) {
            const QColor got = background(model, row, column);
            if (want.isValid())
                QCOMPARE(got, want);
            else
                QVERIFY2(got != sentColour && got != longColour && got != QColor(Qt::red),
                         qPrintable(QString::number(row)));
        }
    }
    // Row 0, the port opening, matches no rule, so its colour is not a rule's.
    QVERIFY(plain != longColour);
}

// The dialog refuses what the filter box refuses, and gives back the rules
// in their order with their colours.
void tst_FilterExpression::colourRulesDialog()
{
    const QList<ColourRule> rules{{QStringLiteral("dir == tx"), QColor(0x12, 0x34, 0x56)},
                                  {QStringLiteral("frame.len > 10"), QColor(0xAB, 0xCD, 0xEF)}};
    // Only modbus.unit is known to the dialog, so modbus.unti below is refused; it starts at the
    // 21st character.
    ColourRulesDialog dialog(rules, {{QStringLiteral("modbus.unit"), FieldInfo::Number, QString()}});
    QVERIFY(dialog.okButton->isEnabled());
    QTableWidgetItem *second = dialog.table->item(1, 0);
    second->setText(QStringLiteral("modbus.unit == 3 && modbus.unti == 1"));
    const QString why = QStringLiteral("column 21: unknown field 'modbus.unti'");
    QVERIFY(!dialog.okButton->isEnabled());
    QCOMPARE(second->toolTip(), why);
    // The label names the rule by its 1-based row.
    QCOMPARE(dialog.problemLabel->text(), QStringLiteral("Rule 2: ") + why);
    second->setText(QStringLiteral("modbus.unit == 3"));
    QVERIFY(dialog.okButton->isEnabled());
    QVERIFY(dialog.problemLabel->text().isEmpty());
    QList<ColourRule> expected = rules;
    expected[1].expression = QStringLiteral("modbus.unit == 3");
    // Only the edited expression changes; order and colours come back as given.
    QCOMPARE(dialog.rules(), expected);
}

QTEST_MAIN(tst_FilterExpression)
#include "tst_filterexpression.moc"
