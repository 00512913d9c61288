// The windows a part opens for itself, the Macros, Automatic Answers and
// Script panels, open beside the real terminal window on a real X server: to
// its right, or to its left where the screen has no room there, never over it.

#include "mainform.h"
#include "scriptpanel.h"
#include "scripts.h"
#include "terminalfixture.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTest>

// Each of the three panels is opened twice: once with the terminal window at the screen's left
// edge, and once with it flush against the right edge. The test finds the window that opened by
// comparing the top-level widgets before and after. It then checks that the new window does not
// overlap the terminal's frame, lies on the expected side, shares the terminal's top and fits
// inside the screen's available area.
class tst_BesideWindow : public QObject
{
    Q_OBJECT

private slots:
    void panels_data();
    void panels();
};

void tst_BesideWindow::panels_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("terminalAtRightEdge");
    // Two rows per panel, six in all; the bool picks where the terminal is placed before the panel
    // opens.
    for (const char *panel : {"Macros", "Automatic Answers", "Script"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, room on the right").arg(QLatin1String(panel))))
            << QString::fromLatin1(panel) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, terminal at the right edge").arg(QLatin1String(panel))))
            << QString::fromLatin1(panel) << true;
    }
}

void tst_BesideWindow::panels()
{
    QFETCH(QString, panel);
    QFETCH(bool, terminalAtRightEdge);
    FakeTerminal t;
    MainForm *form = t.form.get();
    form->Form_Load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QRect room = form->screen()->availableGeometry();
    // Flush right works because QRect::right() is left + width - 1: a room spanning 0..1919 and a
    // 600-wide frame give x 1320, so the frame covers 1320..1919.
    const QPoint at(terminalAtRightEdge ? room.right() + 1 - form->frameGeometry().width() : room.left(),
                    room.top() + 40);
    form->move(at);
    // The move can land late under a window manager, so this waits until the frame is really at
    // `at` before the panel is opened.
    QTRY_COMPARE(form->frameGeometry().topLeft(), at);

    // Snapshot of the top-level widgets, so the panel opened next can be told apart by not being
    // in it.
    const QWidgetList before = QApplication::topLevelWidgets();
    // Macros and Automatic Answers open through their menu actions, found by object name; the
    // Script panel is shown directly through the form's Scripts child.
    if (panel == QLatin1String("Macros"))
        form->findChild<QAction *>(QStringLiteral("mnuMacros"))->trigger();
    else if (panel == QLatin1String("Automatic Answers"))
        form->findChild<QAction *>(QStringLiteral("mnuAutomaticAnswers"))->trigger();
    else
        form->findChild<Scripts *>()->panel()->show();
    QWidget *opened = nullptr;
    // If more than one new visible window shows up, the last one in the list is the one checked.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!before.contains(w) && w->isVisible())
            opened = w;
    }
    QVERIFY(opened);
    QVERIFY(QTest::qWaitForWindowExposed(opened));

    const QRect terminal = form->frameGeometry();
    const QRect beside = opened->frameGeometry();
    // The message gives both frames as x,y widthxheight, so a failure shows where the panel went.
    QVERIFY2(!beside.intersects(terminal), qPrintable(QStringLiteral("panel %1,%2 %3x%4 over terminal %5,%6 %7x%8")
                                                          .arg(beside.x())
                                                          .arg(beside.y())
                                                          .arg(beside.width())
                                                          .arg(beside.height())
                                                          .arg(terminal.x())
                                                          .arg(terminal.y())
                                                          .arg(terminal.width())
                                                          .arg(terminal.height())));
    // QRect edges are inclusive, so these strict comparisons still let the frames touch: right()
    // == left() - 1 leaves them adjacent with no shared pixel.
    if (terminalAtRightEdge)
        QVERIFY(beside.right() < terminal.left());
    else
        QVERIFY(beside.left() > terminal.right());
    // Level with it, and whole on the screen.
    QCOMPARE(beside.top(), terminal.top());
    QVERIFY(room.contains(beside));
}

QTEST_MAIN(tst_BesideWindow)
#include "tst_besidewindow.moc"
