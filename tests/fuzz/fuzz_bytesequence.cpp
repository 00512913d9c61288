// Fuzzes the reading of bytes written for sending. Any text, in either form,
// either reads as bytes or fails at a place inside it, and never crashes;
// the input's own bytes, formatted in either form, read back as exactly
// those bytes.
#include "bytesequence.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_bytesequence: %s\n", what);
    std::abort();
}

void readAny(const QString &text, ByteSequence::Form form)
{
    const ByteSequence::Parse p = ByteSequence::parse(text, form);
    if (p.ok()) {
        if (p.errorAt != -1)
            fail("a successful parse with an error position");
        if (p.bytes.size() > text.size())
            fail("more bytes than characters");
        // What was read formats to a text that reads as the same bytes.
        const ByteSequence::Parse again = ByteSequence::parse(ByteSequence::format(p.bytes, form), form);
        if (!again.ok() || again.bytes != p.bytes)
            fail("the canonical form of a parse does not read back");
        return;
    }
    if (!p.bytes.isEmpty())
        fail("a failed parse left bytes");
    if (p.errorAt < 0 || (p.errorAt >= text.size() && !text.isEmpty()))
        fail("error position outside the text");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (ByteSequence::Form form : {ByteSequence::Form::Text, ByteSequence::Form::Hex}) {
        // Any bytes survive a trip through their written form. (No bytes
        // in hex is an empty text, which hex refuses as a pattern with
        // nothing in it.)
        if (bytes.isEmpty() && form == ByteSequence::Form::Hex)
            continue;
        const ByteSequence::Parse back = ByteSequence::parse(ByteSequence::format(bytes, form), form);
        if (!back.ok() || back.bytes != bytes)
            fail("format() does not read back as the same bytes");
        // Any text: as UTF-8 (any character) and as Latin-1 (every byte a
        // character the text form takes as it is).
        readAny(QString::fromUtf8(bytes), form);
        readAny(QString::fromLatin1(bytes), form);
    }
    return 0;
}
