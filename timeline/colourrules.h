#pragma once

#include "fieldfilter.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QSettings;
class QTableWidget;

// A colouring rule of the timeline: rows its filter expression holds for
// get its colour (the first rule that holds wins).
struct ColourRule
{
    QString expression;
    QColor colour;

    bool operator==(const ColourRule &) const = default;
};

// A rule compiled for the table.
struct RowColourRule
{
    FieldFilter filter;
    QColor colour;
};

namespace ColourRules {
// The rules kept in [Timeline]: ColourRules (their count) and ColourRule1,
// ColourRule2... each "#rrggbb expression".
QList<ColourRule> read(const QSettings &settings);
void write(QSettings &settings, const QList<ColourRule> &rules);
// The rules whose expression compiles against `known` (one stored before a
// field went away is left out).
QList<RowColourRule> compile(const QList<ColourRule> &rules, const QList<FieldInfo> &known);
} // namespace ColourRules

// Edits the colouring rules: an expression and a colour each, in order. An
// expression that does not compile turns red with its reason, and OK waits
// until every one does.
class ColourRulesDialog : public QDialog
{
    Q_OBJECT

public:
    ColourRulesDialog(const QList<ColourRule> &rules, const QList<FieldInfo> &known, QWidget *parent = nullptr);

    QList<ColourRule> rules() const;

    // Controls, for tests.
    QTableWidget *table = nullptr;
    QLabel *problemLabel = nullptr;
    QPushButton *okButton = nullptr;

private:
    void addRule(const ColourRule &rule);
    void chooseColour(int row);
    void moveRule(int by);
    void validate();

    QList<FieldInfo> m_known;
};
