#pragma once

#include "comportmap.h"
#include "fakebackend.h"
#include "portlink.h"
#include "dialogwatch.h"
#include "mainform.h"
#include "modemlinewatch.h"
#include "settingsstore.h"

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

class SerialPortControl;

// The whole file `path` replaced by `bytes`; false when it could not be written.
bool writeFile(const QString &path, const QByteArray &bytes);
// The text stored under `key` ("Group/Key") in the INI file `path`, empty when absent.
QString iniValue(const QString &path, const QString &key);

// The terminal window as the program builds it at start-up: a settings store
// on a file of its own (in a temporary directory unless a path is given), a
// COM port map, and the window over a port link, which outlives it. The link
// opens real devices, or (Port::Fake) opens the fixture's one FakeDevice for
// every COM number. Start-up itself (Form_Load) is left to the test, since
// tests differ in what they do first.
class TerminalFixture
{
public:
    enum class Port { Fake, Real };

    // Asks for a window that is built later, by restart().
    enum NotBuilt { NoWindowYet };

    // Builds the window at once; `ini`, when not null, is written to the
    // settings file first.
    explicit TerminalFixture(Port port, const QByteArray &ini = QByteArray(), const QString &settingsPath = QString());
    TerminalFixture(Port port, NotBuilt, const QString &settingsPath = QString());
    virtual ~TerminalFixture();
    TerminalFixture(const TerminalFixture &) = delete;
    TerminalFixture &operator=(const TerminalFixture &) = delete;

    // A fresh store and window on the same file, as the program's next start
    // has: the old window and store go first (the link stays, as a port
    // outlives no program: it is closed). With `ini` the file is replaced
    // before.
    void restart();
    void restart(const QByteArray &ini);

    QString path() const { return m_path; }
    // The window's serial control.
    SerialPortControl *control() const;

    // The bytes the input and output panes hold.
    QByteArray input() const;
    QByteArray output() const;
    // Puts `bytes` in the output pane, its text and its store.
    void setOutput(const QByteArray &bytes);
    // Settings/<key> as the file holds it now.
    QString saved(const QString &key) const;

    // A settings file with COM `com` mapped to `device` and selected, and the
    // mode string `mode` when one is given.
    static QByteArray MappedPortIni(int com, const QString &device, const QString &mode = QString());

    // ---- the fake device (Port::Fake)

    // The device delivers bytes; with `chunk`, in reads of that many bytes.
    void deliver(const QByteArray &bytes, int chunk = 0);
    // The device's input lines become these; the open port hears each line
    // that changed.
    void setLines(bool cd, bool cts, bool dsr);
    // The device goes away; returns once the port has heard of it. The next
    // open plugs it in again.
    void unplug();

    QTemporaryDir dir;
    FakeDevice device;
    PortLink link;
    std::unique_ptr<SettingsStore> store;
    ComPortMap ports;
    std::unique_ptr<MainForm> form;

private:
    void build();
    // What the settings file starts as: on a fake port every COM number is
    // mapped (to "COMn"), so that choosing one opens the device.
    QByteArray withPorts(const QByteArray &ini) const;

    Port m_port;
    QString m_path;
    ModemLineWatch::LineState m_lines; // as setLines() left them
};

// The window over the fake device.
class FakeTerminal : public TerminalFixture
{
public:
    explicit FakeTerminal(const QByteArray &ini = QByteArray(), const QString &settingsPath = QString())
        : TerminalFixture(Port::Fake, ini, settingsPath)
    {}
};

// The window over real devices.
class RealPortTerminal : public TerminalFixture
{
public:
    explicit RealPortTerminal(const QByteArray &ini = QByteArray(), const QString &settingsPath = QString())
        : TerminalFixture(Port::Real, ini, settingsPath)
    {}
    explicit RealPortTerminal(NotBuilt notBuilt, const QString &settingsPath = QString())
        : TerminalFixture(Port::Real, notBuilt, settingsPath)
    {}
};
