#pragma once

#include "macroset.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The list of macros beside the terminal window: each row sends with a
// click (or its Ctrl+N in either window) and shows whether it repeats; the
// editor under the list changes the selected macro or makes a new one, and
// refuses one that could not be sent as written.
class MacroPanel : public QWidget
{
    Q_OBJECT

public:
    explicit MacroPanel(QWidget *parent = nullptr);

    void setMacros(const MacroSet &set);
    const MacroSet &macros() const { return m_set; }

    // Opens the editor on a new macro (not in the list until applied), its
    // name to be given.
    void editNew(const Macro &macro);
    // Shows the repeat at `row` as running with `count` sends (and
    // `skipped` repeats the port had no room for), or as idle.
    void showRun(int row, bool running, int count, int skipped = 0);

    // Applies the editor: the macro it holds replaces the selected one or,
    // when new, joins the list. false, with the error shown, when it is
    // malformed or has no name.
    bool apply();

    // A macro file's macros join the list; false with *why (nothing
    // changes) when it cannot be read or is not a macro file.
    bool importFrom(const QString &fileName, QString *why);
    bool exportTo(const QString &fileName, QString *why) const;

    int currentRow() const;

    // Controls, for tests.
    QTableWidget *list = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *newButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;
    QPushButton *importButton = nullptr;
    QPushButton *exportButton = nullptr;
    QLineEdit *nameEdit = nullptr;
    QComboBox *formBox = nullptr;
    QLineEdit *bytesEdit = nullptr;
    QComboBox *repeatBox = nullptr;
    QSpinBox *intervalSpin = nullptr;
    QSpinBox *timesSpin = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *applyButton = nullptr;

signals:
    // The list changed (an edit applied, a macro added, removed, moved or
    // imported); `before` is what it was.
    void changed(const MacroSet &before);
    void sendRequested(int row);
    void stopRequested(int row);

private:
    void buildControls();
    void fillList();
    void fillRow(int row);
    void loadEditor(int row);
    Macro editorMacro() const;
    // Shows the editor's fault, if any, and whether Apply may be used.
    void checkEditor();
    void onFormChanged();
    void updateButtons();
    void setSet(const MacroSet &set);
    void moveSelected(int by);
    void remove();
    void chooseImport();
    void chooseExport();

    MacroSet m_set;
    QList<bool> m_running;
    QList<int> m_counts;
    QList<int> m_skipped;
    // The row the editor changes; -1 for a new macro.
    int m_editing = -1;
    // The form the bytes box is written in, so a change of form rewrites it.
    int m_shownForm = 0;
};
