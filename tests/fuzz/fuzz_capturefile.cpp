// Fuzzes the capture file reader with any bytes as a file: indexes it whole,
// once in the smallest steps and once in one go, and reads every event's
// bytes, words and notes. Checks that both indexes agree, that the work is
// bounded by the file's size, that every event lies inside the file, and that
// the events with notes are events of the index, in order.
#include "capturefile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_capturefile: %s\n", what);
    std::abort();
}

bool sameEvent(const RecordEvent &a, const RecordEvent &b)
{
    return a.time == b.time && a.offset == b.offset && a.length == b.length && a.kind == b.kind && a.lines == b.lines
           && a.flags == b.flags;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Kept from one input to the next, as a window keeps its file when it
    // opens another: each open must start afresh.
    static CaptureFile stepwise;
    static CaptureFile whole;

    const int fd = memfd_create("capture", MFD_CLOEXEC);
    if (fd < 0)
        fail("memfd_create");
    if (size > 0 && write(fd, data, size) != ssize_t(size))
        fail("write to memfd");
    if (!stepwise.open(fd) || !whole.open(fd))
        fail("a regular file did not open");
    close(fd);

    // Every step makes at least one event or passes over at least one byte.
    qint64 steps = 0;
    while (stepwise.indexMore(1))
        if (++steps > qint64(size) + 2)
            fail("indexing does not end");
    while (whole.indexMore(1 << 20)) {
    }
    if (stepwise.bytesIndexed() != qint64(size) || whole.bytesIndexed() != qint64(size))
        fail("not the whole file indexed");
    if (stepwise.eventCount() != whole.eventCount())
        fail("indexing in steps gives another count");
    if (whole.eventCount() > qint64(size))
        fail("more events than bytes");

    for (qint64 i = 0; i < whole.eventCount(); ++i) {
        const RecordEvent e = whole.event(i);
        if (!sameEvent(e, stepwise.event(i)))
            fail("indexing in steps gives another event");
        if (e.offset < 0 || e.offset + qint64(e.length) > qint64(size))
            fail("an event outside the file");
        const QByteArray bytes = whole.payload(i);
        if (e.isData()) {
            if (bytes.size() != qsizetype(e.length)
                || std::memcmp(bytes.constData(), data + e.offset, size_t(e.length)) != 0)
                fail("payload is not the file's bytes");
        } else if (!bytes.isEmpty()) {
            fail("bytes for an event that carries none");
        }
        if (whole.describe(i).isEmpty() && e.kind != RecordEvent::Received && e.kind != RecordEvent::Sent)
            fail("an event without words");
        whole.note(i);
    }
    if (whole.notedEvents() != stepwise.notedEvents())
        fail("indexing in steps finds other notes");
    qint64 previous = -1;
    for (const qint64 i : whole.notedEvents()) {
        if (i <= previous || i >= whole.eventCount() || whole.event(i).kind == RecordEvent::Skipped)
            fail("a note on no event of the index");
        previous = i;
    }
    return 0;
}
