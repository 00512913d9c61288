/*
 * Finds what stands in the way of opening a serial device and puts it into words. find() walks
 * each numbered process directory under procRoot and reads the link text of every open file; a
 * process is recorded when a link names the device's given path or the node it resolves to, and
 * for a pseudo-terminal it is also marked when it holds that terminal's master. findLock() looks
 * for the device's lock file in the folders in order, and leftExclusive() infers an exclusive-use
 * mark when the device is busy yet no lock and no other holder is seen. describeRefusal() turns
 * scan and lock into lines of advice, and describe() and explain() reach it with no lock and no
 * exclusive mark.
 */
#include "portholders.h"

#include "deviceinventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link's text as stored (readlink), which for /proc/<pid>/fd/<n> is the
// open file's path even when the link does not resolve for us.
QString linkText(const QByteArray &link)
{
    // readlink does not end the text with a zero, so the length n is passed on; one byte is kept
    // spare, and a longer target comes back cut short.
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    // A failed read (the process ended, no permission) or an empty link gives an empty string,
    // which find() skips.
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

QString readFirstLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Only the first line, trimmed of its newline; an unreadable file gives an empty string, which
    // callers show as "?" or read as process 0.
    return QString::fromLocal8Bit(f.readLine()).trimmed();
}

QString userName(uint uid)
{
    // getpwuid gives null for a uid with no account; the number then stands for the user, so uid
    // 1234 gives "1234".
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

// The number of a pseudo-terminal's own node ("/dev/pts/3" is 3), or -1.
int ptsIndex(const QString &node)
{
    static const QString prefix = QStringLiteral("/dev/pts/");
    // "/dev/ttyUSB0" fails here; "/dev/pts/ptmx" and "/dev/pts/x" pass the prefix but fail toInt,
    // so only a real terminal number is returned.
    if (!node.startsWith(prefix))
        return -1;
    bool ok = false;
    const int index = node.mid(prefix.size()).toInt(&ok);
    return ok && index >= 0 ? index : -1;
}

// Whether the open file described by `fdinfo` (/proc/<pid>/fdinfo/<n>) is the
// master of pseudo-terminal `index`: the system names the terminal there.
bool isMasterOf(const QByteArray &fdinfo, int index)
{
    QFile f(QFile::decodeName(fdinfo));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Read whole: the system gives such files no size.
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("tty-index:")) {
            bool ok = false;
            // "tty-index:" is ten characters, so mid(10) is the number: "tty-index:\t3" with index
            // 3 gives true. Only the first such line is weighed.
            const int n = line.mid(10).trimmed().toInt(&ok);
            return ok && n == index;
        }
    }
    return false;
}

QString userOf(const QString &pidDir)
{
    QFile f(pidDir + QStringLiteral("/status"));
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (!line.startsWith("Uid:"))
                continue;
            // The Uid line holds the real, effective, saved and filesystem ids; the first, the
            // real one, names the user. A first field that is not a number falls through to the
            // directory's owner.
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint uid = fields.value(0).toUInt(&ok);
            if (!ok)
                break;
            return userName(uid);
        }
    }
    // No status to read: the directory's owner is the process's.
    struct stat st;
    if (::stat(QFile::encodeName(pidDir).constData(), &st) == 0)
        return userName(st.st_uid);
    // Neither status nor the directory could be read.
    return QStringLiteral("?");
}

QString holderLine(const PortHolders::Holder &h)
{
    const QString command = h.command.isEmpty() ? QStringLiteral("?") : h.command;
    // A far-end holder is worded apart, since holding the master of the pseudo-terminal is how the
    // program at the other end keeps it, not a rival user of the port.
    if (h.farEnd)
        return QStringLiteral("Process %1 (%2), user %3, holds the other end of this pseudo-terminal.")
            .arg(h.pid)
            .arg(command, h.user);
    return QStringLiteral("Held by process %1 (%2), user %3.").arg(h.pid).arg(command, h.user);
}

} // namespace

PortHolders::Scan PortHolders::find(const QString &device, const QString &procRoot)
{
    Scan scan;
    // The names an open file of this device can carry: the path as given and
    // the node it resolves to.
    QStringList names{QDir::cleanPath(device)};
    // Empty when the device does not exist; a link such as one under /dev/serial/by-id adds its
    // target, so open files named either way are found.
    const QString node = QFileInfo(device).canonicalFilePath();
    if (!node.isEmpty() && !names.contains(node))
        names.append(node);

    // A pseudo-terminal's master is open in the program at the other end.
    const int pts = ptsIndex(node);

    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        // Entries that are not numbers, such as "self", are not processes.
        if (!isPid)
            continue;
        const QString pidDir = procRoot + u'/' + name;
        const QByteArray fdDir = QFile::encodeName(pidDir + QStringLiteral("/fd"));
        DIR *dir = ::opendir(fdDir.constData());
        // ENOENT (a process that ended between the listing and here) is passed over silently.
        if (!dir) {
            // A process that ended meanwhile is simply gone; one we may not
            // look into might be the holder.
            if (errno == EACCES || errno == EPERM)
                ++scan.unreadable;
            continue;
        }
        bool holds = false;
        bool master = false;
        const QByteArray infoDir = QFile::encodeName(pidDir + QStringLiteral("/fdinfo/"));
        while (const dirent *entry = ::readdir(dir)) {
            // Skips "." and "..".
            if (entry->d_name[0] == '.')
                continue;
            const QString target = linkText(fdDir + '/' + entry->d_name);
            if (target.isEmpty())
                continue;
            // The master check runs once per process at most (stopped once found) and only on
            // links to the multiplexer node, whose fdinfo names the terminal.
            if (names.contains(target))
                holds = true;
            else if (pts >= 0 && !master
                     && (target == QLatin1String("/dev/ptmx") || target == QLatin1String("/dev/pts/ptmx")))
                master = isMasterOf(infoDir + entry->d_name, pts);
            // Stops early once the device is held and, for a pseudo-terminal, the master is seen
            // too; otherwise every descriptor is read.
            if (holds && (pts < 0 || master))
                break;
        }
        ::closedir(dir);
        // A process that holds only the master, without the device itself, is not recorded.
        if (!holds)
            continue;
        Holder holder;
        holder.pid = pid;
        holder.farEnd = master;
        holder.command = readFirstLine(pidDir + QStringLiteral("/comm"));
        holder.user = userOf(pidDir);
        scan.holders.append(holder);
    }
    // Sorting by process number gives the same order whatever order the directory listing came in.
    std::sort(scan.holders.begin(), scan.holders.end(), [](const Holder &a, const Holder &b) { return a.pid < b.pid; });
    return scan;
}

bool PortHolders::isModemProber(const Holder &holder)
{
    // An exact match on the process's command name as read from comm.
    return holder.command == QLatin1String("ModemManager");
}

QString PortHolders::describe(const Scan &scan, const QString &device, const QString &udevMatch)
{
    // No lock and no exclusive mark: only the holders, the unreadable count and the fallback
    // lines.
    return describeRefusal(device, scan, std::nullopt, false, udevMatch);
}

QString PortHolders::explain(const QString &device)
{
    const Scan scan = find(device);
    // The inventory's udev match, if any, replaces the KERNEL== match in the ModemManager advice.
    const DeviceInventory::Device info = DeviceInventory::lookup(device);
    return describe(scan, device, info.udevMatch());
}

QList<PortHolders::Holder> PortHolders::sharing(const Scan &scan, qint64 self)
{
    QList<Holder> others;
    for (const Holder &h : scan.holders) {
        // Leaves out the calling process and far-end holders, so a pseudo-terminal's other end
        // does not count as sharing the port.
        if (h.pid != self && !h.farEnd)
            others.append(h);
    }
    return others;
}

QString PortHolders::sharingText(const QList<Holder> &holders)
{
    QStringList parts;
    // Each holder reads like "process 812 (cat, user root)", joined with commas.
    for (const Holder &h : holders)
        parts.append(QStringLiteral("process %1 (%2, user %3)")
                         .arg(h.pid)
                         .arg(h.command.isEmpty() ? QStringLiteral("?") : h.command, h.user));
    return parts.join(QStringLiteral(", "));
}

QStringList PortHolders::lockFolders()
{
    // Where the serial port library looks, in its order: it takes the first
    // folder that holds the device's lock file or in which it may make one.
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

std::optional<PortHolders::Lock> PortHolders::findLock(const QString &device, const QStringList &folders,
                                                       const QString &procRoot)
{
    // "/dev/ttyUSB0" gives "/LCK..ttyUSB0"; "/dev/serial/by-id/x" gives "/LCK..serial_by-id_x",
    // since each remaining slash becomes an underscore.
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    const QString fileName = QStringLiteral("/LCK..") + name;
    for (const QString &folder : folders) {
        const QFileInfo dir(folder);
        // A folder that cannot be read is passed over without stopping the search.
        if (!dir.isReadable())
            continue;
        const QString path = folder + fileName;
        struct stat st;
        // No lock file here: if the folder is writable the search ends with no lock, as the lock
        // would be made in this folder; otherwise the next folder is tried.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // The library would make its own lock here; one elsewhere does
            // not stop it.
            if (dir.isWritable())
                return std::nullopt;
            continue;
        }
        Lock lock;
        lock.path = path;
        lock.owner = userName(st.st_uid);
        // The process number as text on the first line (the library's and
        // the usual serial programs' form).
        lock.pid = readFirstLine(path).toLongLong();
        if (lock.pid > 0) {
            const QString pidDir = procRoot + u'/' + QString::number(lock.pid);
            // Running means the process directory exists under procRoot.
            lock.running = QFileInfo::exists(pidDir);
            if (lock.running)
                lock.command = readFirstLine(pidDir + QStringLiteral("/comm"));
        }
        return lock;
    }
    return std::nullopt;
}

bool PortHolders::leftExclusive(const Scan &scan, const std::optional<Lock> &lock, bool busy, qint64 self)
{
    // Busy with no lock file and no other holder (far ends and the caller aside) is taken as the
    // exclusive-use mark.
    return busy && !lock && sharing(scan, self).isEmpty();
}

QString PortHolders::describeRefusal(const QString &device, const Scan &scan, const std::optional<Lock> &lock,
                                     bool exclusive, const QString &udevMatch)
{
    QStringList lines;
    if (lock) {
        const QString claim
            = QStringLiteral("The lock file %1, owned by user %2, claims the device").arg(lock->path, lock->owner);
        // Three wordings: a lock with no process number, one whose process is running, and a stale
        // one whose process has ended.
        if (lock->pid <= 0)
            lines.append(claim
                         + QStringLiteral(" without naming a process. User %1 or root can remove it once no "
                                          "program of theirs uses the device.")
                               .arg(lock->owner));
        else if (lock->running)
            lines.append(claim
                         + QStringLiteral(" for process %1 (%2), which is running: end that program to free "
                                          "the port.")
                               .arg(lock->pid)
                               .arg(lock->command.isEmpty() ? QStringLiteral("?") : lock->command));
        else
            lines.append(claim
                         + QStringLiteral(" for process %1, which has ended: the lock is stale. User %2 or root "
                                          "can remove the file.")
                               .arg(lock->pid)
                               .arg(lock->owner));
    }
    for (const Holder &h : scan.holders)
        lines.append(holderLine(h));
    if (scan.unreadable > 0) {
        // Plural on the count: 1 gives "process", 2 gives "processes".
        lines.append(QStringLiteral("%1 process%2 of other users could not be looked at; one of them may "
                                    "hold the device (\"sudo fuser -v %3\" shows every holder).")
                         .arg(scan.unreadable)
                         .arg(scan.unreadable == 1 ? QString() : QStringLiteral("es"), device));
    }
    if (exclusive) {
        lines.append(QStringLiteral("No other program is seen to have the device open, yet the system refuses to "
                                    "open it again: a program that had it open, such as an earlier run that ended "
                                    "without closing it, marked it for exclusive use (TIOCEXCL). The mark stays "
                                    "until everything that keeps the device has let go of it: for a "
                                    "pseudo-terminal, until the program at its other end closes it; a device "
                                    "plugged in again starts without it."));
    } else if (!lock && scan.holders.isEmpty() && scan.unreadable == 0) {
        lines.append(QStringLiteral("No process has the device open now; another program may hold its "
                                    "lock file, or it has let go of it since."));
    }
    const bool prober = std::any_of(scan.holders.begin(), scan.holders.end(), &PortHolders::isModemProber);
    if (prober) {
        const QString match
            = udevMatch.isEmpty() ? QStringLiteral("KERNEL==\"%1\"").arg(QFileInfo(device).fileName()) : udevMatch;
        lines.append(QStringLiteral("ModemManager probes new serial devices for modems. To keep it off this one, give "
                                    "the device the udev property ID_MM_DEVICE_IGNORE, for example with the file "
                                    "/etc/udev/rules.d/99-serial-no-modem.rules holding the line\n"
                                    "    %1, ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
                                    "then run \"sudo udevadm control --reload\" and plug the device in again.")
                         .arg(match));
    }
    return lines.join(u'\n');
}
