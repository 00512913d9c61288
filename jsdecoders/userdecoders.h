#pragma once

#include "windowpart.h"

#include <QObject>
#include <QString>

class QAction;
class QWidget;

// Decoders the user writes in JavaScript, in the terminal window: every file
// of the user's decoder folder is loaded as the window starts, and
// "Load Decoder..." loads another (or a changed one again, replacing its
// decoder). The folder last picked from is remembered.
class UserDecoders
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    // `window` is the terminal: message boxes open over it.
    explicit UserDecoders(QWidget *window);

    QList<QAction *> sessionActions() const override;
    // Loads the user's decoder folder, and reads the folder last picked.
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;

    // Loads the file into the registry; a file refused is shown in a
    // message box with its file and line. False when refused.
    bool load(const QString &path);

signals:
    // The registry's decoders changed: lists of them should be made again.
    void decodersChanged();

private:
    void chooseAndLoad();

    QWidget *m_window = nullptr;
    QAction *m_load = nullptr;
    QString m_folder;
};
