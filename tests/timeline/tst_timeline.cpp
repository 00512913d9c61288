#include "byteexport.h"
#include "clipboardblock.h"
#include "framingchooser.h"
#include "idlegapsplitter.h"
#include "paneclipboard.h"
#include "recordsearch.h"
#include "sessionrecord.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <csignal>
#include <ctime>
#include <memory>
#include <sys/resource.h>

// The timeline window over a real session record (spooled to a temporary
// directory): rows as packets and events, the packet gap, search across
// chunks, live rows and following, copy and export of selected rows.
class tst_Timeline : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsShowPacketsAndEvents();
    void gapSettingCutsPackets();
    void searchFollowsEachDirection();
    void liveRowsAndFollowing();
    void copyAndExportSelection();
    void lostRunIsOneRow();
    void countFollowsTheFindBox();
    void cutCellsShowTheirWholeText();
    void errorRowsColouredOnlyForErrors();
    void gapAndSizeAreRemembered();
    void lastFrameClosesWhenTheLineStaysQuiet_data();
    void lastFrameClosesWhenTheLineStaysQuiet();

private:
    QString cell(int row, int column) const { return m_window->model()->index(row, column).data().toString(); }
    // The record writes out what it holds; the window takes it in at its own
    // pace (a few times a second at most).
    void flush()
    {
        m_record->flush();
        if (m_window && m_window->model()->source() == m_record.get())
            QTRY_COMPARE(m_window->model()->framedRows().eventsFed(), m_record->committedCount());
    }
    bool search(const QString &text, bool hex);
    void selectRows(int first, int last);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SessionRecord> m_record;
    std::unique_ptr<TimelineWindow> m_window;
    qint64 m_t0 = 0;
    qint64 m_ch = 0;
};

static constexpr qint64 ms = 1000000;

void tst_Timeline::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_record = std::make_unique<SessionRecord>(m_dir->path());
    QVERIFY(m_record->isValid());
    m_t0 = m_record->startMonotonic();
    m_ch = characterTimeNs(QStringLiteral("9600,N,8,1"));
    m_record->portOpened(m_t0 + 1 * ms, QStringLiteral("/dev/pts/9"), QStringLiteral("9600,N,8,1"), 0, false);
    m_record->bytesSent(m_t0 + 10 * ms, QByteArray("\x01\x03\x00", 3));
    m_record->bytesReceived(m_t0 + 200 * ms, QByteArray("\x01\x03\x02\x7E", 4));
    // Read 2 ms after the one before: one packet at 3.5 character times
    // (3.6 ms), two at one character time.
    m_record->bytesReceived(m_t0 + 202 * ms, QByteArray("\x00\x0D\x00", 3));
    m_record->outputLines(m_t0 + 300 * ms, true, false);
    m_record->bytesReceived(m_t0 + 400 * ms, QByteArray("AT\r\n"));
    flush();
    m_window = std::make_unique<TimelineWindow>();
    m_window->setSource(m_record.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_Timeline::cleanup()
{
    m_window.reset();
    m_record.reset();
    m_dir.reset();
}

bool tst_Timeline::search(const QString &text, bool hex)
{
    m_window->findText->setText(text);
    m_window->findKind->setCurrentIndex(hex ? 1 : 0);
    QSignalSpy done(m_window.get(), &TimelineWindow::searchFinished);
    m_window->findNext();
    return done.wait(10000);
}

void tst_Timeline::selectRows(int first, int last)
{
    QTableView *view = m_window->view();
    view->clearSelection();
    view->selectionModel()->select(QItemSelection(m_window->model()->index(first, 0),
                                                  m_window->model()->index(last, TimelineModel::ColumnCount - 1)),
                                   QItemSelectionModel::Select);
}

void tst_Timeline::rowsShowPacketsAndEvents()
{
    TimelineModel *model = m_window->model();
    QCOMPARE(model->rowCount(), 5);
    const QStringList kinds{cell(0, TimelineModel::Direction), cell(1, TimelineModel::Direction),
                            cell(2, TimelineModel::Direction), cell(3, TimelineModel::Direction),
                            cell(4, TimelineModel::Direction)};
    QCOMPARE(kinds, (QStringList{"Open", "TX", "RX", "DTR/RTS", "RX"}));
    QCOMPARE(cell(2, TimelineModel::Length), QStringLiteral("7"));
    QCOMPARE(cell(2, TimelineModel::Hex), QStringLiteral("01 03 02 7E 00 0D 00"));
    // The panes' glyphs: NUL as a blank cell, 0x0D as a note.
    QCOMPARE(cell(2, TimelineModel::Text), QStringLiteral(u"\u263A\u2665\u263B~ \u266A "));
    QCOMPARE(cell(1, TimelineModel::Relative), QStringLiteral("0.010000"));
    QCOMPARE(cell(2, TimelineModel::Gap), QStringLiteral("190.000 ms"));
    QVERIFY(cell(3, TimelineModel::Hex).contains(QStringLiteral("DTR on")));
    QCOMPARE(cell(3, TimelineModel::Length), QString());
    // Kinds are told apart by colour.
    auto colour = [&](int row) { return model->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().color(); };
    QVERIFY(colour(1) != colour(2));
    QVERIFY(colour(3) != colour(2));
    QVERIFY(colour(0) != colour(3));
    QCOMPARE(colour(2), colour(4));
}

void tst_Timeline::gapSettingCutsPackets()
{
    QCOMPARE(m_window->gapNs(), qint64(3.5 * double(m_ch)));
    QSignalSpy gap(m_window.get(), &TimelineWindow::packetGapChanged);
    m_window->gapValue->setValue(1.0);
    QVERIFY(gap.wait(5000));
    QCOMPARE(gap.last().at(0).toLongLong(), m_ch);
    QCOMPARE(m_window->model()->rowCount(), 6);
    QCOMPARE(cell(2, TimelineModel::Hex), QStringLiteral("01 03 02 7E"));
    QCOMPARE(cell(3, TimelineModel::Hex), QStringLiteral("00 0D 00"));
    QCOMPARE(cell(3, TimelineModel::Gap), QStringLiteral("2.000 ms"));

    m_window->gapUnit->setCurrentIndex(1); // milliseconds: 1 ms
    QCOMPARE(m_window->gapNs(), 1 * ms);
    QCOMPARE(m_window->model()->rowCount(), 6);
    m_window->gapValue->setValue(2.5);
    QVERIFY(gap.wait(5000));
    QCOMPARE(gap.last().at(0).toLongLong(), qint64(2.5 * ms));
    QCOMPARE(m_window->model()->rowCount(), 5);
}

void tst_Timeline::searchFollowsEachDirection()
{
    // In both directions: sent 01 03 00, received 01 03 02.
    QVERIFY(search(QStringLiteral("01 03"), true));
    QCOMPARE(m_window->searchJob()->search()->matchCount(), 2);
    QCOMPARE(m_window->view()->currentIndex().row(), 1);
    m_window->findNext();
    QCOMPARE(m_window->view()->currentIndex().row(), 2);
    m_window->findNext(); // round to the first again
    QCOMPARE(m_window->view()->currentIndex().row(), 1);
    m_window->findPrevious();
    QCOMPARE(m_window->view()->currentIndex().row(), 2);
    QVERIFY(m_window->matchLabel->text().startsWith(QStringLiteral("2 matches")));

    // Across two received chunks, with a wildcard for the NUL.
    QVERIFY(search(QStringLiteral("7E ?? 0D"), true));
    QCOMPARE(m_window->searchJob()->search()->matchCount(), 1);
    QCOMPARE(m_window->view()->currentIndex().row(), 2);
    // The sent 00 and the received 01 03 02 are not one stream.
    QVERIFY(search(QStringLiteral("00 01 03 02"), true));
    QCOMPARE(m_window->searchJob()->search()->matchCount(), 0);
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("0 matches"));

    // A hex typing mistake is shown, not searched.
    m_window->findText->setText(QStringLiteral("7E 0G"));
    m_window->findKind->setCurrentIndex(1);
    m_window->findNext();
    QVERIFY(m_window->matchLabel->text().startsWith(QStringLiteral("Hex:")));

    // Text, and the count stays live as bytes arrive; "AT" split over two
    // chunks still counts.
    QVERIFY(search(QStringLiteral("AT"), false));
    QCOMPARE(m_window->searchJob()->search()->matchCount(), 1);
    m_record->bytesReceived(m_t0 + 900 * ms, QByteArray("xxA"));
    m_record->bytesReceived(m_t0 + 900 * ms + m_ch, QByteArray("T"));
    flush();
    // The search catches up with the framing from the event loop.
    QTRY_COMPARE(m_window->searchJob()->search()->matchCount(), 2);
    QTRY_VERIFY(m_window->matchLabel->text().startsWith(QStringLiteral("2 matches")));
}

void tst_Timeline::liveRowsAndFollowing()
{
    QScrollBar *bar = m_window->view()->verticalScrollBar();
    auto addPackets = [&](int n, qint64 from) {
        for (int i = 0; i < n; ++i)
            m_record->bytesReceived(m_t0 + from + i * 100 * ms, QByteArray("packet"));
        flush();
    };
    addPackets(200, 1000 * ms);
    QCOMPARE(m_window->model()->rowCount(), 205);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled away: new rows come in below without moving the view.
    bar->setValue(10);
    addPackets(50, 30000 * ms);
    QCOMPARE(m_window->model()->rowCount(), 255);
    QCOMPARE(bar->value(), 10);
    // The hint names the key that follows again: Ctrl+End. End alone moves
    // to the last column and leaves the view where it is.
    QVERIFY2(m_window->statusLabel->text().contains(QStringLiteral("scrolled away (Ctrl+End follows again)")),
             qPrintable(m_window->statusLabel->text()));
    QTableView *view = m_window->view();
    view->setCurrentIndex(m_window->model()->index(view->rowAt(view->viewport()->height() / 2), 0));
    QCOMPARE(bar->value(), 10);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(bar->value(), 10);
    QVERIFY(m_window->statusLabel->text().contains(QStringLiteral("scrolled away")));
    QTest::keyClick(m_window->view(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY2(m_window->statusLabel->text().contains(QStringLiteral("following the newest")),
             qPrintable(m_window->statusLabel->text()));
    // Following again: new rows come into view.
    addPackets(5, 40000 * ms);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(m_window->view()->rowAt(m_window->view()->viewport()->height() - 2), 259);

    // A last packet that grows is shown grown.
    m_record->bytesReceived(m_t0 + 40400 * ms + 2 * m_ch, QByteArray("++"));
    flush();
    QCOMPARE(m_window->model()->rowCount(), 260);
    QCOMPARE(cell(259, TimelineModel::Length), QStringLiteral("8"));
}

void tst_Timeline::copyAndExportSelection()
{
    const QByteArray packet("\x01\x03\x02\x7E\x00\x0D\x00", 7);
    selectRows(2, 2);
    m_window->copyFormat->setCurrentIndex(0); // raw bytes
    m_window->copySelection(ByteExport::Format::Raw);
    // The private block, so the output pane gets the NULs too.
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    QVERIFY(mime->hasFormat(QString::fromLatin1(ClipboardBlock::FormatName)));
    QCOMPARE(BinaryTextBox::GetBytesFromClipboard(0), packet);

    m_window->copySelection(ByteExport::Format::Hex);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("01 03 02 7E 00 0D 00\n"));

    // Rows 1..4: the line-event row gives no bytes; rows in record order.
    selectRows(1, 4);
    const QString path = m_dir->filePath(QStringLiteral("export.txt"));
    QVERIFY(m_window->exportSelection(ByteExport::Format::Escaped, path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text, QByteArray("\"\\x01\\x03\\x00\"\n\"\\x01\\x03\\x02~\\x00\\r\\x00\"\n\"AT\\r\\n\"\n"));
    QCOMPARE(ByteExport::UnescapeStrings(text),
             std::optional<QByteArray>(QByteArray("\x01\x03\x00", 3) + packet + "AT\r\n"));

    // Nothing with bytes selected: nothing copied, and the user is told.
    selectRows(3, 3);
    QApplication::clipboard()->clear();
    m_window->copySelection(ByteExport::Format::Raw);
    QCOMPARE(BinaryTextBox::GetBytesFromClipboard(0), QByteArray());
    QCOMPARE(m_window->statusLabel->text(), QStringLiteral("No bytes selected"));
}

// What a full disk kept the record from keeping shows as one row saying how
// much, however many chunks it was, not as a row of no bytes for each.
void tst_Timeline::lostRunIsOneRow()
{
    m_window->setSource(nullptr);
    m_record->flush();
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = rlim_t(QFileInfo(m_record->spoolPath()).size());
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
    for (int i = 0; i < 1000; ++i)
        m_record->bytesReceived(m_t0 + 500 * ms + i * 10 * ms, QByteArray(10, 'x'));
    m_record->flush();
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &old) == 0);
    std::signal(SIGXFSZ, oldHandler);
    m_record->bytesReceived(m_t0 + 20000 * ms, QByteArray("back"));
    flush();

    m_window->setSource(m_record.get());
    QCOMPARE(m_window->model()->rowCount(), 5 + 2);
    QCOMPARE(cell(5, TimelineModel::Direction), QStringLiteral("Not kept"));
    QCOMPARE(cell(5, TimelineModel::Length), QStringLiteral("10000"));
    QCOMPARE(cell(5, TimelineModel::Hex), QStringLiteral("Disk full: not kept, 10000 bytes"));
    QCOMPARE(cell(6, TimelineModel::Hex), QStringLiteral("62 61 63 6B"));
}

// The count beside the find box is of what the box holds, as soon as it
// changes, without Enter or F3 and without moving the selection; never the
// previous pattern's.
void tst_Timeline::countFollowsTheFindBox()
{
    QSignalSpy done(m_window.get(), &TimelineWindow::searchFinished);
    m_window->findKind->setCurrentIndex(1);
    m_window->findText->setText(QStringLiteral("01 03"));
    QVERIFY(done.wait(10000));
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("2 matches"));
    QVERIFY(!m_window->view()->currentIndex().isValid());

    // Typed on: the old count goes at once, the new one follows.
    m_window->findText->setText(QStringLiteral("01 03 02"));
    QVERIFY(!m_window->matchLabel->text().startsWith(QStringLiteral("2 matches")));
    QVERIFY(done.wait(10000));
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("1 match"));
    // Half a byte typed: said, not searched, the caret left where it is.
    m_window->findText->setText(QStringLiteral("01 0"));
    m_window->findText->end(false);
    m_window->findText->insert(QStringLiteral("G"));
    QTRY_VERIFY(m_window->matchLabel->text().startsWith(QStringLiteral("Hex:")));
    QCOMPARE(m_window->findText->cursorPosition(), 5);

    // Text, either case when asked: the record holds "AT\r\n".
    QVERIFY(m_window->findIgnoreCase->isChecked() == false);
    m_window->findKind->setCurrentIndex(0);
    m_window->findText->setText(QStringLiteral("at\r"));
    QVERIFY(done.wait(10000));
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("0 matches"));
    m_window->findIgnoreCase->setChecked(true);
    QVERIFY(done.wait(10000));
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("1 match"));
    // ...across chunks too.
    m_record->bytesReceived(m_t0 + 900 * ms, QByteArray("xxa"));
    m_record->bytesReceived(m_t0 + 900 * ms + m_ch, QByteArray("T\r"));
    flush();
    QCOMPARE(m_window->matchLabel->text(), QStringLiteral("2 matches"));
    m_window->findNext();
    QCOMPARE(m_window->view()->currentIndex().row(), 4);
    // Hex has no case.
    m_window->findKind->setCurrentIndex(1);
    QVERIFY(!m_window->findIgnoreCase->isEnabled());

    // Emptied: no count at all.
    m_window->findText->clear();
    QTest::qWait(400); // longer than the pause counting waits for; no search may start
    QCOMPARE(m_window->matchLabel->text(), QString());
    QVERIFY(!m_window->searchJob()->isRunning());
}

// A cell the table cuts short (a narrow column, a long event text) shows its
// whole text as a tool tip; a packet past the 48 bytes shown shows its
// bytes, up to 1024 of them, in the hex and text tool tips.
void tst_Timeline::cutCellsShowTheirWholeText()
{
    QByteArray big(2000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    m_record->bytesReceived(m_t0 + 900 * ms, big);
    flush();
    TimelineModel *model = m_window->model();
    QCOMPARE(model->rowCount(), 6);
    const QModelIndex hex = model->index(5, TimelineModel::Hex);
    const QModelIndex text = model->index(5, TimelineModel::Text);
    QVERIFY(hex.data().toString().endsWith(QStringLiteral(" …")));
    QString wantHex = QString::fromLatin1(big.first(1024).toHex(' ').toUpper()) + QStringLiteral(" …");
    QCOMPARE(m_window->toolTipFor(hex), wantHex);
    const QString tipText = m_window->toolTipFor(text);
    QCOMPARE(tipText.size(), 1025);
    QVERIFY(tipText.startsWith(text.data().toString().chopped(1)));
    QVERIFY(tipText.endsWith(QChar(0x2026)));
    // A short packet in a wide column: nothing more to show.
    m_window->view()->setColumnWidth(TimelineModel::Hex, 600);
    QCOMPARE(m_window->toolTipFor(model->index(2, TimelineModel::Hex)), QString());
    // Narrowed: the length, the gap and a line event's words in full.
    m_window->view()->setColumnWidth(TimelineModel::Length, 12);
    QCOMPARE(m_window->toolTipFor(model->index(5, TimelineModel::Length)), QStringLiteral("2000"));
    m_window->view()->setColumnWidth(TimelineModel::Gap, 20);
    QCOMPARE(m_window->toolTipFor(model->index(2, TimelineModel::Gap)), QStringLiteral("190.000 ms"));
    m_window->view()->setColumnWidth(TimelineModel::Hex, 40);
    const QString event = model->index(3, TimelineModel::Hex).data().toString();
    QCOMPARE(m_window->toolTipFor(model->index(3, TimelineModel::Hex)), event);

    // And the view shows it where the pointer rests.
    QTableView *view = m_window->view();
    view->scrollTo(model->index(3, 0));
    const QPoint at = view->visualRect(model->index(3, TimelineModel::Hex)).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), event);
}

// The error counters' first report after opening (all zero, or whatever the
// driver counted before) is no error and is not coloured as one; a report
// in which a count grew is.
void tst_Timeline::errorRowsColouredOnlyForErrors()
{
    LineObserver::ErrorCounters counters;
    m_record->errorCounters(m_t0 + 500 * ms, counters);
    counters.framing = 1;
    m_record->errorCounters(m_t0 + 600 * ms, counters);
    flush();
    TimelineModel *model = m_window->model();
    QCOMPARE(model->rowCount(), 7);
    QCOMPARE(cell(5, TimelineModel::Direction), QStringLiteral("Errors"));
    QCOMPARE(cell(6, TimelineModel::Direction), QStringLiteral("Errors"));
    auto colour = [&](int row) { return model->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().color(); };
    const QColor error = colour(6);
    QVERIFY(error != colour(4));
    QVERIFY(colour(5) != error);
    QCOMPARE(colour(5).red(), colour(5).green()); // a grey, as a note
}

// The packet gap, its unit and the window's size come back as last left,
// from the program's settings.
void tst_Timeline::gapAndSizeAreRemembered()
{
    const QString ini = m_dir->filePath(QStringLiteral("portlark.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        m_window->setSettings(&settings);
        QSignalSpy gap(m_window.get(), &TimelineWindow::packetGapChanged);
        m_window->gapUnit->setCurrentIndex(1);
        m_window->gapValue->setValue(2.5);
        QVERIFY(gap.wait(5000));
        // Wider than the least it takes, within the small test screen.
        const QSize size = m_window->minimumSizeHint() + QSize(0, 120);
        m_window->resize(size);
        QCOMPARE(m_window->size(), size);
        m_window->setSettings(nullptr);
    }
    QSettings settings(ini, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Timeline/Gap")).toString(), QStringLiteral("2.5"));
    QCOMPARE(settings.value(QStringLiteral("Timeline/GapUnit")).toString(), QStringLiteral("ms"));
    const QSize size = m_window->size();
    QCOMPARE(settings.value(QStringLiteral("Timeline/Height")).toInt(), size.height());

    TimelineWindow again;
    QSignalSpy gap(&again, &TimelineWindow::packetGapChanged);
    again.setSettings(&settings);
    QCOMPARE(again.gapUnit->currentIndex(), 1);
    QCOMPARE(again.gapValue->value(), 2.5);
    QCOMPARE(again.gapNs(), qint64(2.5 * ms));
    QCOMPARE(again.size(), size);
    // The session's saved files are cut at the gap restored.
    QVERIFY(!gap.isEmpty());
    QCOMPARE(gap.last().at(0).toLongLong(), qint64(2.5 * ms));
    again.setSource(m_record.get());
    QCOMPARE(again.model()->rowCount(), 5);
}

// Bytes sent on a live line, then nothing: once their silence has passed,
// the last frame closes and is decoded, though no later event shows it.
void tst_Timeline::lastFrameClosesWhenTheLineStaysQuiet_data()
{
    QTest::addColumn<QString>("framing");
    QTest::newRow("idle gap") << "Idle gap";
    QTest::newRow("modbus rtu") << "Modbus RTU";
}

void tst_Timeline::lastFrameClosesWhenTheLineStaysQuiet()
{
    QFETCH(QString, framing);
    QComboBox *kind = m_window->framingChooser->framingKind;
    kind->setCurrentIndex(kind->findText(framing));
    m_window->finishWork();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    m_record->bytesSent(qint64(now.tv_sec) * 1000000000 + now.tv_nsec, QByteArray("HELLO"));
    flush();
    TimelineModel *model = m_window->model();
    const int last = model->rowCount() - 1;
    QCOMPARE(cell(last, TimelineModel::Hex), QStringLiteral("48 45 4C 4C 4F"));
    QTRY_VERIFY_WITH_TIMEOUT(!model->hasOpenRows(), 20000);
    QCOMPARE(model->rowCount(), last + 1);
    const QString decoded = cell(last, TimelineModel::Decode);
    QVERIFY2(!decoded.isEmpty() && !decoded.contains(QStringLiteral("still open")), qPrintable(decoded));
}

QTEST_MAIN(tst_Timeline)
#include "tst_timeline.moc"
