#!/usr/bin/env python3
"""Writes a capture of two tapped ports (pcapng, two link type 250
interfaces named PLC and meter, nanosecond stamps) and prints, as JSON, every
frame each port carries, as its own framing cuts it:

    portscapture.py OUT SEED

PLC carries Modbus RTU requests and responses of units 3 and 5, a frame
sometimes in two packets a little apart, frames well apart from one
another; one frame in twenty has a wrong CRC. meter carries NMEA sentences
ending in CR LF, cut into packets at random places (a sentence in several
packets far apart, two sentences in one); one in ten has a wrong checksum.
The two ports' packets are interleaved by time.

    {"PLC": [{hex, unit, function, ok}], "meter": [{hex, talker, sentence, ok}]}

hex is the frame's bytes on the line; ok whether its check holds.
"""
import json
import os
import random
import struct
import sys

# The analyzer test's Modbus CRC, written apart from ours.
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modbuspcap import crc16_modbus  # noqa: E402

PORTS = ["PLC", "meter"]
START = 1_765_000_000_000_000_000


def block(kind, body):
    body += b"\0" * ((4 - len(body) % 4) % 4)
    n = 12 + len(body)
    return struct.pack("<II", kind, n) + body + struct.pack("<I", n)


def option(code, value):
    return struct.pack("<HH", code, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def write(path, packets):
    """packets: (time ns, interface, bytes), each a port's received bytes"""
    with open(path, "wb") as out:
        out.write(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)))
        for name in PORTS:
            # Link type 250, if_name, if_tsresol 9 (nanoseconds).
            options = option(2, name.encode()) + option(9, b"\x09") + struct.pack("<HH", 0, 0)
            out.write(block(1, struct.pack("<HHI", 250, 0, 0) + options))
        for ts, interface, b in sorted(packets, key=lambda p: p[0]):
            data = struct.pack(">IIBBH", ts // 10**9, ts % 10**9 // 1000, 2, 0, 0) + b
            out.write(block(6, struct.pack("<IIIII", interface, ts >> 32, ts & 0xFFFFFFFF, len(data), len(data))
                            + data))


def plc(rng, packets):
    frames = []
    t = START + rng.randrange(10**6)
    for _ in range(120):
        unit, function = rng.choice([3, 5]), rng.choice([3, 4])
        address, quantity = rng.randrange(90, 110), rng.randrange(1, 8)
        values = [rng.randrange(65536) for _ in range(quantity)]
        for body in (bytes([unit, function]) + struct.pack(">HH", address, quantity),
                     bytes([unit, function, 2 * quantity]) + struct.pack(">%dH" % quantity, *values)):
            ok = rng.random() >= 0.05
            crc = crc16_modbus(body) ^ (0 if ok else 0x0101)
            frame = body + struct.pack("<H", crc)
            frames.append({"hex": frame.hex(), "unit": unit, "function": function, "ok": ok})
            if rng.random() < 0.3:
                # Well within 3.5 characters at 9600 baud (3.6 ms).
                cut = rng.randrange(1, len(frame))
                packets.append((t, 0, frame[:cut]))
                packets.append((t + rng.randrange(200_000, 1_000_000), 0, frame[cut:]))
            else:
                packets.append((t, 0, frame))
            t += rng.randrange(15_000_000, 60_000_000)
    return frames


def nmea_sentence(rng, n):
    talker = rng.choice(["GP", "GN"])
    kind = rng.choice(["GGA", "RMC", "VTG"])
    if kind == "GGA":
        body = "%s%s,%06.2f,%09.4f,N,%010.4f,E,1,%02d,0.9,%.1f,M,47.0,M,," % (
            talker, kind, rng.uniform(0, 235959), rng.uniform(0, 9000), rng.uniform(0, 18000), rng.randrange(4, 12),
            rng.uniform(0, 500))
    elif kind == "RMC":
        body = "%s%s,%06.2f,A,%09.4f,N,%010.4f,E,%.1f,%.1f,141226,," % (
            talker, kind, rng.uniform(0, 235959), rng.uniform(0, 9000), rng.uniform(0, 18000), rng.uniform(0, 40),
            rng.uniform(0, 360))
    else:
        body = "%s%s,%.1f,T,,M,%.1f,N,%.1f,K,A" % (talker, kind, rng.uniform(0, 360), n % 40, rng.uniform(0, 70))
    checksum = 0
    for c in body.encode():
        checksum ^= c
    ok = rng.random() >= 0.1
    if not ok:
        checksum ^= 0x21
    line = ("$%s*%02X\r\n" % (body, checksum)).encode()
    return line, {"hex": line.hex(), "talker": talker, "sentence": kind, "ok": ok}


def meter(rng, packets):
    frames, stream = [], b""
    for n in range(150):
        line, frame = nmea_sentence(rng, n)
        frames.append(frame)
        stream += line
    # Cut anywhere, so that packets and sentences do not match; pauses both
    # shorter and far longer than a Modbus silence.
    t = START + rng.randrange(10**6)
    at = 0
    while at < len(stream):
        n = rng.randrange(1, 120)
        packets.append((t, 1, stream[at:at + n]))
        at += n
        t += rng.choice([rng.randrange(100_000, 2_000_000), rng.randrange(10_000_000, 90_000_000)])
    return frames


def main():
    path, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    packets = []
    frames = {"PLC": plc(rng, packets), "meter": meter(rng, packets)}
    write(path, packets)
    json.dump(frames, sys.stdout)


if __name__ == "__main__":
    main()
