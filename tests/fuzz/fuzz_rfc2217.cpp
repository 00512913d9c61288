// Fuzzes the RFC 2217 decoder: the input is what a server sends, read whole
// and cut into reads at points the input chooses. Checks that reading in
// pieces gives what reading at once does (data, notifications, answers),
// that no subnegotiation value outgrows the bound, that the answers are only
// well-formed refusals, and that data escaped by the client's own escaping
// decodes back exactly.
#include "rfc2217.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_rfc2217: %s\n", what);
    std::abort();
}

struct Out
{
    QByteArray data;
    QList<Rfc2217::Decoder::Notification> notifications;
    QByteArray reply;
};

bool same(const Out &a, const Out &b)
{
    if (a.data != b.data || a.reply != b.reply || a.notifications.size() != b.notifications.size())
        return false;
    for (qsizetype i = 0; i < a.notifications.size(); ++i) {
        if (a.notifications[i].command != b.notifications[i].command
            || a.notifications[i].value != b.notifications[i].value)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the read size of the cut run (1..256).
    const qsizetype step = qsizetype(input[0]) + 1;
    const QByteArray stream(reinterpret_cast<const char *>(input + 1), qsizetype(size - 1));

    Out whole;
    Rfc2217::Decoder once;
    once.feed(stream, &whole.data, &whole.notifications, &whole.reply);

    Out cut;
    Rfc2217::Decoder pieces;
    for (qsizetype at = 0; at < stream.size(); at += step)
        pieces.feed(stream.mid(at, step), &cut.data, &cut.notifications, &cut.reply);
    if (!same(whole, cut))
        fail("reading in pieces differs from reading at once");
    if (once.comPortAgreed() != pieces.comPortAgreed())
        fail("the agreement differs between the two readings");

    if (whole.data.size() > stream.size())
        fail("more data than bytes read");
    for (const auto &n : std::as_const(whole.notifications)) {
        if (n.value.size() > Rfc2217::Decoder::MaxSubnegotiation)
            fail("a subnegotiation value beyond the bound");
    }
    // Answers are refusals, three bytes each, each option at most once per
    // direction.
    if (whole.reply.size() % 3 != 0 || whole.reply.size() > 3 * 512)
        fail("answers of a wrong size");
    for (qsizetype i = 0; i < whole.reply.size(); i += 3) {
        const auto verb = uint8_t(whole.reply[i + 1]);
        if (uint8_t(whole.reply[i]) != Rfc2217::Iac || (verb != Rfc2217::Wont && verb != Rfc2217::Dont))
            fail("an answer that is no refusal");
    }

    // The input as data: escaped, it decodes to itself, in any cut.
    const QByteArray wire = Rfc2217::escape(stream);
    Out back;
    Rfc2217::Decoder dataOnly;
    for (qsizetype at = 0; at < wire.size(); at += step)
        dataOnly.feed(wire.mid(at, step), &back.data, &back.notifications, &back.reply);
    if (back.data != stream || !back.notifications.isEmpty() || !back.reply.isEmpty())
        fail("escaped data does not decode to itself");
    return 0;
}
