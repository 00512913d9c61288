#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Which processes hold a device open, found by reading every process's open
// files under /proc. Used to explain why a port is in use.
class PortHolders
{
public:
    struct Holder
    {
        qint64 pid = 0;
        QString command; // the process's name (comm), "ModemManager"
        QString user;    // its owner's login name, or the numeric uid
        // It also holds the master side of this pseudo-terminal: it is the
        // program at the other end of the line (socat, a terminal emulator),
        // not a second reader of the same end.
        bool farEnd = false;
    };

    struct Scan
    {
        QList<Holder> holders; // ordered by process id
        // Processes whose open files this user may not read (another user's,
        // without the rights to look): one of them may hold the device too.
        int unreadable = 0;
    };

    // The processes under procRoot (a /proc tree) that have `device` open,
    // matched by the node it resolves to, so a by-id link or another name of
    // the same node counts as the same device.
    static Scan find(const QString &device, const QString &procRoot = QStringLiteral("/proc"));

    // The system's modem prober, which opens every new serial device to
    // probe it for a modem.
    static bool isModemProber(const Holder &holder);

    // Lines for an error message's details: who holds `device`, a note when
    // some processes could not be looked at, and for the modem prober how to
    // keep it away from the device. `udevMatch` is the udev match for the
    // device's rule (ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001"),
    // empty where none is known.
    static QString describe(const Scan &scan, const QString &device, const QString &udevMatch = QString());

    // describe() for the live system, with the udev match read from sysfs.
    static QString explain(const QString &device);

    // The holders in `scan` that read the same end of the line beside
    // process `self`: neither `self` nor the far end of a pseudo-terminal.
    static QList<Holder> sharing(const Scan &scan, qint64 self);
    // Such holders in words: "process 4242 (minicom, user ann)", several
    // joined by commas.
    static QString sharingText(const QList<Holder> &holders);

    // A lock file that stakes a claim on a device (LCK..ttyUSB0), as the
    // serial port library and other serial programs make them.
    struct Lock
    {
        QString path;
        qint64 pid = 0;  // the process it names, 0 when it names none
        QString command; // that process's name, when it runs and can be seen
        QString owner;   // the file's owner's login name, or the numeric uid
        bool running = false;
    };
    // The folders such lock files are looked for in, in the library's order.
    static QStringList lockFolders();
    // The lock file of `device` (a /dev node) in `folders`, if there is one.
    static std::optional<Lock> findLock(const QString &device, const QStringList &folders = lockFolders(),
                                        const QString &procRoot = QStringLiteral("/proc"));

    // Whether a refused open is down to the exclusive-use mark (TIOCEXCL)
    // that a program which had the device open left on it: the system
    // refused it as busy (`busy`, EBUSY), with no lock file in the way and no
    // holder to be seen but `self` and the far end.
    static bool leftExclusive(const Scan &scan, const std::optional<Lock> &lock, bool busy, qint64 self);
    // The details for an open of `device` refused as in use: another
    // program's lock file first (its path, owner and process, not the
    // programs that merely hold the device), then who holds the device, and
    // for `exclusive` (leftExclusive()) what that mark is and when it goes.
    // describe() is this without a lock or the mark.
    static QString describeRefusal(const QString &device, const Scan &scan, const std::optional<Lock> &lock,
                                   bool exclusive, const QString &udevMatch = QString());
};
