// Fuzzes every registered decoder: the input is a frame's bytes (its first
// byte picks the direction and the framing's check), decoded at every detail
// and as the second frame of a conversation. Checks that every field's bytes
// lie inside the frame, that every key a field carries is one its decoder
// lists, that the verdict does not depend on the detail asked for, that
// a summary is the same with or without the field tree, and that a decoder's
// light decode for filters gives the keyed values its full decode gives.
#include "decoderregistry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const Decoder &decoder, const char *what)
{
    std::fprintf(stderr, "fuzz_decoders: %s: %s\n", qPrintable(decoder.key()), what);
    std::abort();
}

void checkFields(const Decoder &decoder, const QList<DecodedField> &fields, qsizetype size,
                 const QList<FieldInfo> &known)
{
    for (const DecodedField &f : fields) {
        if (f.offset < -1 || f.length < 0 || (f.offset == -1 && f.length != 0)
            || (f.offset >= 0 && qint64(f.offset) + f.length > size))
            fail(decoder, "a field's bytes lie outside the frame");
        if (!f.key.isEmpty()
            && std::none_of(known.begin(), known.end(), [&](const FieldInfo &k) { return k.key == f.key; }))
            fail(decoder, "a field carries a key its decoder does not list");
        checkFields(decoder, f.children, size, known);
    }
}

// Every keyed field's key and raw value (its shown text where it has none),
// in order.
void keyedValues(const QList<DecodedField> &fields, QStringList *out)
{
    for (const DecodedField &f : fields) {
        if (!f.key.isEmpty())
            *out << f.key + u'=' + QString::fromLatin1(f.raw.typeName()) + u':'
                        + (f.raw.isValid() ? f.raw.toString() : f.value);
        keyedValues(f.children, out);
    }
}

QStringList keyedValues(const QList<DecodedField> &fields)
{
    QStringList out;
    keyedValues(fields, &out);
    out.sort();
    return out;
}

const char *const Checks[] = {"", ";check=crc16-modbus,le", ";check=sum8,le,from=2", ";check=crc32,be"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto framing = FramingSettings::parse(QStringLiteral("idle:3.5ch") + QLatin1String(Checks[data[0] & 3]));
    if (!framing)
        std::abort();
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    DecodeFrame frame;
    frame.bytes = bytes;
    frame.direction = data[0] & 4 ? FrameDirection::Sent : FrameDirection::Received;
    frame.framing = &*framing;
    for (const auto &decoder : DecoderRegistry::instance().all()) {
        const QList<FieldInfo> known = decoder->fields();
        const int score = decoder->recognise(frame);
        if (score < 0)
            fail(*decoder, "a negative score");
        const Decoded full = decoder->decode(frame, DecodeDetail::Full, nullptr);
        const Decoded summary = decoder->decode(frame, DecodeDetail::Summary, nullptr);
        const Decoded verdict = decoder->decode(frame, DecodeDetail::Verdict, nullptr);
        checkFields(*decoder, full.fields, bytes.size(), known);
        if (full.failed != summary.failed || full.failed != verdict.failed)
            fail(*decoder, "the verdict depends on the detail asked for");
        if (full.summary != summary.summary)
            fail(*decoder, "the summary depends on the field tree");
        if (full.failed && full.problem.isEmpty())
            fail(*decoder, "a failed frame without a reason");
        if (!decoder->canFail(*framing) && full.failed)
            fail(*decoder, "a frame failed a decoder that says none can");
        if (decoder->givesFields()) {
            const Decoded light = decoder->decode(frame, DecodeDetail::Fields, nullptr);
            if (light.failed != full.failed || light.problem != full.problem)
                fail(*decoder, "the light decode's verdict differs");
            if (keyedValues(light.fields) != keyedValues(full.fields))
                fail(*decoder, "the light decode's keyed values differ");
        }
        // The same bytes after themselves: a response paired with a request.
        if (auto state = decoder->newState()) {
            decoder->decode(frame, DecodeDetail::Verdict, state.get());
            DecodeFrame second = frame;
            second.direction
                = frame.direction == FrameDirection::Sent ? FrameDirection::Received : FrameDirection::Sent;
            const Decoded paired = decoder->decode(second, DecodeDetail::Full, state.get());
            checkFields(*decoder, paired.fields, bytes.size(), known);
        }
    }
    return 0;
}
