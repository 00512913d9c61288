#pragma once

#include "serieschoice.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// Adds and removes a plot's series: a decoded field by key (narrowed by
// its name and by other fields of the frame), or a text line's named value
// or column, each with its signedness, scale and offset.
class SeriesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SeriesDialog(QWidget *parent = nullptr);

    void setSeries(const QList<SeriesChoice> &series);
    QList<SeriesChoice> series() const { return m_series; }

    // The series the controls describe; nullopt with `why` when they are
    // not one.
    std::optional<SeriesChoice> edited(QString *why) const;
    // Adds what the controls describe; false (the reason shown) if nothing.
    bool addEdited();
    void removeSelected();

    QListWidget *list = nullptr;
    QComboBox *kind = nullptr;
    QComboBox *key = nullptr;
    QLineEdit *fieldName = nullptr;
    QLineEdit *conditions = nullptr;
    QLineEdit *textName = nullptr;
    QSpinBox *column = nullptr;
    QComboBox *signedness = nullptr;
    QDoubleSpinBox *scale = nullptr;
    QDoubleSpinBox *offset = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *removeButton = nullptr;

    // OK takes a series the controls were changed to describe though Add
    // was not pressed.
    void accept() override;

private:
    void showKind();
    void showList();

    QList<SeriesChoice> m_series;
    class QLabel *m_problem = nullptr;
    bool m_edited = false;
};
