#pragma once

#include "portsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <vector>

class QSocketNotifier;
class QTimer;

// A pseudo-terminal that stands for a serial port to another program: the
// program opens the link (a symbolic link to the terminal's slave side) as
// if it were the device; what it writes comes out of received(), what is
// given to write() reaches it, and a change of its line settings comes out
// of settingsChanged().
//
// The slave side stays open here all the time, so a program may close the
// link and open it again as often as it likes: the master never sees the
// hang-up of a terminal nobody holds.
class PtyInterposer : public QObject
{
    Q_OBJECT

public:
    explicit PtyInterposer(QObject *parent = nullptr);
    // Removes the link and closes the terminal.
    ~PtyInterposer() override;

    // $XDG_RUNTIME_DIR/portlark/tty (the runtime folder, or /tmp when none
    // is set, with a folder of the user's own).
    static QString defaultLinkPath();

    // Makes the terminal with `initial` as its settings and the link at
    // `linkPath`. Refuses a path that already exists (whatever it is: it is
    // someone's file, never replaced), one whose folder is missing, and a
    // second open. false with the reason in `why`. The one thing removed is
    // a link such as this makes, the user's own, to a pseudo-terminal that is
    // gone (a run killed before it could remove it) or is newer than the link
    // (its number taken again by another program).
    bool open(const QString &linkPath, const PortSettings &initial, QString *why);
    // Removes the link (only while it still points at this terminal) and
    // closes the terminal. Bytes not yet taken by the program are dropped.
    void close();
    bool isOpen() const { return m_master >= 0; }

    QString linkPath() const { return m_link; }
    // The terminal's own device, /dev/pts/N.
    QString terminalPath() const { return m_slavePath; }
    // Whether the terminal keeps a parity and data size a program sets.
    bool formatCarried() const { return m_formatCarried; }
    // The line format and handshake the program set last (decodeTermios),
    // or those given at open.
    PortSettings settings() const { return m_settings; }

    // Queues bytes for the program, in order, none dropped: what the
    // terminal cannot take now waits here until the program reads.
    void write(const QByteArray &bytes);
    // Bytes waiting here for the program to read.
    qint64 pending() const { return m_outBytes; }
    // Bytes the terminal has taken since it was made: it takes more only as
    // the program reads.
    qint64 taken() const { return m_taken; }

    // Stops taking what the program writes (it then waits in the terminal,
    // and the program's writes block as on a slow port) or takes it again.
    void setReading(bool on);

signals:
    // Bytes the program wrote, every value unchanged.
    void received(const QByteArray &bytes);
    // The program set another line format or handshake (only a real change
    // is told).
    void settingsChanged(const PortSettings &settings);

private:
    void readMaster();
    void writeMaster();
    void checkSettings();

    int m_master = -1;
    int m_slave = -1;
    QString m_link;
    QString m_slavePath;
    bool m_formatCarried = false;
    PortSettings m_settings;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Listening again after the master reported no terminal on the other
    // side, so that such a state is not read in a busy loop.
    QTimer *m_resume = nullptr;
    // What a wake reads, before it is handed on.
    std::vector<char> m_readBuffer;
    // Blocks for the program, as given; the first is written from m_outAt.
    std::deque<QByteArray> m_out;
    qsizetype m_outAt = 0;
    qint64 m_outBytes = 0;
    qint64 m_taken = 0;
    bool m_reading = true;
};
