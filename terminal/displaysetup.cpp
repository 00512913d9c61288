#include "displaysetup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The value of Qt's own option `name` (-name value, --name value, -name=value).
QString qtOption(const QStringList &arguments, const QString &name)
{
    QString value;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        if (arg.startsWith(QStringLiteral("--")))
            arg.remove(0, 1);
        if (arg == u'-' + name && i + 1 < arguments.size())
            value = arguments.at(++i);
        else if (arg.startsWith(u'-' + name + u'='))
            value = arg.mid(name.size() + 2);
    }
    return value;
}

// Whether something accepts a connection at `address`. Only the connection
// is made: a client that leaves before the X handshake does not count as the
// server's last client, so probing cannot make a server reset.
bool accepts(int family, const sockaddr *address, socklen_t length)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::connect(fd, address, length);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

bool unixSocketAccepts(const QByteArray &path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    if (path.size() + offset >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return accepts(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length);
}

bool tcpAccepts(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (const addrinfo *a = found; a && !ok; a = a->ai_next)
        ok = accepts(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return ok;
}

// Whether an X server listens where the display name `name` points, the way
// the X client library finds it: "[protocol/][host]:number[.screen]", a local
// socket when there is no host (or it is "unix"), TCP port 6000 + number
// otherwise.
QString xServerReason(const QString &name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return QStringLiteral("\"%1\" is not a display name").arg(name);
    QString host = name.left(colon);
    QString protocol;
    if (const qsizetype slash = host.indexOf(u'/'); slash > 0) {
        protocol = host.left(slash);
        host = host.mid(slash + 1);
    }
    // A socket path of its own (as some systems give): nothing to work out.
    if (host.startsWith(u'/'))
        return {};
    if (host.endsWith(u':')) // DECnet's "host::n"
        return {};
    const QString number = name.mid(colon + 1).section(u'.', 0, 0);
    bool ok = false;
    const int display = number.toInt(&ok);
    if (!ok || display < 0 || display > 59535)
        return QStringLiteral("\"%1\" is not a display name").arg(name);

    const int port = 6000 + display;
    const bool local = host.isEmpty() || host == QStringLiteral("unix") || protocol == QStringLiteral("unix");
    bool reached;
    if (local) {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
        reached = unixSocketAccepts(path, true) || unixSocketAccepts(path, false)
                  || (host.isEmpty() && protocol.isEmpty() && tcpAccepts("localhost", port));
    } else {
        reached = tcpAccepts(host.toLocal8Bit(), port);
    }
    return reached ? QString() : QStringLiteral("no X server answers at \"%1\"").arg(name);
}

} // namespace

void DisplaySetup::Prepare()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}

QString DisplaySetup::UnreachableReason(const QStringList &arguments)
{
    QString platform = qtOption(arguments, QStringLiteral("platform"));
    if (platform.isEmpty())
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        // Qt goes to Wayland by itself in a Wayland session.
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
            || qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland"))
            return {};
    } else {
        // Only X11 is worked out here; a list of platforms to try in turn,
        // or any other one, is left to Qt.
        if (platform.section(u':', 0, 0) != QStringLiteral("xcb"))
            return {};
    }
    QString display = qtOption(arguments, QStringLiteral("display"));
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    return xServerReason(display);
}

std::unique_ptr<QTemporaryDir> DisplaySetup::PrivateRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/portlark-runtime-XXXXXX"));
    if (!folder->isValid())
        return nullptr; // Qt's own fallback, and its warning, then
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    return folder;
}
