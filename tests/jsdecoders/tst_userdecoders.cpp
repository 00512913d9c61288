#include "dialogwatch.h"
#include "framingchooser.h"
#include "jsdecoder.h"
#include "terminalfixture.h"
#include "timelinewindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

QAction *sessionItem(MainForm &form, const char *name)
{
    for (QAction *a : form.mnuSession->actions()) {
        if (a->objectName() == QLatin1String(name))
            return a;
    }
    return nullptr;
}

QString decoderFile(int version)
{
    return QStringLiteral("registerDecoder({\n  key: \"test.stx\", name: \"Test STX %1\",\n"
                          "  decode(frame) { return {summary: \"version %1\"}; }\n});\n")
        .arg(version);
}

} // namespace

class tst_UserDecoders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderLoadsAtStartAndLoadDecoderReplaces();

private:
    QTemporaryDir m_data;
};

void tst_UserDecoders::initTestCase()
{
    // Never the user's own decoders, however the test is run.
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
}

// The user's folder loads as the window starts (a broken file is told on
// the status line, the others load); Session > Load Decoder... loads a file
// again, and the open timeline lists and decodes with the new decoder; a
// file refused is shown with its file and line.
void tst_UserDecoders::folderLoadsAtStartAndLoadDecoderReplaces()
{
    const QDir folder(userDecoderFolder());
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("stx.js")), decoderFile(1).toUtf8()));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("broken.js")), "// broken\nregisterDecoder({key: }});\n"));

    FakeTerminal t;
    t.form->Form_Load();
    QVERIFY2(t.form->statusBar()->currentMessage().startsWith(
                 QStringLiteral("Decoder not loaded: broken.js:2: SyntaxError")),
             qPrintable(t.form->statusBar()->currentMessage()));

    sessionItem(*t.form, "mnuTimeline")->trigger();
    auto *timeline = t.form->findChild<TimelineWindow *>();
    QVERIFY(timeline);
    QComboBox *decodeKind = timeline->framingChooser->decodeKind;
    const int one = decodeKind->findText(QStringLiteral("Test STX 1"));
    QVERIFY(one >= 0);
    decodeKind->setCurrentIndex(one);
    QCOMPARE(timeline->framingChooser->decodeAs().key(), QStringLiteral("test.stx"));

    QTemporaryDir elsewhere;
    QString chosen;
    ModalWatcher fileDialog([&chosen](QWidget *w) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
            // The dialog fills its name box again while it loads the folder
            // (slowly on a busy machine): the name goes in once it has
            // settled, into the box accept() reads.
            QTimer::singleShot(200, dialog, [dialog, &chosen] {
                dialog->selectFile(chosen);
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(chosen);
                QMetaObject::invokeMethod(dialog, "accept");
            });
        }
    });
    QAction *load = sessionItem(*t.form, "mnuLoadDecoder");
    QVERIFY(load);
    QCOMPARE(load->text(), QStringLiteral("&Load Decoder..."));

    chosen = elsewhere.filePath(QStringLiteral("stx-v2.js"));
    QVERIFY(writeFile(chosen, decoderFile(2).toUtf8()));
    load->trigger();
    QCOMPARE(decodeKind->currentText(), QStringLiteral("Test STX 2"));
    QCOMPARE(decodeKind->findText(QStringLiteral("Test STX 1")), -1);
    const FramingSettings framing;
    const DecodeFrame frame{QByteArrayView("\x02"), FrameDirection::Received, 0, &framing};
    QCOMPARE(timeline->framingChooser->decodeAs().decoder()->decode(frame, DecodeDetail::Summary, nullptr).summary,
             QStringLiteral("version 2"));

    chosen = elsewhere.filePath(QStringLiteral("bad.js"));
    QVERIFY(writeFile(chosen, "registerDecoder({\n  key: \"test.bad\",\n  decode(frame) { return {; }\n});\n"));
    MessageBoxLog boxes;
    load->trigger();
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.texts().at(0).contains(QStringLiteral("bad.js:3: SyntaxError")), qPrintable(boxes.texts().at(0)));
    QCOMPARE(decodeKind->currentText(), QStringLiteral("Test STX 2"));
    DecoderRegistry::instance().remove(u"test.stx");
}

QTEST_MAIN(tst_UserDecoders)
#include "tst_userdecoders.moc"
