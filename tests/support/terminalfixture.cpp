/*
 * Sets up the terminal window for tests on a settings file of its own, and drives the fake device
 * behind the port link. The constructors fix the settings path and, on a fake port, make every
 * backend the link opens wrap the fixture's one FakeDevice. build() then makes a store and a
 * window on that file, and restart() does the same again after dropping the old ones. The window
 * always goes before the store it saves into, and restart(ini) drops both before rewriting the
 * file.
 */
#include "terminalfixture.h"

#include "binarytextbox.h"
#include "bytelineedit.h"
#include "bytetext.h"
#include "serialportcontrol.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QSettings>

// Returns false without writing when the file cannot be opened; a short write also returns false,
// with the file already truncated.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString iniValue(const QString &path, const QString &key)
{
    QSettings s(path, QSettings::IniFormat);
    return s.value(key).toString();
}

// ---- TerminalFixture ----------------------------------------------------------

TerminalFixture::TerminalFixture(Port port, const QByteArray &ini, const QString &settingsPath)
    : TerminalFixture(port, NoWindowYet, settingsPath)
{
    // On a fake port the file is written even for a null ini, so it holds at least the COM map
    // that withPorts() adds; on a real port with no ini, any file already at the path is left as
    // it was.
    if (!ini.isNull() || port == Port::Fake)
        writeFile(m_path, withPorts(ini));
    build();
}

TerminalFixture::TerminalFixture(Port port, NotBuilt, const QString &settingsPath)
    : m_port(port)
    , m_path(settingsPath.isEmpty() ? dir.filePath(QStringLiteral("NerovaPortlark.ini")) : settingsPath)
{
    if (port == Port::Fake) {
        // The device name is ignored, so whichever COM number is chosen, the backend wraps the
        // same device.
        link.port().setBackendFactory(
            [this](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&device, parent); });
    }
}

TerminalFixture::~TerminalFixture()
{
    // The window goes before the store it saves into.
    form.reset();
}

SerialPortControl *TerminalFixture::control() const
{
    return form ? form->Comm1 : nullptr;
}

QByteArray TerminalFixture::withPorts(const QByteArray &ini) const
{
    // A file that already names the map's group keeps its own mapping; the test is a plain text
    // search for the bracketed group line.
    if (m_port != Port::Fake || ini.contains("[" + ComPortMap::SettingsGroup.toUtf8() + "]"))
        return ini;
    // Starts with a newline so the section begins on its own line even when ini has no trailing
    // one; for n from 1 to ComPortMap::MaxCom it adds the line COMn=COMn.
    QByteArray ports = "\n[" + ComPortMap::SettingsGroup.toUtf8() + "]\n";
    for (int n = 1; n <= ComPortMap::MaxCom; ++n)
        ports += "COM" + QByteArray::number(n) + "=COM" + QByteArray::number(n) + "\n";
    return ini + ports;
}

void TerminalFixture::build()
{
    // The store is made again before the window, which is given a pointer to it; closing the link
    // means the new window starts with no port open.
    form.reset();
    store.reset();
    link.close();
    store = std::make_unique<SettingsStore>(m_path);
    form = std::make_unique<MainForm>(&link, store.get(), &ports);
}

void TerminalFixture::restart()
{
    build();
}

void TerminalFixture::restart(const QByteArray &ini)
{
    // Both go before the file is replaced, so any save they make while being destroyed happens
    // first and cannot overwrite the new text.
    form.reset();
    store.reset();
    writeFile(m_path, withPorts(ini));
    build();
}

QByteArray TerminalFixture::input() const
{
    return BinaryTextBox::GetPaneBytes(form->Text1->hWnd());
}

QByteArray TerminalFixture::output() const
{
    return BinaryTextBox::GetPaneBytes(form->Text2->hWnd());
}

void TerminalFixture::setOutput(const QByteArray &bytes)
{
    BinaryTextBox::SetPaneBytes(form->Text2->hWnd(), bytes);
}

QString TerminalFixture::saved(const QString &key) const
{
    return iniValue(m_path, QStringLiteral("Settings/") + key);
}

QByteArray TerminalFixture::MappedPortIni(int com, const QString &device, const QString &mode)
{
    QByteArray ini("[Settings]\n");
    if (!mode.isEmpty())
        ini += "COMModeString=\"" + mode.toUtf8() + "\"\n";
    ini += "CommPort=" + QByteArray::number(com) + "\n";
    ini += "[" + ComPortMap::SettingsGroup.toUtf8() + "]\n";
    ini += "COM" + QByteArray::number(com) + "=" + QFile::encodeName(device) + "\n";
    return ini;
}

void TerminalFixture::deliver(const QByteArray &bytes, int chunk)
{
    if (chunk <= 0) {
        device.deliver(bytes);
        return;
    }
    // Example: 10 bytes with chunk 4 are delivered as reads of 4, 4 and 2 bytes.
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        device.deliver(bytes.mid(at, chunk));
}

void TerminalFixture::setLines(bool cd, bool cts, bool dsr)
{
    using L = ModemLineWatch::LineState;
    L after;
    // Lines not raised here are dropped; m_lines still holds the previous state, so lineEvents()
    // reports only the lines that changed.
    after.lines = (cd ? L::Cd : 0) | (cts ? L::Cts : 0) | (dsr ? L::Dsr : 0);
    // The open port hears the change with its events, as a look at a real
    // device's lines tells it.
    device.setLines(after.lines, ModemLineWatch::lineEvents(m_lines, after));
    m_lines = after;
}

void TerminalFixture::unplug()
{
    device.unplug();
    // The loss reaches the port from the event loop; here it is let
    // through before the test looks.
    while (link.isOpen())
        QCoreApplication::processEvents();
    device.plug();
}
