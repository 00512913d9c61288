#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The data packets of a pcapng file in order, as tshark reads them: each
// packet's payload with its direction, tshark's rtacser event type ("0x01"
// sent, "0x02" received). Empty, with tshark's complaint in *error, when
// tshark fails.
struct TsharkPacket
{
    QByteArray eventType;
    QByteArray data;
};
QList<TsharkPacket> tsharkPackets(const QString &path, QString *error);

// The payloads of the packets of one direction, one entry a packet.
QList<QByteArray> tsharkPayloads(const QString &path, const QByteArray &eventType, QString *error);
