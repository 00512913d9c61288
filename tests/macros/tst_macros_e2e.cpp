// Macros sent from the real terminal window over a socat pair: a repeat
// arrives at its pace and ends when stopped, Ctrl+N sends macro N byte for
// byte, a malformed macro or a closed port sends nothing and says so, and a
// timeline row kept as a macro comes back as its bytes.
#include "macropanel.h"
#include "pacedwriter.h"
#include "portactions.h"
#include "sendingtools.h"
#include "macrorunner.h"
#include "macroset.h"
#include "mainform.h"
#include "portlink.h"
#include "serialportcontrol.h"
#include "socatpair.h"
#include "terminalfixture.h"
#include "timelinemodel.h"
#include "timelinewindow.h"
#include "bytelineedit.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

constexpr int kWait = 60000; // generous: shared, loaded machines

Macro macro(const QString &name, const QString &text, ByteSequence::Form form = ByteSequence::Form::Text)
{
    Macro m;
    m.name = name;
    m.text = text;
    m.form = form;
    return m;
}

// The real window on COM1 (COM1 is the pair's end A) with `macros` in its
// settings as start-up reads them.
struct Terminal : RealPortTerminal
{
    Terminal(const QString &device, const MacroSet &macros)
        : RealPortTerminal(MappedPortIni(1, device))
    {
        macros.toSettings(*store);
        form->Form_Load();
    }
    QString status() const { return form->statusBar()->currentMessage(); }
};

QByteArray everyByte()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    return all;
}

} // namespace

class tst_MacrosE2E : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void repeatKeepsItsPaceUntilStopped();
    void repeatGivenTimesSendsThatMany();
    void shortcutsSendThroughTheWindow();
    void timelineRowKeptAsMacro();
    void repeatIntoAFarEndNotReadingIsSkipped();
    void closingSendsWhatIsQueued_data();
    void closingSendsWhatIsQueued();
};

void tst_MacrosE2E::init()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
}

void tst_MacrosE2E::repeatKeepsItsPaceUntilStopped()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    Terminal t(pair.pathA(), MacroSet());
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    MacroRunner runner(&t.link);
    Macro tick = macro(QStringLiteral("tick"), QStringLiteral("T"));
    tick.repeat = Macro::Repeat::UntilStopped;
    tick.intervalMs = 100;
    QString why;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(runner.start(0, tick, &why), qPrintable(why));
    QVERIFY(runner.isRunning(0));

    // Each arrival's time, for 2 s.
    constexpr qint64 kWindowMs = 2000;
    QList<qint64> arrivals;
    while (clock.elapsed() < kWindowMs) {
        QTest::qWait(5);
        const QByteArray got = far.readAvailable();
        QCOMPARE(got, QByteArray(got.size(), 'T'));
        for (qsizetype i = 0; i < got.size(); ++i)
            arrivals << clock.elapsed();
    }
    QSignalSpy stopped(&runner, &MacroRunner::stopped);
    runner.stop(0);
    QVERIFY(!runner.isRunning(0));
    QCOMPARE(stopped.size(), 1);

    // 21 sends are due in 2 s; a loaded machine may lose some ticks, but not
    // half of them, and can never send ahead of the timer.
    QVERIFY2(arrivals.size() >= 10 && arrivals.size() <= 22, qPrintable(QString::number(arrivals.size())));
    QList<qint64> gaps;
    for (qsizetype i = 1; i < arrivals.size(); ++i)
        gaps << arrivals[i] - arrivals[i - 1];
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    QVERIFY2(median >= 60 && median <= 200, qPrintable(QString::number(median)));

    // Stopped means stopped: what was under way arrives, then nothing more.
    QTest::qWait(200);
    const int before = stopped.first().at(1).toInt();
    const QByteArray tail = far.readAvailable();
    QCOMPARE(arrivals.size() + tail.size(), before);
    QTest::qWait(500);
    QCOMPARE(far.readAvailable(), QByteArray());
}

void tst_MacrosE2E::repeatGivenTimesSendsThatMany()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    Terminal t(pair.pathA(), MacroSet());
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());

    MacroRunner runner(&t.link);
    Macro five = macro(QStringLiteral("five"), QStringLiteral("01 02 FF"), ByteSequence::Form::Hex);
    five.repeat = Macro::Repeat::Times;
    five.times = 5;
    five.intervalMs = 20;
    QSignalSpy stopped(&runner, &MacroRunner::stopped);
    QString why;
    QVERIFY2(runner.start(3, five, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kWait);
    QCOMPARE(stopped.first().at(0).toInt(), 3);
    QCOMPARE(stopped.first().at(1).toInt(), 5);
    QVERIFY(stopped.first().at(2).toString().isEmpty());
    QCOMPARE(far.readExactly(15, kWait), QByteArray("\x01\x02\xff").repeated(5));
    QTest::qWait(200);
    QCOMPARE(far.readAvailable(), QByteArray());
}

void tst_MacrosE2E::shortcutsSendThroughTheWindow()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    MacroSet set;
    set.macros = {macro(QStringLiteral("hello"), QStringLiteral("AT\\r\\n\\0\\xff,\\\\")),
                  macro(QStringLiteral("broken"), QStringLiteral("bad\\x4")),
                  macro(QStringLiteral("all"), ByteSequence::format(everyByte(), ByteSequence::Form::Hex),
                        ByteSequence::Form::Hex)};
    Terminal t(pair.pathA(), set);
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    t.form->show();
    t.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(t.form.get()));

    // The malformed one first: had it sent anything, the bytes read below
    // would not begin with macro 1's.
    QTest::keyClick(t.form.get(), Qt::Key_2, Qt::ControlModifier);
    QVERIFY2(t.status().contains(QStringLiteral("\"broken\" not sent"))
                 && t.status().contains(QStringLiteral("column 4")),
             qPrintable(t.status()));
    QTest::keyClick(t.form.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(far.readExactly(8, kWait), QByteArray("AT\r\n\0\xff,\\", 8));
    QTest::keyClick(t.form->Text2, Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(far.readExactly(256, kWait), everyByte());
    QTest::qWait(200);
    QCOMPARE(far.readAvailable(), QByteArray());

    // Beyond the list, and with the port closed: said, nothing sent.
    QTest::keyClick(t.form.get(), Qt::Key_5, Qt::ControlModifier);
    QVERIFY2(t.status().contains(QStringLiteral("No macro 5")), qPrintable(t.status()));
    t.control()->IsOpen(false);
    QTest::keyClick(t.form.get(), Qt::Key_1, Qt::ControlModifier);
    QVERIFY2(t.status().contains(QStringLiteral("\"hello\" not sent: the port is not open")), qPrintable(t.status()));
    QTest::qWait(200);
    QCOMPARE(far.readAvailable(), QByteArray());

    // Saved as they were read.
    t.form->Form_Unload();
    QVERIFY(MacroSet::fromSettings(*t.store) == set);
}

void tst_MacrosE2E::timelineRowKeptAsMacro()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    Terminal t(pair.pathA(), MacroSet());
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());
    const QByteArray reply("\x01\x03\x02\x00\x2a", 5);
    QVERIFY(far.writeAll(reply));
    QTRY_COMPARE_WITH_TIMEOUT(t.input(), reply, kWait);

    auto *open = t.form->findChild<QAction *>(QStringLiteral("mnuTimeline"));
    QVERIFY(open);
    open->trigger();
    auto *timeline = t.form->findChild<TimelineWindow *>();
    QVERIFY(timeline);
    // The packet is cut once the line has been idle a while; rows of line
    // events (the port opening) come before it.
    int row = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            timeline->finishWork();
            for (int r = 0; r < timeline->model()->rowCount(); ++r) {
                if (timeline->model()->rowBytes({r}).value(0) == reply)
                    row = r;
            }
            return row >= 0;
        }(),
        kWait);
    timeline->view()->selectRow(row);
    QVERIFY(timeline->keepSelectionAsMacro());

    auto *panel = t.form->findChild<MacroPanel *>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->formBox->currentIndex(), 1);
    QCOMPARE(panel->bytesEdit->text(), QStringLiteral("01 03 02 00 2A"));
    // Not kept until named.
    QVERIFY(!panel->applyButton->isEnabled());
    QVERIFY(!panel->apply());
    QVERIFY(panel->macros().macros.isEmpty());
    panel->nameEdit->setText(QStringLiteral("read reply"));
    QVERIFY(panel->apply());
    QCOMPARE(panel->macros().macros.size(), 1);

    // An edit that breaks it is refused, with the place of the fault, and
    // the kept macro stays.
    panel->formBox->setCurrentIndex(0);
    QCOMPARE(panel->bytesEdit->text(), QStringLiteral("\\x01\\x03\\x02\\x00*"));
    panel->bytesEdit->setText(QStringLiteral("\\x01\\x0"));
    QVERIFY2(panel->errorLabel->text().endsWith(QStringLiteral("at column 5")), qPrintable(panel->errorLabel->text()));
    QVERIFY(!panel->applyButton->isEnabled());
    QVERIFY(!panel->apply());
    QCOMPARE(panel->macros().macros.first().check().bytes, reply);

    // Sent from the panel, it arrives as it was received.
    panel->list->selectRow(0);
    panel->sendButton->click();
    QCOMPARE(far.readExactly(reply.size(), kWait), reply);
}

// A 64 KiB macro every 10 ms into a far end that holds the port open and
// does not read: the queue stays within its bound, each repeat that finds no
// room is skipped and counted on the status line and in the panel, and what
// did go out is whole sends, every one of them.
void tst_MacrosE2E::repeatIntoAFarEndNotReadingIsSkipped()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    QByteArray block;
    for (int i = 0; i < 64 * 1024; ++i)
        block.append(char('a' + (i * 31 + i / 977) % 26));
    Macro flood = macro(QStringLiteral("flood"), QString::fromLatin1(block));
    flood.repeat = Macro::Repeat::UntilStopped;
    flood.intervalMs = Macro::MinIntervalMs;
    MacroSet set;
    set.macros = {flood};
    Terminal t(pair.pathA(), set);
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    t.form->findChild<QAction *>(QStringLiteral("mnuMacros"))->trigger();
    auto *panel = t.form->findChild<MacroPanel *>();
    QVERIFY(panel);

    t.form->findChild<QAction *>(QStringLiteral("macroShortcut1"))->trigger();
    const QRegularExpression told(
        QStringLiteral("^Macro \"flood\": (\\d+) sends skipped: the port is not taking bytes$"));
    qint64 peak = 0;
    int skipped = 0;
    QDeadlineTimer deadline(kWait);
    while (skipped < 30 && !deadline.hasExpired()) {
        QTest::qWait(5);
        peak = std::max(peak, t.form->sending()->writer()->pending());
        const QRegularExpressionMatch m = told.match(t.status());
        if (m.hasMatch())
            skipped = m.captured(1).toInt();
    }
    QVERIFY2(skipped >= 30, qPrintable(t.status()));
    QVERIFY2(peak <= PortActions::MaxQueued, qPrintable(QString::number(peak)));
    const QString state = panel->list->item(0, panel->list->columnCount() - 1)->text();
    QVERIFY2(state.startsWith(QStringLiteral("running, "))
                 && state.contains(QStringLiteral(" sends skipped: the port is not taking bytes")),
             qPrintable(state));

    t.form->findChild<QAction *>(QStringLiteral("macroShortcut1"))->trigger();
    const QRegularExpressionMatch stopped
        = QRegularExpression(QStringLiteral("^Macro \"flood\" stopped after (\\d+) sends$")).match(t.status());
    QVERIFY2(stopped.hasMatch(), qPrintable(t.status()));
    const int sends = stopped.captured(1).toInt();
    const QByteArray got = far.readExactly(qint64(sends) * block.size(), kWait);
    QCOMPARE(got.size(), qsizetype(sends) * block.size());
    QVERIFY(got == block.repeated(sends));
    QTest::qWait(200);
    QCOMPARE(far.readAvailable(), QByteArray());
}

// The window closes while a repeat's output is still queued (the far end
// has not read yet): it goes out before the port closes. A far end that
// never reads leaves the close saying how many bytes were not sent.
void tst_MacrosE2E::closingSendsWhatIsQueued_data()
{
    QTest::addColumn<bool>("farEndReads");
    QTest::newRow("far end reads once the window closes") << true;
    QTest::newRow("far end never reads") << false;
}

void tst_MacrosE2E::closingSendsWhatIsQueued()
{
    QFETCH(bool, farEndReads);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    Terminal t(pair.pathA(), MacroSet());
    QVERIFY2(t.link.isOpen(), qPrintable(t.link.lastError().text()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    QByteArray block;
    for (int i = 0; i < 64 * 1024; ++i)
        block.append(char('A' + (i * 7 + i / 331) % 26));
    MacroRunner runner(&t.link);
    Macro repeat = macro(QStringLiteral("repeat"), QString::fromLatin1(block));
    repeat.repeat = Macro::Repeat::Times;
    repeat.times = 24;
    repeat.intervalMs = Macro::MinIntervalMs;
    QSignalSpy stopped(&runner, &MacroRunner::stopped);
    QString why;
    QVERIFY2(runner.start(0, repeat, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kWait);
    QCOMPARE(stopped.first().at(1).toInt(), 24);
    QVERIFY(t.form->sending()->writer()->pending() > 0);

    // The far end starts reading only while the window waits in its close,
    // and reads on its own thread, as another program would: the cable
    // (socat) must never wait on the window to pass the bytes on.
    QByteArray got;
    std::atomic<bool> closing = true;
    std::thread reader;
    if (farEndReads) {
        reader = std::thread([&] {
            QThread::msleep(300);
            while (closing) {
                got += far.readAvailable();
                QThread::msleep(1);
            }
        });
    }
    t.form->close();
    closing = false;
    if (reader.joinable())
        reader.join();
    if (farEndReads) {
        QCOMPARE(t.form->outputNotSent(), QString());
        got += far.readExactly(24 * block.size() - got.size(), kWait);
        QCOMPARE(got.size(), 24 * block.size());
        QVERIFY(got == block.repeated(24));
    } else {
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("^(\\d+) bytes were not sent: the port took none for 5 s$"))
                  .match(t.form->outputNotSent());
        QVERIFY2(m.hasMatch(), qPrintable(t.form->outputNotSent()));
        QVERIFY(m.captured(1).toLongLong() > 0);
        QVERIFY(m.captured(1).toLongLong() < 24 * block.size());
    }
}

QTEST_MAIN(tst_MacrosE2E)
#include "tst_macros_e2e.moc"
