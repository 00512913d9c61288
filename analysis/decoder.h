#pragma once

#include "decode.h"
#include "framing.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

// One frame as a decoder is given it: its payload (the framing's own bytes
// taken off), which way it went, and when its first byte came.
struct DecodeFrame
{
    QByteArrayView bytes;
    FrameDirection direction = FrameDirection::Received;
    qint64 timeNs = 0; // nanoseconds since the epoch; 0 when not known
    // How the frames were cut (a payload's check, the line's mode); never null.
    const FramingSettings *framing = nullptr;
};

// What a decoder remembers from one frame for the next, such as the request
// a response answers.
class DecoderState
{
public:
    virtual ~DecoderState() = default;
    // Nothing is carried: the next frame decodes as after a fresh state.
    virtual bool holdsNothing() const = 0;
    virtual std::unique_ptr<DecoderState> clone() const = 0;
};

// A frame's part in a request/response exchange, for a conversation's
// statistics: a response answers the latest request of the same key still
// waiting (for Modbus, the unit and the function).
struct PairKey
{
    enum Role : quint8 {
        Request,
        Response,
        ExceptionResponse, // a response that refuses the request
    };
    Role role = Request;
    quint64 key = 0;
};

// A protocol the analyzer can decode frames as. Built-in decoders register
// themselves (see DecoderRegistry); decoders written by users are added at
// run time. Decoders are called from any thread, several at once.
class Decoder
{
public:
    virtual ~Decoder() = default;

    // The key settings and the command line know it by ("modbus-rtu"), and
    // the name the window shows ("Modbus RTU").
    virtual QString key() const = 0;
    virtual QString name() const = 0;
    // The fields it may name (their keys), for filters to be checked against.
    virtual QList<FieldInfo> fields() const { return {}; }

    // How well a frame fits, for Auto: 0 not at all (it goes to the
    // framing's plain decoder), 1 it has the shape of one (a line starting
    // with '$'), 2 or more its check holds (the higher, the surer). Auto
    // takes the decoder the most sampled frames check as.
    virtual int recognise(const DecodeFrame &frame) const = 0;
    // Whether a frame is one of this decoder's at all (recognise() above 0),
    // asked of every row Auto decodes, so cheaper where it can be.
    virtual bool fits(const DecodeFrame &frame) const { return recognise(frame) > 0; }
    // Among decoders whose frames check equally often, the lower goes first.
    virtual int autoOrder() const { return 100; }
    // Whether a frame can fail under `framing` at all (a filter on problems
    // then need not read its bytes).
    virtual bool canFail(const FramingSettings &framing) const
    {
        Q_UNUSED(framing);
        return true;
    }

    // A state carried from frame to frame (a request for its response);
    // null for a decoder whose frames decode alone. A conversation decodes
    // each frame after the state the data frame before it left.
    virtual std::unique_ptr<DecoderState> newState() const { return nullptr; }
    // `state` is null or one of newState()'s, updated for the next frame.
    virtual Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *state) const = 0;
    // Whether decode() gives DecodeDetail::Fields itself, cheaper than a
    // full decode; a decoder that does not is asked for Full instead.
    virtual bool givesFields() const { return false; }

    // --- For a conversation's statistics; a decoder need offer none of it.
    // Keys of fields() its frames are counted by (the unit, the function).
    virtual QStringList countedFields() const { return {}; }
    // How much of a decode countedValues() and pairKey() need to be given.
    virtual DecodeDetail countingDetail() const
    {
        return countedFields().isEmpty() ? DecodeDetail::Verdict : DecodeDetail::Full;
    }
    // The value of each of countedFields() in a frame, in that order (invalid
    // where the frame has none), from its decode at countingDetail(): by
    // default found by key in the decode's field tree.
    virtual QVariantList countedValues(const DecodeFrame &frame, const Decoded &decoded) const;
    // The frame's part in an exchange; none for a frame that is neither a
    // request nor a response, or whose decode failed too badly to tell.
    virtual std::optional<PairKey> pairKey(const DecodeFrame &frame, const Decoded &decoded) const
    {
        Q_UNUSED(frame);
        Q_UNUSED(decoded);
        return std::nullopt;
    }
};
