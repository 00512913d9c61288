#include "leftoverrecords.h"
#include "pcapngfile.h"
#include "scratchfile.h"
#include "sessionrecord.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record as a crash leaves it: whole, unlocked, still in the folder.
QString leaveRecord(const QString &dir, const QString &device, const QByteArray &bytes)
{
    SessionRecord crashed(dir);
    if (!device.isEmpty())
        crashed.portOpened(LineObserver::now(), device, QStringLiteral("9600,N,8,1"), 0, false);
    crashed.bytesReceived(LineObserver::now(), bytes);
    crashed.keepSpool();
    return crashed.spoolPath();
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Files are made under a known umask here, and it is put back after.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class tst_LeftoverRecords : public QObject
{
    Q_OBJECT

private slots:
    void onlyWholeUnheldRecordsAreOfferedAndNothingBlocksTheScan();
    void savingNeverLosesTheRecordNorWhatItReplaces();
    void savingToAnotherFileSystemCopiesBesideTheTargetFirst();
    void spoolFolderIsTheUsersAlone();
};

// A folder holding two crashed runs' records beside a live one and every
// kind of thing a record's name can stand for: only the two are offered, with
// their port, and the scan returns even where opening the file would wait for
// ever (a pipe, reached directly or through a link). What is not a record is
// neither offered nor deleted.
void tst_LeftoverRecords::onlyWholeUnheldRecordsAreOfferedAndNothingBlocksTheScan()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString withPort = leaveRecord(dir.path(), QStringLiteral("/dev/ttyUSB7"), "abc");
    const QString withoutPort = leaveRecord(dir.path(), QString(), "def");
    SessionRecord live(dir.path());
    live.bytesReceived(LineObserver::now(), "still running");
    live.flush();

    const QByteArray whole = contents(withPort);
    QVERIFY(whole.size() > 100);
    QVERIFY(QDir(elsewhere.path()).mkdir(QStringLiteral("x")));
    const QString pipe = elsewhere.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("session-zz-pipe.pcapng"))).constData(), 0600), 0);
    const QString outsideRecord = elsewhere.filePath(QStringLiteral("x/record.pcapng"));
    QVERIFY(write(outsideRecord, whole));
    QVERIFY(QFile::link(pipe, dir.filePath(QStringLiteral("session-zz-linkpipe.pcapng"))));
    QVERIFY(QFile::link(outsideRecord, dir.filePath(QStringLiteral("session-zz-link.pcapng"))));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("session-zz-folder.pcapng")));
    const QMap<QString, QByteArray> junk{
        {QStringLiteral("session-zz-empty.pcapng"), QByteArray()},
        {QStringLiteral("session-zz-text.pcapng"), QByteArray("Not a capture at all, only words here.\n\n\n\n\n\n"
                                                              "More words to make it long enough to look at.\n")},
        {QStringLiteral("session-zz-cut-header.pcapng"), whole.left(40)},
        {QStringLiteral("session-zz-cut-packet.pcapng"), whole.left(whole.size() - 6)},
        {QStringLiteral("session-zz-no-interface.pcapng"),
         whole.left(qFromLittleEndian<quint32>(whole.constData() + 4))},
        {QStringLiteral("session-zz-bad-magic.pcapng"), QByteArray(whole).replace(8, 4, "\x01\x02\x03\x04")},
        {QStringLiteral("session-zz-bad-length.pcapng"), QByteArray(whole).replace(4, 1, "\x30")},
    };
    for (auto j = junk.cbegin(); j != junk.cend(); ++j)
        QVERIFY(write(dir.filePath(j.key()), j.value()));

    // Opening a pipe waits for a writer; should the scan do so, a writer
    // comes along (after far longer than any scan takes) so that the test
    // ends and says why instead of hanging.
    QList<LeftoverRecord> found;
    QStringList orphans;
    std::unique_ptr<QThread> scan(QThread::create([&] {
        found = LeftoverRecords::scan(dir.path());
        orphans = SessionRecord::orphanedSpools(dir.path());
    }));
    scan->start();
    if (!scan->wait(QDeadlineTimer(60000))) {
        for (const QString &p : {pipe, dir.filePath(QStringLiteral("session-zz-pipe.pcapng"))}) {
            const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        scan->wait();
        QFAIL("the scan waited on a pipe");
    }

    QCOMPARE(found.size(), 2);
    QStringList paths;
    for (const LeftoverRecord &r : found) {
        paths << r.path;
        const QFileInfo info(r.path);
        QCOMPARE(r.size, info.size());
        QCOMPARE(r.lastWritten, info.lastModified());
        QCOMPARE(r.port, r.path == withPort ? QStringLiteral("/dev/ttyUSB7") : QString());
    }
    QCOMPARE(QSet<QString>(paths.cbegin(), paths.cend()), (QSet<QString>{withPort, withoutPort}));
    QCOMPARE(orphans, paths);

    // Not the program's to delete: none of it, nor the live record.
    QString error;
    for (auto j = junk.cbegin(); j != junk.cend(); ++j) {
        QVERIFY(!LeftoverRecords::discard(dir.filePath(j.key()), &error));
        QCOMPARE(contents(dir.filePath(j.key())), j.value());
    }
    QVERIFY(!LeftoverRecords::discard(dir.filePath(QStringLiteral("session-zz-link.pcapng")), &error));
    QCOMPARE(contents(outsideRecord), whole);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("session-zz-link.pcapng"))).isSymLink());
    QVERIFY(!LeftoverRecords::discard(live.spoolPath(), &error));
    QVERIFY(QFile::exists(live.spoolPath()));
    QVERIFY(LeftoverRecords::discard(withoutPort, &error));
    QVERIFY(!QFile::exists(withoutPort));
}

// Saving replaces a file of the target's name only by putting the record in
// its place in one step; a target that is the record itself (by its own name,
// a link or another name for the same file) is refused and the record kept.
// The saved file's mode is what the umask gives any new file.
void tst_LeftoverRecords::savingNeverLosesTheRecordNorWhatItReplaces()
{
    Umask mask(027);
    QTemporaryDir dir;
    QTemporaryDir out;
    const QString spool = leaveRecord(dir.path(), QStringLiteral("/dev/ttyS0"), "kept safe");
    const QByteArray bytes = contents(spool);
    QCOMPARE(modeOf(spool), mode_t(0600));

    const QString symlink = out.filePath(QStringLiteral("link.pcapng"));
    const QString hardlink = dir.filePath(QStringLiteral("other-name.pcapng"));
    QVERIFY(QFile::link(spool, symlink));
    QCOMPARE(::link(QFile::encodeName(spool).constData(), QFile::encodeName(hardlink).constData()), 0);
    QString savedAs;
    QString error;
    for (const QString &self : {spool, symlink, hardlink}) {
        QVERIFY2(!LeftoverRecords::save(spool, self, LeftoverRecords::Existing::Replace, &savedAs, &error),
                 qPrintable(self));
        QVERIFY(error.contains(QLatin1String("itself")));
        QCOMPARE(contents(spool), bytes);
    }
    QVERIFY(QFile::remove(hardlink));

    // A folder that is not there: nothing moves.
    QVERIFY(!LeftoverRecords::save(spool, out.filePath(QStringLiteral("none/x.pcapng")),
                                   LeftoverRecords::Existing::Replace, &savedAs, &error));
    QCOMPARE(contents(spool), bytes);

    // Over a file the user chose to replace.
    const QString target = out.filePath(QStringLiteral("saved.pcapng"));
    QVERIFY(write(target, "the old file"));
    QVERIFY2(LeftoverRecords::save(spool, target, LeftoverRecords::Existing::Replace, &savedAs, &error),
             qPrintable(error));
    QCOMPARE(savedAs, target);
    QCOMPARE(contents(target), bytes);
    QVERIFY(!QFile::exists(spool));
    QCOMPARE(modeOf(target), mode_t(0640));
    QVERIFY(readPcapngFile(target).ok);

    // Into a folder where the name is taken: the file there stays.
    const QString second = leaveRecord(dir.path(), QString(), "second");
    const QString taken = out.filePath(QFileInfo(second).fileName());
    QVERIFY(write(taken, "someone else's"));
    QVERIFY2(LeftoverRecords::save(second, taken, LeftoverRecords::Existing::NumberAnew, &savedAs, &error),
             qPrintable(error));
    QCOMPARE(savedAs, taken.chopped(7) + QStringLiteral("-1.pcapng"));
    QCOMPARE(contents(taken), QByteArray("someone else's"));
    QVERIFY(contents(savedAs).contains("second"));
    QVERIFY(!QFile::exists(second));

    // What is no longer a left-over record is not saved.
    QVERIFY(!LeftoverRecords::save(second, out.filePath(QStringLiteral("gone.pcapng")),
                                   LeftoverRecords::Existing::Replace, &savedAs, &error));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("gone.pcapng"))));
}

// To another file system a record is copied to a file beside the target,
// which takes the target's place only once it is whole; the record goes only
// after that. A cancelled copy leaves the record, the target, and nothing
// else.
void tst_LeftoverRecords::savingToAnotherFileSystemCopiesBesideTheTargetFirst()
{
    Umask mask(002);
    QTemporaryDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/tst_leftoverrecords-XXXXXX"));
    struct stat a
    {};
    struct stat b
    {};
    if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("no second file system to save to");

    const QString spool = leaveRecord(dir.path(), QStringLiteral("/dev/ttyACM0"), QByteArray(300000, 'x'));
    const QByteArray bytes = contents(spool);
    const QString target = QDir(other.path()).filePath(QStringLiteral("copied.pcapng"));
    QVERIFY(write(target, "the old file"));
    QString savedAs;
    QString error;

    const std::atomic<bool> cancelled{true};
    QVERIFY(!LeftoverRecords::save(spool, target, LeftoverRecords::Existing::Replace, &savedAs, &error, &cancelled));
    QCOMPARE(contents(spool), bytes);
    QCOMPARE(contents(target), QByteArray("the old file"));
    QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copied.pcapng")});

    QVERIFY2(LeftoverRecords::save(spool, target, LeftoverRecords::Existing::Replace, &savedAs, &error),
             qPrintable(error));
    QCOMPARE(contents(target), bytes);
    QVERIFY(!QFile::exists(spool));
    QCOMPARE(modeOf(target), mode_t(0664));
    QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copied.pcapng")});
}

// Other users cannot list the spool folder: a new one is made 0700 (with the
// folders above it that were missing), one an older run left open to others
// is closed, a folder the user linked elsewhere is theirs to arrange; the
// spool itself is 0600.
void tst_LeftoverRecords::spoolFolderIsTheUsersAlone()
{
    Umask mask(022);
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("cache/NerovaPortlark"));
    {
        SessionRecord record(fresh);
        QVERIFY2(record.isValid(), qPrintable(record.errorString()));
        QCOMPARE(modeOf(fresh), mode_t(0700));
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("cache"))), mode_t(0700));
        QCOMPARE(modeOf(record.spoolPath()), mode_t(0600));
    }
    const QString old = dir.filePath(QStringLiteral("old"));
    QVERIFY(QDir(dir.path()).mkdir(old));
    QVERIFY(::chmod(QFile::encodeName(old).constData(), 0755) == 0);
    {
        SessionRecord record(old);
        QVERIFY(record.isValid());
        QCOMPARE(modeOf(old), mode_t(0700));
    }
    const QString target = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir(dir.path()).mkdir(target));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("linked"))));
    QVERIFY(makePrivateFolder(dir.filePath(QStringLiteral("linked"))));
    QCOMPARE(modeOf(target), mode_t(0755));
    // A file where the folder should be is not a folder.
    QVERIFY(write(dir.filePath(QStringLiteral("file")), "x"));
    QVERIFY(!makePrivateFolder(dir.filePath(QStringLiteral("file"))));
    QVERIFY(!SessionRecord(dir.filePath(QStringLiteral("file"))).isValid());
}

QTEST_GUILESS_MAIN(tst_LeftoverRecords)
#include "tst_leftoverrecords.moc"
