#pragma once

#include <QtGlobal>

// One entry of the session record's index: what happened, when, and where
// its packet sits in the spool. The bytes themselves stay in the spool file.
struct RecordEvent
{
    enum Kind : quint8 {
        Received = 0,        // bytes read from the device
        Sent = 1,            // bytes handed to the device
        OutputLines = 2,     // DTR/RTS as the program set them
        InputLines = 3,      // CTS/DSR/CD/RI as seen
        Opened = 4,          // the port opened
        Reopened = 5,        // the same port came back after being lost
        Closed = 6,          // the program closed the port
        PortLost = 7,        // the device went away
        Errors = 8,          // the driver's error counters changed
        NoErrorCounters = 9, // the device keeps no error counters
        BreakSent = 10,      // a break was put on the line
        NotKept = 11,        // events the spool could not keep (disk full)
        Skipped = 12,        // a part of an opened capture file that is no event (damaged, cut short, unknown)
        Interposed = 13,     // a note on the program using the port through a pseudo-terminal
        Marked = 14,         // a note put in at a moment: by the user, a macro, an automatic answer, a script
    };
    // Control-line bits, as the RTAC serial link header numbers them.
    enum Line : quint8 {
        Cts = 0x01,
        Cd = 0x02,
        Dsr = 0x04,
        Rts = 0x08,
        Dtr = 0x10,
        Ri = 0x20,
    };
    // Flag: the event's packet never reached the spool (payload is lost).
    static constexpr quint16 FlagLost = 0x0001;
    // Flag: a NotKept event the record made itself, telling what the spool
    // could not keep just before it.
    static constexpr quint16 FlagLossMarker = 0x0002;
    // Flag: the event has no time of its own (an opened file's plain bytes,
    // a packet stored without a time); `time` repeats the one before it.
    static constexpr quint16 FlagNoTime = 0x0004;

    // The high byte of `flags` is the tapped port the event is of, when a
    // record holds several (1 to 255; 0: the record's only port, as every
    // record of one port is). A Skipped event belongs to no port: a capture
    // file keeps what it stands for there instead (CaptureFile::Damage).
    static constexpr int PortShift = 8;

    qint64 time = 0;    // CLOCK_MONOTONIC nanoseconds, taken where it happened
    qint64 offset = 0;  // file offset of the event's packet block in the spool
    quint32 length = 0; // payload bytes (data events; 0 for line events)
    quint8 kind = Received;
    quint8 lines = 0;  // the control lines in force at the event
    quint16 flags = 0; // flag bits in the low byte, the port in the high one

    static bool isDataKind(quint8 k) { return k == Received || k == Sent; }
    bool isData() const { return isDataKind(kind); }
    quint8 port() const { return kind == Skipped ? 0 : quint8(flags >> PortShift); }
    void setPort(quint8 p) { flags = quint16((flags & 0xFF) | (quint16(p) << PortShift)); }
};
static_assert(sizeof(RecordEvent) == 24, "the index is meant to stay small per event");
