#pragma once

#include "answerrule.h"

#include <QWidget>

#include <optional>

class AutoAnswers;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The automatic answers' rules as the user sees and edits them: one row per
// rule with its own on/off box and its live hit count, and below the table
// the chosen rule's fields. A rule that cannot work (a pattern that matches
// nothing, a sequence that does not read) is refused where it is written,
// with the reason and the place.
class AnswerPanel : public QWidget
{
    Q_OBJECT

public:
    explicit AnswerPanel(AutoAnswers *answers, QWidget *parent = nullptr);

    // The rule the fields describe now.
    AnswerRule editedRule() const;
    // Adds the edited rule, or replaces the selected one; false (the reason
    // shown) when it is refused.
    bool addRule();
    bool applyRule();

private:
    void buildControls();
    void fillTable();
    void showHits();
    void showThen(int row);
    void showRule(int row);
    bool accept(const AnswerRule &rule);
    void removeRule();
    void rowToggled(int row, bool on);
    void guardEdited();

    AutoAnswers *m_answers;
    bool m_filling = false;
    // A rule that answers itself, warned about once: the same rule added
    // or applied again is taken.
    std::optional<AnswerRule> m_warned;

public:
    // Controls, named for tests and for the help.
    QTableWidget *tblRules = nullptr;
    QLineEdit *txtName = nullptr;
    QLineEdit *txtPattern = nullptr;
    QComboBox *cboPatternForm = nullptr;
    QLineEdit *txtSend = nullptr;
    QComboBox *cboSendForm = nullptr;
    QSpinBox *spnDelay = nullptr;
    QComboBox *cboLine = nullptr;
    QSpinBox *spnPulse = nullptr;
    QLineEdit *txtNote = nullptr;
    QLabel *lblError = nullptr;
    QLabel *lblNotice = nullptr;
    QSpinBox *spnMaxPerSecond = nullptr;
    QCheckBox *chkIgnoreEcho = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdApply = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdResetHits = nullptr;
};
