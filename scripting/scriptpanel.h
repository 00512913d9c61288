#pragma once

#include "scriptrun.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The window of a script run: which file, Run and Stop, what the script
// logs, and how the run ended, in colour.
class ScriptPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ScriptPanel(QWidget *window);

    QString file() const;
    void setFile(const QString &path);

    // A run began: the log starts afresh, Run waits and Stop works.
    void showStarted();
    void appendLog(const QString &text);
    void showFinished(ScriptRun::Outcome outcome, const QString &message);
    // The run could not start, and why.
    void showRefused(const QString &why);

signals:
    void runClicked();
    void stopClicked();
    void browseClicked();

private:
    void showOutcome(const QString &text, const QColor &colour);

    QLineEdit *txtFile = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QPushButton *cmdRun = nullptr;
    QPushButton *cmdStop = nullptr;
    QPlainTextEdit *txtLog = nullptr;
    QLabel *lblOutcome = nullptr;
};
