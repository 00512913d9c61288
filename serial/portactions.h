#pragma once

#include <QByteArray>
#include <QString>

// What a part that acts by itself (a macro, an automatic answer, a script)
// may do to the open port, the way the user would: whoever owns the port
// carries it out and shows it (the terminal window ticks its boxes, paces
// what it sends; a run without a window does it plainly).
class PortActions
{
public:
    enum class Line { Dtr, Rts };

    virtual ~PortActions() = default;

    // The most a part that acts by itself keeps queued for the port: past
    // it a repeat is skipped and a script's write waits, so that a far end
    // that does not read cannot make the program grow without bound.
    static constexpr qint64 MaxQueued = 4 * 1024 * 1024;

    virtual bool isOpen() const = 0;
    // Sends bytes as the Send button does (paced when pacing is set).
    virtual void send(const QByteArray &bytes) = 0;
    // Bytes given to send() (by anyone) and not yet handed to the device.
    virtual qint64 queued() const = 0;
    // Whether `size` more bytes fit under MaxQueued now. An empty queue takes
    // any size, so a block larger than the bound still goes out.
    bool hasRoomFor(qint64 size) const
    {
        const qint64 now = queued();
        return now == 0 || now + size <= MaxQueued;
    }
    // Sets DTR or RTS; false, with *why, when it cannot be done.
    virtual bool setLine(Line line, bool on, QString *why) = 0;
    // Turns the line over for `milliseconds`, then back.
    virtual bool pulse(Line line, int milliseconds, QString *why) = 0;
    // A pulse on the line has not put it back yet (its end is a timer of
    // the port's thread, which may come a moment after its time).
    virtual bool isPulsing(Line line) const = 0;
    virtual bool sendBreak(int milliseconds, QString *why) = 0;
    // Puts another mode ("9600,N,8,1") on the open port without closing
    // it: the handshake, DTR and RTS stay as they are.
    virtual bool setMode(const QString &mode, QString *why) = 0;
    // A note in the session record, at this moment, beside the bytes.
    virtual void mark(const QString &text) = 0;

protected:
    // isOpen(), or false with *why saying the port is not open.
    bool needOpen(QString *why) const
    {
        if (isOpen())
            return true;
        if (why)
            *why = QStringLiteral("the port is not open");
        return false;
    }
};
