/*
 * Builds the run window and switches its widgets between idle and running; it holds no run itself
 * and only emits runClicked, stopClicked and browseClicked for its owner to act on. showStarted
 * and showFinished are a pair: the first locks the file field, Run and Browse and enables Stop,
 * the second undoes exactly that. Every outcome text goes through showOutcome, which recolours
 * only the outcome label.
 */
#include "scriptpanel.h"

#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Qt::Window makes the panel a top-level window of its own, while the parent still owns it.
ScriptPanel::ScriptPanel(QWidget *window)
    : QWidget(window, Qt::Window)
{
    setObjectName(QStringLiteral("scriptPanel"));
    setWindowTitle(QStringLiteral("Run Script"));

    txtFile = new QLineEdit(this);
    txtFile->setObjectName(QStringLiteral("txtFile"));
    txtFile->setPlaceholderText(QStringLiteral("A JavaScript file (.js)"));
    cmdBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    cmdRun = new QPushButton(QStringLiteral("&Run"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cmdStop = new QPushButton(QStringLiteral("&Stop"), this);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    // Stop starts disabled: nothing runs until showStarted.
    cmdStop->setEnabled(false);

    txtLog = new QPlainTextEdit(this);
    txtLog->setObjectName(QStringLiteral("txtLog"));
    txtLog->setReadOnly(true);
    // A script that logs in a loop must not fill the memory.
    txtLog->setMaximumBlockCount(10000);
    txtLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    lblOutcome = new QLabel(this);
    lblOutcome->setObjectName(QStringLiteral("lblOutcome"));
    lblOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblOutcome->setWordWrap(true);
    QFont bold = lblOutcome->font();
    bold.setBold(true);
    lblOutcome->setFont(bold);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Script:"), this));
    fileRow->addWidget(txtFile, 1);
    fileRow->addWidget(cmdBrowse);
    fileRow->addWidget(cmdRun);
    fileRow->addWidget(cmdStop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(txtLog, 1);
    layout->addWidget(lblOutcome);
    resize(640, 420);

    connect(cmdRun, &QPushButton::clicked, this, &ScriptPanel::runClicked);
    connect(cmdStop, &QPushButton::clicked, this, &ScriptPanel::stopClicked);
    connect(cmdBrowse, &QPushButton::clicked, this, &ScriptPanel::browseClicked);
    // Enter in the file field runs the file, the same as clicking Run.
    connect(txtFile, &QLineEdit::returnPressed, this, &ScriptPanel::runClicked);
}

QString ScriptPanel::file() const
{
    return txtFile->text();
}

void ScriptPanel::setFile(const QString &path)
{
    txtFile->setText(path);
}

void ScriptPanel::showStarted()
{
    // Each run's log starts empty, so lines from an earlier run never mix with this one.
    txtLog->clear();
    cmdRun->setEnabled(false);
    cmdBrowse->setEnabled(false);
    // Read-only rather than disabled, so the path can still be selected and copied while the run
    // goes.
    txtFile->setReadOnly(true);
    cmdStop->setEnabled(true);
    // The palette's ordinary text colour undoes the green, red or grey left by the previous
    // outcome.
    showOutcome(QStringLiteral("Running %1...").arg(QFileInfo(file()).fileName()),
                palette().color(QPalette::WindowText));
}

void ScriptPanel::appendLog(const QString &text)
{
    // Each line is stamped with the local time in hours, minutes, seconds and milliseconds.
    txtLog->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text);
}

void ScriptPanel::showFinished(ScriptRun::Outcome outcome, const QString &message)
{
    cmdRun->setEnabled(true);
    cmdBrowse->setEnabled(true);
    txtFile->setReadOnly(false);
    cmdStop->setEnabled(false);
    switch (outcome) {
    case ScriptRun::Outcome::Passed:
        showOutcome(message, QColor(0, 128, 0));
        break;
    case ScriptRun::Outcome::Failed:
        // Only Failed gets a prefix, because the Passed and Stopped messages already end in
        // "passed" or "stopped".
        showOutcome(QStringLiteral("Failed: ") + message, QColor(192, 0, 0));
        break;
    case ScriptRun::Outcome::Stopped:
        showOutcome(message, QColor(128, 128, 128));
        break;
    }
}

void ScriptPanel::showRefused(const QString &why)
{
    // The buttons are left as they are, since no run started.
    showOutcome(QStringLiteral("Not run: ") + why, QColor(192, 0, 0));
}

void ScriptPanel::showOutcome(const QString &text, const QColor &colour)
{
    lblOutcome->setText(text);
    // WindowText is changed in a copy of the label's own palette, so only this label changes
    // colour.
    QPalette palette = lblOutcome->palette();
    palette.setColor(QPalette::WindowText, colour);
    lblOutcome->setPalette(palette);
}
