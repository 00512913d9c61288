/*
 * Gives the terminal window a "Load Decoder..." action and loads the user's JavaScript decoders
 * into the decoder registry. loadSettings reads the remembered folder, then installs every file of
 * the user's decoder folder and passes only the first refusal to tell. load installs one file: a
 * refused file is shown in a message box, and a success emits decodersChanged. chooseAndLoad opens
 * a file dialog at the remembered folder and records the picked file's folder, which saveSettings
 * writes back.
 */
#include "userdecoders.h"

#include "decoderregistry.h"
#include "jsdecoder.h"
#include "settingsstore.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {
const QString Section = QStringLiteral("Decoders");
const QString FolderKey = QStringLiteral("Folder");
const QString Title = QStringLiteral("Load Decoder");
} // namespace

UserDecoders::UserDecoders(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_load = new QAction(QStringLiteral("&Load Decoder..."), this);
    m_load->setObjectName(QStringLiteral("mnuLoadDecoder"));
    m_load->setToolTip(QStringLiteral("Loads a decoder written in JavaScript; files in %1 load at every start")
                           .arg(QDir::toNativeSeparators(userDecoderFolder())));
    connect(m_load, &QAction::triggered, this, &UserDecoders::chooseAndLoad);
}

QList<QAction *> UserDecoders::sessionActions() const
{
    return {m_load};
}

void UserDecoders::loadSettings(SettingsStore &store)
{
    m_folder = store.GetSetting(Section, FolderKey, QString());
    // A broken file must not stop the start: it is told, the others load.
    QString errors;
    const QStringList keys = loadUserDecoders(&errors);
    // Only the first refused file's line is shown, and " (and more)" is added when errors holds a
    // "\n". For example, "a.js:3: ...\nb.js:1: ..." shows the a.js line plus " (and more)".
    if (!errors.isEmpty())
        tell(QStringLiteral("Decoder not loaded: ") + errors.section(QLatin1Char('\n'), 0, 0)
                 + (errors.contains(QLatin1Char('\n')) ? QStringLiteral(" (and more)") : QString()),
             0);
    // decodersChanged fires only when at least one key was installed.
    if (!keys.isEmpty())
        emit decodersChanged();
}

void UserDecoders::saveSettings(SettingsStore &store) const
{
    // An empty folder is not written, so a session that never picked a file leaves the stored
    // value as it was.
    if (!m_folder.isEmpty())
        store.SaveSetting(Section, FolderKey, m_folder);
}

bool UserDecoders::load(const QString &path)
{
    QString error;
    const QString key = installJsDecoder(path, &error);
    if (key.isEmpty()) {
        QMessageBox::warning(m_window, Title, QStringLiteral("The decoder was not loaded.\n\n") + error);
        return false;
    }
    // The lookup gives the decoder's display name; if it is not found, the key is shown in its
    // place.
    const auto decoder = DecoderRegistry::instance().find(key);
    tell(QStringLiteral("Decoder \"%1\" (%2) loaded from %3")
             .arg(decoder ? decoder->name() : key, key, QFileInfo(path).fileName()));
    emit decodersChanged();
    return true;
}

void UserDecoders::chooseAndLoad()
{
    QString start = m_folder;
    // Used when nothing was remembered or the remembered folder no longer exists: the decoder
    // folder if it exists, otherwise the home folder.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QFileInfo(userDecoderFolder()).isDir() ? userDecoderFolder() : QDir::homePath();
    const QString path = QFileDialog::getOpenFileName(m_window, Title, start,
                                                      QStringLiteral("JavaScript decoders (*.js);;All files (*)"));
    if (path.isEmpty())
        return;
    // The folder is remembered before the load, so it is kept even when the file is refused.
    m_folder = QFileInfo(path).absolutePath();
    load(path);
}
