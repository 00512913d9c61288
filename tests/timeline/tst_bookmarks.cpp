// Bookmarks with notes: what the saves write as tshark reads it, what an
// opened file written by other programs brings back, damaged options, and the
// window's Ctrl+B, list and jumps.
#include "bookmarklist.h"
#include "capturefile.h"
#include "capturesource.h"
#include "pcapng.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QFile>
#include <QInputDialog>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QtEndian>

namespace {

constexpr qint64 S = 1000000000;

// Runs a tool of the Wireshark suite; its standard output, or a failure.
QByteArray run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning() << program << args << p.readAllStandardError();
    return p.readAllStandardOutput();
}

// Frame number to the packet's comments, in order, of every packet that has
// any, as tshark reads them.
using Comments = QMap<int, QStringList>;
Comments tsharkComments(const QString &path, bool *ok)
{
    const QByteArray out
        = run(QStringLiteral("tshark"),
              {QStringLiteral("-r"), path, QStringLiteral("-Y"), QStringLiteral("frame.comment"), QStringLiteral("-T"),
               QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number"), QStringLiteral("-e"),
               QStringLiteral("frame.comment"), QStringLiteral("-E"), QStringLiteral("occurrence=a"),
               QStringLiteral("-E"), QStringLiteral("aggregator=|")},
              ok);
    Comments comments;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        bool number = false;
        const int frame = tab > 0 ? line.left(tab).toInt(&number) : 0;
        if (number)
            comments.insert(frame, QString::fromUtf8(line.mid(tab + 1)).split(QLatin1Char('|')));
    }
    return comments;
}

Bookmarks::Notes reopened(const QString &path, QString *words0 = nullptr)
{
    CaptureSource source;
    if (!source.open(path))
        return {{-1, QStringLiteral("did not open")}};
    source.indexAll();
    if (words0)
        *words0 = source.describe(0);
    return source.bookmarks().snapshot();
}

} // namespace

class tst_Bookmarks : public QObject
{
    Q_OBJECT

private slots:
    void savesWriteNotesAsPacketComments_data();
    void savesWriteNotesAsPacketComments();
    void otherProgramsCommentsComeBackAndSurviveARoundTrip();
    void damagedOptionsAreReadSafely_data();
    void damagedOptionsAreReadSafely();
    void ctrlBListAndJumps();

private:
    QTemporaryDir m_dir;
};

void tst_Bookmarks::savesWriteNotesAsPacketComments_data()
{
    QTest::addColumn<bool>("view");
    QTest::newRow("Save session") << false;
    QTest::newRow("Save view") << true;
}

// Every event is a packet of its own (a second apart); the long write is
// kept as two events and written as two pieces, so event i is frame i + 1
// in both. Line events keep their words first, the note after them; the
// session's spool blocks are written with the note added.
void tst_Bookmarks::savesWriteNotesAsPacketComments()
{
    QFETCH(bool, view);
    SessionRecord rec(m_dir.path());
    qint64 t = rec.startMonotonic();
    rec.portOpened(t, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    rec.bytesReceived(t += S, "hello");
    rec.outputLines(t += S, true, false);
    QByteArray longWrite(70000, '\0');
    for (qsizetype i = 0; i < longWrite.size(); ++i)
        longWrite[i] = char(i * 7);
    rec.bytesSent(t += S, longWrite);
    rec.bytesReceived(t += S, "pong");
    rec.portClosed(t += S);
    // A live session's last row stays open; this one closes the row before.
    rec.portOpened(t += S, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, true);
    rec.flush();
    QCOMPARE(rec.eventCount(), 8);
    const Bookmarks::Notes notes{{0, QStringLiteral("Port note")},
                                 {1, QStringLiteral("Grüße, first reply")},
                                 {3, QStringLiteral("long write")},
                                 {6, QStringLiteral("closed here")}};
    rec.bookmarks().setAll(notes);

    const QString path = m_dir.filePath(view ? QStringLiteral("view.pcapng") : QStringLiteral("session.pcapng"));
    if (view) {
        TimelineWindow window;
        window.setSource(&rec);
        window.finishWork();
        QCOMPARE(window.model()->rowCount(), 7);
        QVERIFY(window.saveView(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        SessionWriter writer(rec, &file,
                             captureOptions(SessionFormat::Pcapng, RecordEvent::Received, rec.mode(), PacketGap()));
        QVERIFY(writer.begin() && writer.write(rec.eventCount()) && writer.finish());
    }

    Comments expected;
    // The view leaves out the row still open.
    for (qint64 i = 0; i < rec.eventCount() - (view ? 1 : 0); ++i) {
        QStringList c;
        if (!rec.event(i).isData())
            c << rec.describe(i);
        if (notes.contains(i))
            c << notes[i];
        if (!c.isEmpty())
            expected.insert(int(i + 1), c);
    }
    bool ok = false;
    QCOMPARE(tsharkComments(path, &ok), expected);
    QVERIFY(ok);
    QString words0;
    QCOMPARE(reopened(path, &words0), notes);
    QCOMPARE(words0, rec.describe(0));
}

// A file text2pcap writes, commented by editcap, opens with the comments as
// bookmarks on their rows; edited and saved, the file holds the edits and
// opens with them again.
void tst_Bookmarks::otherProgramsCommentsComeBackAndSurviveARoundTrip()
{
    // RTAC serial packets: a status change, RX "hello", TX "ping", RX "pong".
    QFile text(m_dir.filePath(QStringLiteral("packets.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("2026-12-14 10:00:01.000000\n0000 69 41 7b 41 00 00 00 00 00 00 00 00\n\n"
               "2026-12-14 10:00:02.000000\n0000 69 41 7b 42 00 00 00 00 02 00 00 00 68 65 6c 6c 6f\n\n"
               "2026-12-14 10:00:03.000000\n0000 69 41 7b 43 00 00 00 00 01 00 00 00 70 69 6e 67\n\n"
               "2026-12-14 10:00:04.000000\n0000 69 41 7b 44 00 00 00 00 02 00 00 00 70 6f 6e 67\n");
    text.close();
    const QString plain = m_dir.filePath(QStringLiteral("plain.pcapng"));
    const QString commented = m_dir.filePath(QStringLiteral("commented.pcapng"));
    bool ok = false;
    run(QStringLiteral("text2pcap"),
        {QStringLiteral("-q"), QStringLiteral("-l"), QStringLiteral("250"), QStringLiteral("-t"),
         QStringLiteral("%Y-%m-%d %H:%M:%S."), text.fileName(), plain},
        &ok);
    QVERIFY(ok);
    run(QStringLiteral("editcap"),
        {QStringLiteral("-a"), QStringLiteral("3:Valve check"), QStringLiteral("-a"), QStringLiteral("4:Reply, late"),
         plain, commented},
        &ok);
    QVERIFY(ok);

    CaptureSource source;
    QVERIFY(source.open(commented));
    source.indexAll();
    QCOMPARE(source.bookmarks().snapshot(),
             (Bookmarks::Notes{{2, QStringLiteral("Valve check")}, {3, QStringLiteral("Reply, late")}}));
    TimelineWindow window;
    window.setSource(&source);
    window.finishWork();
    TimelineModel *model = window.model();
    QCOMPARE(model->rowCount(), 4);
    auto marker = [model](int row) { return model->index(row, TimelineModel::Time).data(Qt::DecorationRole); };
    QCOMPARE(marker(1), QVariant(QColor(Qt::transparent)));
    QCOMPARE(marker(2), QVariant(TimelineModel::bookmarkColour()));
    QVERIFY(model->index(2, TimelineModel::Time).data(Qt::ToolTipRole).toString().contains(u"Valve check"));

    source.bookmarks().set(0, QStringLiteral("Line idle"));
    source.bookmarks().set(2, QStringLiteral("Valve checked"));
    source.bookmarks().remove(3);
    const QString saved = m_dir.filePath(QStringLiteral("edited.pcapng"));
    QVERIFY(window.saveView(saved));
    const Comments comments = tsharkComments(saved, &ok);
    QVERIFY(ok);
    QCOMPARE(comments, (Comments{{1, {source.describe(0), QStringLiteral("Line idle")}},
                                 {3, {QStringLiteral("Valve checked")}}}));
    QString words0;
    QCOMPARE(reopened(saved, &words0),
             (Bookmarks::Notes{{0, QStringLiteral("Line idle")}, {2, QStringLiteral("Valve checked")}}));
    QCOMPARE(words0, source.describe(0));
}

void tst_Bookmarks::damagedOptionsAreReadSafely_data()
{
    QTest::addColumn<int>("commentLength");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("note");
    // The packet's options: the comment "n" padded to 4 bytes, then the
    // 4 bytes of opt_endofopt, then the block's trailing length.
    QTest::newRow("as written") << 1 << true << QStringLiteral("n");
    QTest::newRow("up to the trailing length") << 8 << true << QString::fromUtf8("n\0\0\0\0\0\0\0", 8);
    QTest::newRow("into the trailing length") << 9 << false << QString();
    QTest::newRow("far past the block") << 0xFFFF << false << QString();
}

// A comment length that runs past its block makes the packet a damaged one,
// never a read beyond it; one that fits is read to the byte.
void tst_Bookmarks::damagedOptionsAreReadSafely()
{
    QFETCH(int, commentLength);
    QFETCH(bool, readable);
    QFETCH(QString, note);
    QByteArray file = Pcapng::fileHeader();
    const qsizetype packet = file.size();
    Pcapng::appendPacket(file, 1700000000 * S, Pcapng::DataRxStart, 0, "abc", 3, QString(), QStringLiteral("n"));
    const qsizetype length = packet + Pcapng::PacketDataOffset + 16 + 2;
    QCOMPARE(qFromLittleEndian<quint16>(file.constData() + length), quint16(1));
    qToLittleEndian(quint16(commentLength), file.data() + length);
    const QString path = m_dir.filePath(QStringLiteral("damaged-%1.pcapng").arg(commentLength));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    CaptureFile capture;
    QVERIFY(capture.open(path));
    while (capture.indexMore()) {
    }
    QCOMPARE(capture.eventCount(), 1);
    QCOMPARE(capture.event(0).kind, readable ? quint8(RecordEvent::Received) : quint8(RecordEvent::Skipped));
    QCOMPARE(capture.notedEvents().size(), readable ? size_t(1) : size_t(0));
    QCOMPARE(capture.note(0), note);
    QCOMPARE(reopened(path), readable ? (Bookmarks::Notes{{0, note}}) : Bookmarks::Notes());
    // A block whose options do not read is written as it is, not grown.
    const QByteArray block = file.sliced(packet);
    const QByteArray noted = Pcapng::withNote(block, QStringLiteral("more"));
    QCOMPARE(noted == block, !readable);
    if (readable)
        QCOMPARE(
            Pcapng::commentsIn(QByteArrayView(noted).sliced(Pcapng::PacketDataOffset + 16, noted.size() - 48), false),
            (QStringList{note, QStringLiteral("more")}));
}

// Ctrl+B on a row opens the note editor; the row shows the bookmark, the
// list shows its row and note, and activating it (or F2) goes there.
void tst_Bookmarks::ctrlBListAndJumps()
{
    SessionRecord rec(m_dir.path());
    qint64 t = rec.startMonotonic();
    rec.portOpened(t, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    for (const char *bytes : {"one", "two", "three", "four"})
        rec.bytesReceived(t += S, bytes);
    rec.portClosed(t += S);
    rec.flush();
    TimelineWindow window;
    window.setSource(&rec);
    window.finishWork();
    QCOMPARE(window.model()->rowCount(), 6);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTableView *view = window.view();
    view->setFocus();

    auto answer = [](const QString &note, QString *shown) {
        QTimer::singleShot(0, [note, shown] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            *shown = dialog->textValue();
            dialog->setTextValue(note);
            dialog->accept();
        });
    };
    view->setCurrentIndex(window.model()->index(2, 0));
    QString shown = QStringLiteral("no dialog");
    answer(QStringLiteral("check here"), &shown);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(shown, QString());
    QCOMPARE(rec.bookmarks().snapshot(), (Bookmarks::Notes{{2, QStringLiteral("check here")}}));
    QCOMPARE(window.model()->index(2, TimelineModel::Time).data(Qt::DecorationRole),
             QVariant(TimelineModel::bookmarkColour()));
    // Again on the same row: the editor holds the note.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    shown = QStringLiteral("no dialog");
    answer(QStringLiteral("checked"), &shown);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(shown, QStringLiteral("check here"));
    QCOMPARE(rec.bookmarks().note(2), QStringLiteral("checked"));

    window.showBookmarks();
    BookmarkList *list = window.bookmarkList();
    QVERIFY(list && list->isVisible());
    list->refresh();
    QCOMPARE(list->list->topLevelItemCount(), 1);
    QTreeWidgetItem *item = list->list->topLevelItem(0);
    QCOMPARE(item->text(0), QStringLiteral("3"));
    QCOMPARE(item->text(2), QStringLiteral("checked"));
    QCOMPARE(item->text(1), window.model()->index(2, TimelineModel::Time).data().toString());

    view->setCurrentIndex(window.model()->index(5, 0));
    list->list->setCurrentItem(item);
    QTest::keyClick(list->list, Qt::Key_Return);
    QCOMPARE(view->currentIndex().row(), 2);
    // F2 goes round past the end to the one bookmark; none shown, it stays.
    view->setCurrentIndex(window.model()->index(4, 0));
    QVERIFY(window.goToBookmark(+1));
    QCOMPARE(view->currentIndex().row(), 2);
    window.removeBookmarkAction->trigger();
    QCOMPARE(rec.bookmarks().count(), 0);
    QVERIFY(!window.goToBookmark(-1));
}

QTEST_MAIN(tst_Bookmarks)
#include "tst_bookmarks.moc"
