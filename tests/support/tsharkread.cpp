/*
 * Reads a capture through tshark, one packet per output line: tsharkPackets() asks for two
 * tab-separated fields, the event type and the payload as colon-separated hex, and decodes them;
 * tsharkPayloads() keeps the payloads of one event type.
 */
#include "tsharkread.h"

#include <QProcess>

QList<TsharkPacket> tsharkPackets(const QString &path, QString *error)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("rtacser.eventtype"), QStringLiteral("-e"), QStringLiteral("data.data")});
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        *error = QStringLiteral("tshark failed: ") + QString::fromLocal8Bit(tshark.readAllStandardError());
        return {};
    }
    QList<TsharkPacket> packets;
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Lines without exactly two fields, such as the empty one after the last newline, are
        // skipped.
        if (fields.size() == 2)
            packets.append({fields[0], QByteArray::fromHex(QByteArray(fields[1]).replace(':', ""))});
    }
    return packets;
}

QList<QByteArray> tsharkPayloads(const QString &path, const QByteArray &eventType, QString *error)
{
    QList<QByteArray> payloads;
    for (const TsharkPacket &p : tsharkPackets(path, error)) {
        if (p.eventType == eventType)
            payloads.append(p.data);
    }
    return payloads;
}
