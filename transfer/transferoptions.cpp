/*
 * Maps the protocol variants to their setting keys and shown names through one table, and checks
 * and parses transfer requests. keys() lists the table in its order, which the transfer dialog
 * shows, and protocolOf() reads a key back. parse() turns values of the form PROTOCOL:PATH into a
 * request and runs it through check(). engine() picks the sender or the receiver.
 */
#include "transferoptions.h"

#include "xmodemreceiver.h"
#include "xmodemsender.h"

namespace {

struct Variant
{
    TransferProtocol protocol;
    const char *key;
    const char *name;
};

const Variant Variants[] = {
    {TransferProtocol::Xmodem, "xmodem", "XMODEM"},
    {TransferProtocol::XmodemCrc, "xmodem-crc", "XMODEM-CRC"},
    {TransferProtocol::Xmodem1k, "xmodem-1k", "XMODEM-1K"},
    {TransferProtocol::Ymodem, "ymodem", "YMODEM"},
};

} // namespace

std::optional<TransferProtocol> TransferOptions::protocolOf(QStringView key)
{
    for (const Variant &v : Variants) {
        // The key is trimmed and compared without case, so " YMODEM " gives Ymodem.
        if (key.trimmed().compare(QLatin1String(v.key), Qt::CaseInsensitive) == 0)
            return v.protocol;
    }
    return std::nullopt;
}

QString TransferOptions::keyOf(TransferProtocol protocol)
{
    for (const Variant &v : Variants) {
        if (v.protocol == protocol)
            return QString::fromLatin1(v.key);
    }
    // A value outside the table gives an empty string.
    return {};
}

QString TransferOptions::nameOf(TransferProtocol protocol)
{
    for (const Variant &v : Variants) {
        if (v.protocol == protocol)
            return QString::fromLatin1(v.name);
    }
    return {};
}

QStringList TransferOptions::keys()
{
    QStringList keys;
    for (const Variant &v : Variants)
        keys << QString::fromLatin1(v.key);
    return keys;
}

bool TransferRequest::check(QString *why) const
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // An empty list, or any empty path in it, is refused.
    if (paths.isEmpty() || paths.contains(QString()))
        return refuse(QStringLiteral("no file named"));
    // Several paths are allowed only for a YMODEM send; for example, two paths for XMODEM-1K give
    // "XMODEM-1K sends one file, not 2".
    if ((!send || !options.batch()) && paths.size() > 1)
        return refuse(QStringLiteral("%1 %2 one %3, not %4")
                          .arg(TransferOptions::nameOf(options.protocol),
                               send ? QStringLiteral("sends") : QStringLiteral("receives into"),
                               options.batch() ? QStringLiteral("folder") : QStringLiteral("file"))
                          .arg(paths.size()));
    // A zero timeout or zero retries is refused before any engine is made.
    if (options.timeoutMs <= 0 || options.retries <= 0)
        return refuse(QStringLiteral("the timeout and the retries must be above 0"));
    return true;
}

std::optional<TransferRequest> TransferRequest::parse(const QStringList &values, bool send, QString *why)
{
    TransferRequest request;
    request.send = send;
    std::optional<TransferProtocol> protocol;
    for (const QString &value : values) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        const std::optional<TransferProtocol> given
            = colon > 0 ? TransferOptions::protocolOf(QStringView(value).first(colon)) : std::nullopt;
        if (!given) {
            if (why)
                *why = QStringLiteral("\"%1\" is not PROTOCOL:PATH with PROTOCOL one of %2")
                           .arg(value, TransferOptions::keys().join(QStringLiteral(", ")));
            return std::nullopt;
        }
        // All the values must name one variant.
        if (protocol && *protocol != *given) {
            if (why)
                *why = QStringLiteral("one transfer speaks one protocol: %1 and %2")
                           .arg(TransferOptions::keyOf(*protocol), TransferOptions::keyOf(*given));
            return std::nullopt;
        }
        protocol = given;
        request.paths << value.mid(colon + 1);
    }
    if (!protocol) {
        if (why)
            *why = QStringLiteral("no transfer given");
        return std::nullopt;
    }
    request.options.protocol = *protocol;
    if (!request.check(why))
        return std::nullopt;
    return request;
}

std::unique_ptr<TransferEngine> TransferRequest::engine() const
{
    if (send)
        return std::make_unique<XmodemSender>(paths, options);
    // A receive takes the first path only: the file for XMODEM, the folder for YMODEM.
    return std::make_unique<XmodemReceiver>(paths.value(0), options);
}
