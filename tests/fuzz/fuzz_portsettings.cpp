// Fuzzes the port settings' text form: any text either parses or is refused
// with a reason; whatever parses writes out a canonical text that parses back
// to the same value and writes out the same text again; and any value built
// from the input's bytes survives the round trip.
#include "portsettings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "fuzz_portsettings: %s for \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

void checkRoundTrip(const PortSettings &settings)
{
    const QString text = settings.toString();
    QString why;
    const std::optional<PortSettings> back = PortSettings::parse(text, &why);
    if (!back)
        fail("the canonical text is refused", text + QStringLiteral(" / ") + why);
    if (!(*back == settings))
        fail("the canonical text reads back as another value", text);
    if (back->toString() != text)
        fail("the canonical text is not stable", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);

    // A value from the input's bytes, kept to what a port can be opened with.
    PortSettings built;
    built.baudRate = input.ConsumeIntegralInRange<qint32>(1, 2147483647);
    const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
                                            QSerialPort::SpaceParity, QSerialPort::MarkParity};
    built.parity = parities[input.ConsumeIntegralInRange<int>(0, 4)];
    built.dataBits = QSerialPort::DataBits(input.ConsumeIntegralInRange<int>(5, 8));
    const int stop = input.ConsumeIntegralInRange<int>(0, 2);
    built.stopBits = stop == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop;
    built.oneAndHalfStop = stop == 1;
    built.flow = *PortSettings::flowFromNumber(input.ConsumeIntegralInRange<int>(0, 3));
    built.dtr = input.ConsumeBool();
    built.rts = built.flow != PortSettings::Flow::NoneRtsOff && input.ConsumeBool();
    checkRoundTrip(built);

    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    QString why;
    const std::optional<PortSettings> parsed = PortSettings::parse(text, &why);
    if (!parsed) {
        if (why.isEmpty())
            fail("refused without a reason", text);
        return 0;
    }
    if (!why.isEmpty())
        fail("accepted with a reason", text);
    checkRoundTrip(*parsed);
    return 0;
}
