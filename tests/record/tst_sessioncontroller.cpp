#include "dialogwatch.h"
#include "pcapngfile.h"
#include "portlink.h"
#include "sessioncontroller.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <sys/stat.h>
#include <memory>

namespace {

// Answers the modal dialogs the controller opens, in order, each by one step.
class DialogAnswerer : public QObject
{
public:
    using Step = std::function<bool(QWidget *)>; // true once it has answered
    explicit DialogAnswerer(QList<Step> steps)
        : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w) {
                // A question that leaves the window usable is not modal.
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (top->isVisible() && qobject_cast<QMessageBox *>(top))
                        w = top;
                }
            }
            if (w && !m_steps.isEmpty() && m_steps.first()(w))
                m_steps.removeFirst();
        });
        m_timer.start(20);
    }
    // Every step taken and its dialog gone: a click is queued, so the box it
    // closes may still be up when the last step returns.
    bool done() const { return m_steps.isEmpty() && !QApplication::activeModalWidget() && !visibleMessageBox(); }
    // Every step taken, whatever the last one opens.
    bool stepsTaken() const { return m_steps.isEmpty(); }

private:
    QList<Step> m_steps;
    QTimer m_timer;
};

DialogAnswerer::Step fileDialog(const QString &filterStart, const QString &path)
{
    return [=](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        if (!d)
            return false;
        // The dialog fills its name box again while it loads the folder, so
        // the answer is given once it has settled, right before accepting.
        QTimer::singleShot(200, d, [d, filterStart, path] {
            for (const QString &f : d->nameFilters()) {
                if (f.startsWith(filterStart))
                    d->selectNameFilter(f);
            }
            d->selectFile(path);
            if (auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            QMetaObject::invokeMethod(d, "accept");
        });
        return true;
    };
}

DialogAnswerer::Step button(const QString &text)
{
    return [=](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == text) {
                // Queued: what the click opens must not run inside this timer.
                QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    };
}

struct Window
{
    explicit Window(const QString &spoolDir)
        : menu(QStringLiteral("&Session"), &widget)
        , status(&widget)
        , controller(new SessionController(
              link.keepRecord(spoolDir), [this] { return link.settings().modeText(); }, &widget))
    {
        // Placed as the terminal window places it.
        menu.addActions(controller->sessionActions());
        for (QWidget *w : controller->statusWidgets())
            status.addPermanentWidget(w);
        controller->setMessageLine([this](const QString &text, int ms) { status.showMessage(text, ms); },
                                   [this] { return status.currentMessage(); });
    }
    // The record is the link's, and outlives the window as in the program.
    PortLink link;
    QWidget widget;
    QMenu menu;
    QStatusBar status;
    SessionController *controller;
};

} // namespace

class tst_SessionController : public QObject
{
    Q_OBJECT

private slots:
    void menuSavesRawSentBytesThroughTheDialogs();
    void liveCaptureWritesWhatArrivesWhileItRuns();
    void leftoverSpoolsAreOfferedInOneDialog();
    void fileDialogsOpenInTheFolderLastUsed();
    void exitDuringLiveCaptureEndsItComplete();
    void exitMidSaveKeepsTheSpool();
    void liveCaptureRotatesThroughARingChosenInTheDialog();
};

void tst_SessionController::menuSavesRawSentBytesThroughTheDialogs()
{
    QTemporaryDir dir;
    Window w(dir.filePath(QStringLiteral("spool")));
    QStringList texts;
    for (QAction *a : w.menu.actions())
        texts << a->text();
    QCOMPARE(texts, (QStringList{"Save Session...", "Start Live Capture...", "Stop Live Capture"}));
    QVERIFY(w.controller->saveAction()->isEnabled());
    QVERIFY(!w.controller->stopCaptureAction()->isEnabled());

    SessionRecord *r = w.controller->record();
    r->bytesSent(LineObserver::now(), QByteArray("\x00\x01sent\xff", 7));
    r->bytesReceived(LineObserver::now(), "received");
    r->bytesSent(LineObserver::now(), "more");

    const QString path = dir.filePath(QStringLiteral("tx.bin"));
    QSignalSpy finished(w.controller, &SessionController::saveFinished);
    DialogAnswerer answers({fileDialog(QStringLiteral("Raw"), path), button(QStringLiteral("&Sent"))});
    w.controller->saveAction()->trigger();
    QVERIFY(finished.wait(20000));
    QVERIFY(answers.done());
    QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\x00\x01sent\xff"
                                     "more",
                                     11));

    // Storage trouble shows in the status bar until it clears.
    w.widget.resize(800, 400);
    w.status.setGeometry(0, 376, 800, 24);
    w.widget.show();
    auto *label = w.status.findChild<QLabel *>(QStringLiteral("sessionProblem"));
    QVERIFY(label);
    emit r->storageProblem(QStringLiteral("Session record: disk nearly full (12 MiB free in /x)"));
    QVERIFY(!label->isHidden());
    QTRY_COMPARE(label->text(), QStringLiteral("Session record: disk nearly full (12 MiB free in /x)"));
    emit r->storageProblem(QString());
    QVERIFY(label->isHidden());

    // A long note is cut to fit the window, whole in its tooltip, and stays
    // until the user clicks it away; only a new note shows again.
    const QString lost = QStringLiteral("Session record: cannot write to /home/someone/.cache/NerovaPortlark (No "
                                        "space left on device); 123456789 bytes received, 0 bytes sent not kept");
    emit r->storageProblem(lost);
    QVERIFY(!label->isHidden());
    QVERIFY(label->toolTip().startsWith(lost));
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= w.widget.width() / 2);
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(label->isHidden());
    emit r->storageProblem(lost);
    QVERIFY(label->isHidden());
    emit r->storageProblem(QStringLiteral("Session record: 5 bytes received, 0 bytes sent not kept"));
    QVERIFY(!label->isHidden());
}

void tst_SessionController::liveCaptureWritesWhatArrivesWhileItRuns()
{
    QTemporaryDir dir;
    Window w(dir.filePath(QStringLiteral("spool")));
    SessionRecord *r = w.controller->record();
    r->bytesReceived(LineObserver::now(), "before");
    const QString path = dir.filePath(QStringLiteral("live.bin"));
    QVERIFY(w.controller->startLiveCapture(path, SessionFormat::Raw, RecordEvent::Received));
    QVERIFY(w.controller->isCapturing());
    QVERIFY(!w.controller->startCaptureAction()->isEnabled());
    QVERIFY(w.controller->stopCaptureAction()->isEnabled());
    r->bytesReceived(LineObserver::now(), "during 1,");
    r->bytesSent(LineObserver::now(), "not this");
    QFile f(path);
    // Written as it comes, without waiting for the stop.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(9), 10000);
    r->bytesReceived(LineObserver::now(), " during 2");
    w.controller->stopCaptureAction()->trigger();
    QVERIFY(!w.controller->isCapturing());
    r->bytesReceived(LineObserver::now(), "after");
    r->flush();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("during 1, during 2"));
}

// Many runs that did not end properly leave many spools: they are offered in
// one dialog that leaves the window usable, each with its size, time and
// port; discarding asks first; a save never loses the record, also onto its
// own name; and the choices for all of them save into one folder, keeping
// the files already there, or discard them.
void tst_SessionController::leftoverSpoolsAreOfferedInOneDialog()
{
    const mode_t oldMask = ::umask(022);
    auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
    QTemporaryDir dir;
    const QString spoolDir = dir.filePath(QStringLiteral("spool"));
    auto leaveSpool = [&](const QString &device, const QByteArray &bytes) {
        SessionRecord crashed(spoolDir);
        if (!device.isEmpty())
            crashed.portOpened(LineObserver::now(), device, QStringLiteral("9600,N,8,1"), 0, false);
        crashed.bytesReceived(LineObserver::now(), bytes);
        crashed.keepSpool();
        return crashed.spoolPath();
    };
    auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const QString first = leaveSpool(QStringLiteral("/dev/ttyUSB3"), "first left behind");
    const QString second = leaveSpool(QString(), "second left behind");
    QStringList copies;
    for (int i = 0; i < 200; ++i) {
        copies << QDir(spoolDir).filePath(QStringLiteral("session-19990101-000000-%1.pcapng").arg(i + 100));
        QVERIFY(write(copies.last(), contents(first)));
    }
    const QString junk = QDir(spoolDir).filePath(QStringLiteral("session-junk.pcapng"));
    QVERIFY(write(junk, "not a record"));
    Window w(spoolDir);

    auto dialogs = [&] { return w.widget.findChildren<QDialog *>(QStringLiteral("leftoverRecordsDialog")); };
    auto list = [&] { return dialogs().constFirst()->findChild<QTreeWidget *>(QStringLiteral("leftoverRecordList")); };
    auto click
        = [&](const char *name) { dialogs().constFirst()->findChild<QPushButton *>(QLatin1String(name))->click(); };
    auto row = [&](const QString &spool) -> QTreeWidgetItem * {
        const QList<QTreeWidgetItem *> found = list()->findItems(QFileInfo(spool).fileName(), Qt::MatchExactly, 0);
        return found.size() == 1 ? found.constFirst() : nullptr;
    };
    auto select = [&](const QString &spool) {
        QTreeWidgetItem *item = row(spool);
        if (item)
            list()->setCurrentItem(item);
        return item != nullptr;
    };
    auto ownSpoolAndJunkOnly = [&] {
        return QDir(spoolDir).entryList({QStringLiteral("*.pcapng")}, QDir::Files)
               == (QStringList{QFileInfo(w.controller->record()->spoolPath()).fileName(),
                               QStringLiteral("session-junk.pcapng")});
    };

    // One dialog, not one box per spool; asked again, still one.
    w.controller->offerOrphanedSpools();
    w.controller->offerOrphanedSpools();
    QCOMPARE(dialogs().size(), 1);
    QVERIFY(dialogs().constFirst()->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!visibleMessageBox());
    QCOMPARE(list()->topLevelItemCount(), 202);
    QVERIFY(row(first) && row(second) && !row(junk) && !row(w.controller->record()->spoolPath()));
    QCOMPARE(row(first)->text(3), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(row(second)->text(3), QStringLiteral("no port opened"));
    QCOMPARE(row(first)->text(1), QLocale().formattedDataSize(QFileInfo(first).size()));
    QCOMPARE(row(first)->text(2), QLocale().toString(QFileInfo(first).lastModified(), QLocale::ShortFormat));

    // Later: all stay.
    click("leftoverLater");
    QTRY_VERIFY(dialogs().isEmpty());
    QVERIFY(QFile::exists(first) && QFile::exists(second) && QFile::exists(copies.last()));

    // Discarding one asks first; Cancel keeps it.
    w.controller->offerOrphanedSpools();
    QCOMPARE(dialogs().size(), 1);
    QVERIFY(select(first));
    {
        DialogAnswerer answers({button(QStringLiteral("Cancel"))});
        click("leftoverDiscard");
        QTRY_VERIFY(answers.done());
    }
    QVERIFY(QFile::exists(first));
    QVERIFY(select(first));
    {
        DialogAnswerer answers({button(QStringLiteral("&Discard"))});
        click("leftoverDiscard");
        QTRY_VERIFY(answers.done());
    }
    QVERIFY(!QFile::exists(first));
    QVERIFY(!row(first));
    QCOMPARE(list()->topLevelItemCount(), 201);

    // Saved where the user says, readable as the user's other files are.
    const QString saved = dir.filePath(QStringLiteral("rescued.pcapng"));
    QVERIFY(select(second));
    {
        DialogAnswerer answers({fileDialog(QStringLiteral("pcapng"), saved)});
        click("leftoverSave");
        QTRY_VERIFY(answers.done());
    }
    QTRY_VERIFY(!QFile::exists(second));
    QVERIFY(contents(saved).contains("second left behind"));
    QCOMPARE(QFile::permissions(saved), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                            | QFile::ReadGroup | QFile::ReadOther);
    QTRY_VERIFY(!row(second));

    // Saved onto its own name (the dialog asks about replacing it): refused,
    // and the record is still there.
    const QByteArray copyBytes = contents(copies[0]);
    QVERIFY(select(copies[0]));
    {
        DialogAnswerer answers({fileDialog(QStringLiteral("pcapng"), copies[0]), button(QStringLiteral("&Yes"))});
        click("leftoverSave");
        // The refusal's box may already be up once the last step is taken.
        QTRY_VERIFY(answers.stepsTaken());
    }
    QTRY_VERIFY(visibleMessageBox() && visibleMessageBox()->objectName() == QLatin1String("leftoverFailureBox"));
    QVERIFY(visibleMessageBox()->text().contains(QLatin1String("itself")));
    visibleMessageBox()->close();
    QCOMPARE(contents(copies[0]), copyBytes);
    QVERIFY(row(copies[0]));

    // Discard All asks first too.
    {
        DialogAnswerer answers({button(QStringLiteral("Cancel"))});
        click("leftoverDiscardAll");
        QTRY_VERIFY(answers.done());
    }
    QCOMPARE(list()->topLevelItemCount(), 200);
    QVERIFY(QFile::exists(copies.last()));
    {
        DialogAnswerer answers({button(QStringLiteral("Discard &All"))});
        click("leftoverDiscardAll");
        QTRY_VERIFY(answers.done());
    }
    QTRY_VERIFY(dialogs().isEmpty());
    for (const QString &c : std::as_const(copies))
        QVERIFY(!QFile::exists(c));
    QVERIFY(ownSpoolAndJunkOnly());
    QCOMPARE(contents(junk), QByteArray("not a record"));

    // All saved to one folder, where a file of the same name stays.
    const QString third = leaveSpool(QStringLiteral("/dev/ttyS1"), "third");
    const QString fourth = leaveSpool(QStringLiteral("/dev/ttyS2"), "fourth");
    const QString folder = dir.filePath(QStringLiteral("kept"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("kept")));
    const QString clash = QDir(folder).filePath(QFileInfo(third).fileName());
    QVERIFY(write(clash, "already here"));
    w.controller->offerOrphanedSpools();
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(list()->topLevelItemCount(), 2);
    {
        DialogAnswerer answers({fileDialog(QString(), folder)});
        click("leftoverSaveAll");
        QTRY_VERIFY(answers.done());
    }
    QTRY_VERIFY(dialogs().isEmpty());
    QVERIFY(ownSpoolAndJunkOnly());
    QCOMPARE(contents(clash), QByteArray("already here"));
    QStringList found; // what each file in the folder holds, in name order
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray bytes = contents(QDir(folder).filePath(name));
        found << (bytes.contains("third") ? "third" : bytes.contains("fourth") ? "fourth" : QString::fromLatin1(bytes));
    }
    found.sort();
    QCOMPARE(found, (QStringList{"already here", "fourth", "third"}));
    QVERIFY(SessionRecord::orphanedSpools(spoolDir).isEmpty());
}

// Save Session, Start Live Capture and the left-over records' Save open in
// the folder a file was last saved to, in this run and the next (the
// program's settings keep it); a folder since removed is not offered.
void tst_SessionController::fileDialogsOpenInTheFolderLastUsed()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("portlark.ini"));
    const QString spoolDir = dir.filePath(QStringLiteral("spool"));
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString rescued = dir.filePath(QStringLiteral("rescued"));
    QVERIFY(QDir().mkpath(logs) && QDir().mkpath(rescued));
    QString openedIn;
    // Notes the folder the file dialog opened in, then answers it.
    auto noteThen = [&openedIn](DialogAnswerer::Step answer) -> DialogAnswerer::Step {
        return [&openedIn, answer](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            if (!d)
                return false;
            openedIn = d->directory().absolutePath();
            return answer(w);
        };
    };
    const DialogAnswerer::Step cancel = [](QWidget *w) {
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        return true;
    };
    const QString home = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).isDir()
                             ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                             : QDir::homePath();
    {
        QSettings settings(ini, QSettings::IniFormat);
        Window w(spoolDir);
        w.controller->setSettings(&settings);
        w.controller->record()->bytesReceived(LineObserver::now(), "bytes");
        QSignalSpy finished(w.controller, &SessionController::saveFinished);
        {
            DialogAnswerer answers(
                {noteThen(fileDialog(QStringLiteral("pcapng"), QDir(logs).filePath(QStringLiteral("a.pcapng"))))});
            w.controller->saveAction()->trigger();
            QVERIFY(finished.wait(20000));
            QTRY_VERIFY(answers.done());
        }
        QCOMPARE(openedIn, home);
        {
            DialogAnswerer answers({noteThen(cancel)});
            w.controller->startCaptureAction()->trigger();
            QTRY_VERIFY(answers.done());
        }
        QCOMPARE(openedIn, logs);
        QVERIFY(!w.controller->isCapturing());
    }

    // The next run: a record left behind is saved from the folder last used,
    // and where it went is where the next save starts.
    {
        SessionRecord crashed(spoolDir);
        crashed.bytesReceived(LineObserver::now(), "left behind");
        crashed.keepSpool();
    }
    {
        QSettings settings(ini, QSettings::IniFormat);
        Window w(spoolDir);
        w.controller->setSettings(&settings);
        w.controller->offerOrphanedSpools();
        auto *offer = w.widget.findChild<QDialog *>(QStringLiteral("leftoverRecordsDialog"));
        QVERIFY(offer);
        auto *list = offer->findChild<QTreeWidget *>(QStringLiteral("leftoverRecordList"));
        QCOMPARE(list->topLevelItemCount(), 1);
        list->setCurrentItem(list->topLevelItem(0));
        {
            DialogAnswerer answers(
                {noteThen(fileDialog(QStringLiteral("pcapng"), QDir(rescued).filePath(QStringLiteral("r.pcapng"))))});
            offer->findChild<QPushButton *>(QStringLiteral("leftoverSave"))->click();
            QTRY_VERIFY(answers.done());
        }
        QCOMPARE(openedIn, logs);
        QTRY_VERIFY(QFile::exists(QDir(rescued).filePath(QStringLiteral("r.pcapng"))));
        {
            DialogAnswerer answers({noteThen(cancel)});
            w.controller->saveAction()->trigger();
            QTRY_VERIFY(answers.done());
        }
        QCOMPARE(openedIn, rescued);

        // Gone since: the dialog opens where it would the first time.
        QVERIFY(QDir(rescued).removeRecursively());
        {
            DialogAnswerer answers({noteThen(cancel)});
            w.controller->saveAction()->trigger();
            QTRY_VERIFY(answers.done());
        }
        QCOMPARE(openedIn, home);
    }
}

// The program ending while a live capture runs (File > Exit, a signal) ends
// the capture complete, with what the record still held in memory, and
// nothing the record does at its own end reaches what is already gone.
void tst_SessionController::exitDuringLiveCaptureEndsItComplete()
{
    QTemporaryDir dir;
    auto w = std::make_unique<Window>(dir.filePath(QStringLiteral("spool")));
    SessionRecord *r = w->controller->record();
    const QString path = dir.filePath(QStringLiteral("live.pcapng"));
    QVERIFY(w->controller->startLiveCapture(path, SessionFormat::Pcapng));
    QByteArray all;
    for (int i = 0; i < 60; ++i) {
        const QByteArray bytes = QByteArray::number(i).repeated(50);
        r->bytesReceived(LineObserver::now(), bytes);
        all += bytes;
        if (i % 20 == 0)
            QTest::qWait(120); // some of it reaches the file while it runs
    }
    QVERIFY(QFileInfo(path).size() < all.size()); // the rest is still buffered
    w.reset();

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    // The packets as a reader sees them: block by block, each 40 bytes of
    // block and serial header before the line's bytes.
    QByteArray received;
    qsizetype at = 0;
    while (at + 12 <= file.size()) {
        const quint32 type = qFromLittleEndian<quint32>(file.constData() + at);
        const quint32 length = qFromLittleEndian<quint32>(file.constData() + at + 4);
        QVERIFY(length >= 12 && at + length <= file.size());
        if (type == 6) {
            const quint32 captured = qFromLittleEndian<quint32>(file.constData() + at + 20);
            received += file.mid(at + 40, captured - 12);
        }
        at += length;
    }
    QCOMPARE(at, file.size());
    QCOMPARE(received, all);
}

// Ending the program in the middle of a save keeps the session's spool, to
// be offered back at the next start, and leaves no half-written file where
// the save was going; it waits only for a few MiB to be written, not for the
// rest of the save.
void tst_SessionController::exitMidSaveKeepsTheSpool()
{
    QTemporaryDir dir;
    const QString spoolDir = dir.filePath(QStringLiteral("spool"));
    auto w = std::make_unique<Window>(spoolDir);
    SessionRecord *r = w->controller->record();
    const QByteArray chunk(65536, 'z');
    for (int i = 0; i < 1000; ++i)
        r->bytesReceived(LineObserver::now(), chunk);
    r->flush();
    const QString spool = r->spoolPath();
    const QString target = dir.filePath(QStringLiteral("saved.pcapng"));
    QVERIFY(w->controller->startSave(target, SessionFormat::Pcapng));
    w.reset();
    QVERIFY(QFileInfo::exists(spool));
    QVERIFY(QFileInfo(spool).size() > 1000 * chunk.size());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("saved*")}, QDir::Files | QDir::Hidden), QStringList());
}

// Start Live Capture's file dialog offers a ring of files: checked, the
// capture rotates through as many files of the size chosen, the oldest
// going, and what is left holds the end of what came, in sequence. Save
// Session's dialog offers no ring.
void tst_SessionController::liveCaptureRotatesThroughARingChosenInTheDialog()
{
    QTemporaryDir dir;
    Window w(dir.filePath(QStringLiteral("spool")));
    SessionRecord *r = w.controller->record();
    const QString folder = dir.filePath(QStringLiteral("ring"));
    QVERIFY(QDir().mkpath(folder));
    bool offeredToSave = true;
    const DialogAnswerer::Step noRingInSave = [&offeredToSave](QWidget *dialog) {
        if (!qobject_cast<QFileDialog *>(dialog))
            return false;
        offeredToSave = dialog->findChild<QCheckBox *>(QStringLiteral("ringRotate")) != nullptr;
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return true;
    };
    {
        DialogAnswerer answers({noRingInSave});
        w.controller->saveAction()->trigger();
        QTRY_VERIFY(answers.done());
    }
    QVERIFY(!offeredToSave);

    const DialogAnswerer::Step answer = fileDialog(QStringLiteral("pcapng"), QDir(folder).filePath("live.pcapng"));
    const DialogAnswerer::Step rotate = [&answer](QWidget *dialog) {
        auto *on = dialog->findChild<QCheckBox *>(QStringLiteral("ringRotate"));
        auto *files = dialog->findChild<QSpinBox *>(QStringLiteral("ringFiles"));
        auto *size = dialog->findChild<QSpinBox *>(QStringLiteral("ringSize"));
        auto *unit = dialog->findChild<QComboBox *>(QStringLiteral("ringUnit"));
        if (!on || !files || !size || !unit || files->isEnabled())
            return false;
        on->click();
        files->setValue(3);
        size->setValue(10);
        unit->setCurrentText(QStringLiteral("kB"));
        return answer(dialog);
    };
    {
        DialogAnswerer answers({rotate});
        w.controller->startCaptureAction()->trigger();
        QTRY_VERIFY(answers.done());
    }
    QVERIFY(w.controller->isCapturing());
    QTRY_VERIFY(w.status.currentMessage().endsWith(QLatin1String(", rotating through 3 files of at most 10 kB")));

    QByteArray all;
    for (int i = 0; i < 150; ++i) {
        const QByteArray bytes = QByteArray::number(i).repeated(200 + i);
        r->bytesReceived(LineObserver::now(), bytes);
        all += bytes;
        QTest::qWait(2); // chunks some way apart, and the file written meanwhile
    }
    w.controller->stopCaptureAction()->trigger();
    QVERIFY(!w.controller->isCapturing());

    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3);
    QByteArray joined;
    int sequence = 0;
    for (const QString &name : names) {
        QVERIFY2(name.startsWith(QLatin1String("live_")) && name.endsWith(QLatin1String(".pcapng")), qPrintable(name));
        const int n = name.mid(5, 5).toInt();
        QVERIFY(sequence == 0 || n == sequence + 1);
        sequence = n;
        const PcapngFile file = readPcapngFile(QDir(folder).filePath(name));
        QVERIFY2(file.ok, qPrintable(file.error));
        QVERIFY(QFileInfo(QDir(folder).filePath(name)).size() <= 10000);
        for (const PcapngPacket &p : file.packets)
            joined += p.payload;
    }
    QVERIFY2(sequence > 4, qPrintable(names.join(u' ')));
    QVERIFY(joined.size() > 15000 && all.endsWith(joined));
}

QTEST_MAIN(tst_SessionController)
#include "tst_sessioncontroller.moc"
