// Opening captures from the terminal window: "Open Session..." beside "Save
// Session...", files opened as the command line opens them (each in a
// timeline window of its own, cut by the timeline's own settings, the
// terminal's port and record left alone; a file that cannot be opened told in
// a message box), and a left-over record opened from the offer without
// taking it away.

#include "captureopener.h"
#include "leftoverrecordsdialog.h"
#include "portcombobox.h"
#include "sessioncontroller.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "terminalfixture.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr qint64 Ms = 1000000;

// Chunks 3 ms apart: one packet at the timeline's gap of 7 ms, but apart at
// the default of 3.5 characters at 19200 baud (2 ms).
void converse(SessionRecord &r)
{
    const qint64 t0 = r.startMonotonic();
    r.portOpened(t0, QStringLiteral("/dev/ttyUSB3"), QStringLiteral("19200,N,8,1"), 0, false);
    for (int i = 0; i < 4; ++i) {
        const qint64 at = t0 + (10 + 100 * i) * Ms;
        r.bytesSent(at, QByteArrayLiteral("ping"));
        r.bytesSent(at + 3 * Ms, QByteArrayLiteral(" again"));
        r.bytesReceived(at + 40 * Ms, QByteArrayLiteral("pong"));
        r.bytesReceived(at + 43 * Ms, QByteArrayLiteral(" back"));
    }
    r.portClosed(t0 + 900 * Ms);
    r.flush();
}

bool save(const SessionRecord &record, const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    SessionWriter::Options options;
    options.gapNs = 5 * Ms;
    SessionWriter writer(record, &out, options);
    return writer.begin() && writer.write(record.eventCount()) && writer.finish() && out.flush();
}

QStringList menuItems(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

QList<TimelineWindow *> timelines()
{
    QList<TimelineWindow *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<TimelineWindow *>(w); t && t->isVisible())
            out << t;
    return out;
}

// Every row's direction, length and text, once the window has read it all.
QStringList rows(TimelineWindow *window)
{
    window->finishWork();
    QStringList out;
    const TimelineModel *m = window->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, TimelineModel::Direction).data().toString() + u'|'
                   + m->index(r, TimelineModel::Length).data().toString() + u'|'
                   + m->index(r, TimelineModel::Text).data().toString();
    return out;
}

struct Terminal : FakeTerminal
{
    Terminal()
        : FakeTerminal("[Settings]\nCommPort=0\n[Timeline]\nGap=7\nGapUnit=ms\n")
    {
        form->Form_Load();
        form->show();
        session()->setSettings(&store->settings());
    }
    SessionController *session() const { return form->findChild<SessionController *>(); }
    CaptureOpener *opener() const { return form->findChild<CaptureOpener *>(); }
};

} // namespace

class tst_CaptureOpener : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void openSessionStandsBeforeSaveSession();
    void filesOpenInWindowsOfTheirOwn();
    void leftoverRecordOpensAndStaysOffered();
};

void tst_CaptureOpener::cleanup()
{
    for (TimelineWindow *w : timelines())
        w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_CaptureOpener::openSessionStandsBeforeSaveSession()
{
    Terminal t;
    const QMenu *menu = t.form->mnuSession;
    const QStringList items = menuItems(menu);
    const qsizetype open = items.indexOf(QStringLiteral("Open Session..."));
    QVERIFY2(open >= 0, qPrintable(items.join(u',')));
    QCOMPARE(items.value(open + 1), QStringLiteral("Save Session..."));
    QCOMPARE(items.count(QStringLiteral("Open Session...")), 1);
    // Everything else is where it was.
    QStringList others = items;
    others.removeAt(open);
    QCOMPARE(others.mid(others.indexOf(QStringLiteral("Save Session...")), 3),
             (QStringList{"Save Session...", "Start Live Capture...", "Stop Live Capture"}));
    QCOMPARE(others.first(), QStringLiteral("&Ports..."));
    QVERIFY(others.contains(QStringLiteral("&Timeline...")));
    QCOMPARE(t.opener()->openAction()->objectName(), QStringLiteral("mnuOpenSession"));
}

void tst_CaptureOpener::filesOpenInWindowsOfTheirOwn()
{
    Terminal t;
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    converse(record);
    const QString saved = dir.filePath(QStringLiteral("yesterday.pcapng"));
    QVERIFY(save(record, saved));
    const QString missing = dir.filePath(QStringLiteral("missing.pcapng"));
    const qint64 terminalEvents = t.session()->record()->eventCount();
    const qint64 terminalGap = t.session()->writerOptions(SessionFormat::Pcapng, RecordEvent::Received).gapNs;

    QList<TimelineWindow *> opened;
    qsizetype windowsBehindTheBox = -1;
    MessageBoxLog boxes([&] { windowsBehindTheBox = timelines().size(); });
    opened = t.opener()->openAll({missing, saved, dir.path()});
    QCOMPARE(opened.size(), 1);
    // One box for both, after the file that opens has its window.
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(windowsBehindTheBox, 1);
    const QString told = boxes.boxes[0].text;
    QVERIFY2(told.contains(missing + QStringLiteral(": No such file")), qPrintable(told));
    QVERIFY2(told.contains(dir.path() + QStringLiteral(": a folder")), qPrintable(told));

    TimelineWindow *window = opened.first();
    QCOMPARE(timelines(), opened);
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("yesterday.pcapng - Timeline"), 30000);
    // Cut at the timeline's gap of 7 ms: each direction's two chunks are one
    // row, the port's opening and closing a row each.
    QStringList want{QStringLiteral("Open|")};
    for (int i = 0; i < 4; ++i)
        want << QStringLiteral("TX|10|ping again") << QStringLiteral("RX|9|pong back");
    want << QStringLiteral("Close|");
    const QStringList got = rows(window);
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(got[i].startsWith(want[i]), qPrintable(got[i] + QStringLiteral(" / ") + want[i]));

    // The terminal's own session is untouched: no gap given to it, nothing
    // recorded, the port as it was.
    QCOMPARE(t.session()->writerOptions(SessionFormat::Pcapng, RecordEvent::Received).gapNs, terminalGap);
    QCOMPARE(t.session()->record()->eventCount(), terminalEvents);
    QCOMPARE(t.form->Combo2->currentIndex(), 0);

    // A search still running when the window closes ends with it.
    QPointer<TimelineWindow> gone = window;
    window->findText->setText(QStringLiteral("pong"));
    window->findNext();
    window->close();
    QTRY_VERIFY(gone.isNull());
}

void tst_CaptureOpener::leftoverRecordOpensAndStaysOffered()
{
    Terminal t;
    // A record a crashed run left beside the terminal's own spool.
    const QString folder = QFileInfo(t.session()->record()->spoolPath()).absolutePath();
    QString left;
    {
        SessionRecord crashed(folder);
        converse(crashed);
        crashed.keepSpool();
        left = crashed.spoolPath();
    }
    QVERIFY(QFile::exists(left));
    t.session()->offerOrphanedSpools();
    LeftoverRecordsDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = t.form->findChild<LeftoverRecordsDialog *>()) && dialog->isVisible());
    auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("leftoverRecordList"));
    auto *open = dialog->findChild<QPushButton *>(QStringLiteral("leftoverOpen"));
    QVERIFY(list && open);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toString() == left)
            list->setCurrentItem(list->topLevelItem(i));
    QVERIFY(open->isEnabled());
    open->click();

    QTRY_COMPARE(timelines().size(), 1);
    TimelineWindow *window = timelines().first();
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), CaptureOpener::windowTitleFor(left), 30000);
    QCOMPARE(rows(window).size(), 10);
    // Still there, still offered.
    QVERIFY(QFile::exists(left));
    QVERIFY(dialog->isVisible());
    dialog->close();
    QFile::remove(left);
}

QTEST_MAIN(tst_CaptureOpener)
#include "tst_captureopener.moc"
