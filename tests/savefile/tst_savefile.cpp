// Every writer of a file at a path the user gives, on each kind of thing that
// can be at that path: a link is never written through (what it leads to
// stays as it was), a FIFO or a folder is refused at once, a regular file is
// replaced; and a full disk is told as "disk full", the file that was there
// kept by the writers that replace it whole.

#include "dialogwatch.h"
#include "fddevice.h"
#include "leftoverrecords.h"
#include "lineobserver.h"
#include "livecapture.h"
#include "macropanel.h"
#include "monitorwindow.h"
#include "portlink.h"
#include "replacingfile.h"
#include "sessioncontroller.h"
#include "sessionrecord.h"
#include "timelinewindow.h"
#include "userfile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes at `path`; false with the reason in *why.
using Writer = std::function<bool(const QString &path, QString *why)>;

// Planted as the file a link leads to in the "link to a file" row; after a refusal it must read
// back unchanged, which shows the writer did not write through the link.
const QByteArray Precious = "the system's own file\n";
// Planted as the regular file at the path. A successful write must leave something else there, and
// diskFull checks that writers which replace the file whole still leave exactly these bytes after
// failing.
const QByteArray Old = "the file the user replaces\n";

// Gives a marker text instead of an empty array when the file cannot be opened, so a missing or
// unreadable file never compares equal to Old or Precious.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// True only when the open, the whole write and the flush all succeed.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// The port opened, then `bytes` received.
void fill(SessionRecord &record, const QByteArray &bytes)
{
    // The open event comes first so that the received bytes belong to an opened port. The flush
    // makes the bytes readable from the record before a writer reads it back.
    record.portOpened(LineObserver::now(), QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, false);
    record.bytesReceived(LineObserver::now(), bytes);
    record.flush();
}

// Maps a name from Writers to a closure that builds its own objects on each call, so no row shares
// state with another. A name not listed gives an empty std::function, and calling that throws
// std::bad_function_call.
Writer writer(const QString &name, const QString &spoolDir, const QByteArray &bytes)
{
    if (name == QLatin1String("open in place"))
        return [bytes](const QString &path, QString *why) {
            FdDevice f;
            // On a refusal, openInPlace has already filled *why; a short write reports the
            // device's own error text.
            if (!UserFile::openInPlace(&f, path, why))
                return false;
            if (f.write(bytes) != bytes.size()) {
                *why = f.errorString();
                return false;
            }
            return true;
        };
    if (name == QLatin1String("replacing file"))
        return [bytes](const QString &path, QString *why) {
            // The outcome rests on open and commit; the write's return value is not checked, so a
            // failed write counts only through what commit reports.
            ReplacingFile f(path);
            if (!f.open(why))
                return false;
            f.device()->write(bytes);
            return f.commit(why);
        };
    if (name == QLatin1String("live capture"))
        return [spoolDir, bytes](const QString &path, QString *why) {
            // The record is filled before the capture starts From::Beginning, so the received
            // bytes are already there to be written out in Raw form.
            SessionRecord record(spoolDir);
            fill(record, bytes);
            LiveCapture capture(record);
            SessionWriter::Options options;
            options.format = SessionFormat::Raw;
            options.rawKind = RecordEvent::Received;
            return capture.start(path, options, LiveCapture::From::Beginning, why) && capture.stop(why);
        };
    if (name == QLatin1String("save session"))
        return [spoolDir, bytes](const QString &path, QString *why) {
            PortLink link;
            QWidget window;
            // The window is the session's parent and deletes it when the closure returns.
            // startSave finishes later, through saveFinished: argument 0 is success and argument 1
            // is the message, read below as the result and its reason.
            auto *session = new SessionController(
                link.keepRecord(spoolDir), [&link] { return link.settings().modeText(); }, &window);
            fill(*session->record(), bytes);
            QSignalSpy finished(session, &SessionController::saveFinished);
            if (!session->startSave(path, SessionFormat::Raw) || !finished.wait(30000))
                return false;
            *why = finished.first().at(1).toString();
            return finished.first().at(0).toBool();
        };
    if (name == QLatin1String("save view"))
        return [](const QString &path, QString *why) {
            // saveView takes no reason argument, so the reason is the text of any message boxes
            // the log caught, joined one per line.
            TimelineWindow window;
            MessageBoxLog boxes;
            const bool ok = window.saveView(path);
            *why = boxes.texts().join(u'\n');
            return ok;
        };
    if (name == QLatin1String("monitor save"))
        return [spoolDir](const QString &path, QString *why) {
            MonitorWindow window(nullptr, spoolDir);
            return window.save(path, why);
        };
    if (name == QLatin1String("macro export"))
        return [](const QString &path, QString *why) {
            MacroPanel panel;
            return panel.exportTo(path, why);
        };
    if (name == QLatin1String("left-over record save"))
        return [spoolDir, bytes](const QString &path, QString *why) {
            QString spool;
            {
                // The inner scope destroys the record after keepSpool, leaving its spool file on
                // disk as a crash would, for LeftoverRecords to save.
                SessionRecord crashed(spoolDir);
                fill(crashed, bytes);
                crashed.keepSpool();
                spool = crashed.spoolPath();
            }
            QString savedAs;
            const bool saved = LeftoverRecords::save(spool, path, LeftoverRecords::Existing::Replace, &savedAs, why);
            QFile::remove(spool); // not offered to the next row's record
            // A save that landed under a name other than path counts as a failure.
            return saved && savedAs == path;
        };
    return {};
}

// Every row of both data functions comes from this list, in this order; each name must match one
// that writer() knows.
const QStringList Writers{QStringLiteral("open in place"), QStringLiteral("replacing file"),
                          QStringLiteral("live capture"),  QStringLiteral("save session"),
                          QStringLiteral("save view"),     QStringLiteral("monitor save"),
                          QStringLiteral("macro export"),  QStringLiteral("left-over record save")};

} // namespace

// Runs each writer against each kind of thing planted at the target path, then against a file
// system with no room left.
class tst_SaveFile : public QObject
{
    Q_OBJECT

private slots:
    void writers_data();
    void writers();
    void diskFull_data();
    void diskFull();
};

void tst_SaveFile::writers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("refusal"); // empty: the write is made
    // Crossed with the 8 writers this gives 56 rows. An empty refusal means the write must
    // succeed; otherwise the reason must contain that text.
    const QList<std::pair<QString, QString>> planted{
        {QStringLiteral("nothing"), QString()},
        {QStringLiteral("regular file"), QString()},
        {QStringLiteral("link to a file"), QStringLiteral("is a link")},
        {QStringLiteral("link to nothing"), QStringLiteral("is a link")},
        {QStringLiteral("FIFO nobody reads"), QStringLiteral("is not a regular file")},
        {QStringLiteral("FIFO being read"), QStringLiteral("is not a regular file")},
        {QStringLiteral("folder"), QStringLiteral("is not a regular file")},
    };
    for (const QString &name : Writers) {
        for (const auto &[what, refusal] : planted)
            QTest::newRow(qPrintable(name + QStringLiteral(", ") + what)) << name << what << refusal;
    }
}

void tst_SaveFile::writers()
{
    QFETCH(QString, name);
    QFETCH(QString, planted);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    // The spool lives in its own directory so that dir holds only what the row planted, which the
    // entry count at the end relies on.
    QTemporaryDir spool;
    QVERIFY(dir.isValid() && spool.isValid());
    const QString path = dir.filePath(QStringLiteral("out.bin"));
    const QString target = dir.filePath(QStringLiteral("passwd"));
    QByteArray path8 = QFile::encodeName(path);
    int reader = -1;
    // Closes the FIFO's read end on every way out of the test, including a failed QVERIFY that
    // returns early.
    const auto closeReader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    if (planted == QLatin1String("regular file")) {
        QVERIFY(put(path, Old));
    } else if (planted == QLatin1String("link to a file")) {
        QVERIFY(put(target, Precious));
        QVERIFY(QFile::link(target, path));
    } else if (planted == QLatin1String("link to nothing")) {
        QVERIFY(QFile::link(target, path));
    } else if (planted.startsWith(QLatin1String("FIFO"))) {
        QCOMPARE(::mkfifo(path8.constData(), 0600), 0);
        if (planted == QLatin1String("FIFO being read"))
            QVERIFY((reader = ::open(path8.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out.bin")));
    }
    struct stat before
    {};
    // lstat describes the planted entry itself, never what a link leads to. existed is false only
    // in the "nothing" row, which never reaches the refusal checks.
    const bool existed = ::lstat(path8.constData(), &before) == 0;

    // A FIFO would hold a blocking open up for ever: the test's time limit
    // tells that apart from a refusal.
    QString why;
    const bool written = writer(name, spool.path(), "new bytes\n")(path, &why);
    if (refusal.isEmpty()) {
        QVERIFY2(written, qPrintable(why));
        // A success must leave a real, non-empty regular file that is not a link and does not hold
        // Old.
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(path).size() > 0);
        QVERIFY(contents(path) != Old);
        return;
    }
    QVERIFY2(!written, qPrintable(name));
    QVERIFY2(why.contains(refusal), qPrintable(why));
    // What was there is there still, and what a link leads to is as it was.
    struct stat after
    {};
    QVERIFY(existed && ::lstat(path8.constData(), &after) == 0);
    // The same inode and file type show the planted entry was neither replaced nor removed and
    // made again.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (planted == QLatin1String("link to a file"))
        QCOMPARE(contents(target), Precious);
    if (planted == QLatin1String("link to nothing"))
        QVERIFY(!QFileInfo::exists(target));
    if (reader >= 0) {
        char c;
        // read() returning 0 means no bytes are waiting in the FIFO and no writer holds it open.
        QCOMPARE(::read(reader, &c, 1), ssize_t(0)); // no writer came and went, nothing was written
    }
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             planted == QLatin1String("link to a file") ? 2 : 1);
}

// A file system with no room left: every writer says "disk full", and one
// that replaces a file whole leaves the old one as it was.
void tst_SaveFile::diskFull_data()
{
    // keepsOld is false for the two writers that write into the file at the path itself. Left-over
    // record save is left out because it moves or copies a spool file whole rather than writing
    // the bytes itself.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("keepsOld");
    for (const QString &name : Writers) {
        if (name != QLatin1String("left-over record save")) // moved or copied whole, not written here
            QTest::newRow(qPrintable(name))
                << name << (name != QLatin1String("open in place") && name != QLatin1String("live capture"));
    }
}

void tst_SaveFile::diskFull()
{
    QFETCH(QString, name);
    QFETCH(bool, keepsOld);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString full = dir.filePath(QStringLiteral("full"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("full")));
    QProcess mount;
    // A 64 KiB tmpfs of its own, so the test can fill it without touching the real disk; mounting
    // usually needs root.
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=64k"), QStringLiteral("tmpfs"), full});
    if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP("a small file system cannot be mounted here (needs root)");
    // Unmounts on every way out, failures included, so the tmpfs is never left mounted under a
    // directory that is being removed.
    const auto unmount = qScopeGuard([full] { QProcess::execute(QStringLiteral("umount"), {full}); });

    const QString path = full + QStringLiteral("/out.bin");
    // Old goes in before the filler, so the file being replaced already has its room.
    QVERIFY(put(path, Old));
    {
        // Whatever room is left goes to a filler.
        QFile filler(full + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Stops at the first short write or failed flush, when the file system has no room left;
        // the filler closes at the end of the scope.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QString why;
    // More than the whole file system holds.
    const QByteArray bytes(100000, 'x');
    QVERIFY(!writer(name, dir.filePath(QStringLiteral("spool")), bytes)(path, &why));
    QVERIFY2(why.contains(QLatin1String("disk full")), qPrintable(why));
    if (keepsOld)
        QCOMPARE(contents(path), Old);
    // Only out.bin and filler may remain; a third entry would be a temporary file the failed
    // writer left behind.
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// Full application main, because several writers make widgets.
QTEST_MAIN(tst_SaveFile)
#include "tst_savefile.moc"
