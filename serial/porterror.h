#pragma once

#include <QString>

// Why a port could not be opened, or why it was lost, as parts: what kind of
// failure, the device (or "COM7" when no device is known), the reason in a
// few words, the system's or the server's own detail, and who holds the
// device when that is what stands in the way. text() puts them together
// for an error box; the status line takes the reason alone.
struct PortError
{
    enum class Kind {
        None,             // no error
        NoSuchPort,       // the COM number is out of range
        NotMapped,        // no device is assigned to the COM number
        BadMode,          // the mode string cannot be read
        NotFound,         // the device node does not exist
        NotSerial,        // the node is not a terminal device
        PermissionDenied, // the user may not open the device
        InUse,            // another program has it open
        Locked,           // another program's lock file names it
        LeftExclusive,    // an exclusive-use mark is left on it
        ModeRefused,      // the device cannot use the mode
        RateRefused,      // the device cannot run at the rate
        FlowRefused,      // the handshake cannot be set as needed
        Network,          // a network port could not be reached
        Disconnected,     // the open device went away
        Other,            // anything else the system said
    };

    Kind kind = Kind::None;
    QString device;  // as the user named it: "/dev/ttyUSB0", "COM7", "rfc2217://host:2217"
    QString reason;  // "the device was disconnected", "in use by another program"
    QString detail;  // the system's words or advice: "Input/output error"
    QString holders; // who holds the device, in lines, when that is the reason

    bool isNull() const { return kind == Kind::None; }
    // "device: reason (detail)", then the holders on lines of their own.
    QString text() const;
    // The reason as the status line gives it beside a port it already names.
    QString summary() const;

    // An error of `kind` with no detail or holders.
    static PortError make(Kind kind, const QString &device, const QString &reason, const QString &detail = QString());

    friend bool operator==(const PortError &, const PortError &) = default;
};
