#!/usr/bin/env python3
"""Writes a capture of its own making (pcapng, link type 250, one packet a
frame, nanosecond stamps) and prints, as JSON, what each frame carries, by
the frame's number (the first packet is 1) and its time in nanoseconds after
the first packet.

    plotcapture.py modbus OUT SEED   Modbus RTU reads of holding (3) and input
        (4) registers from units 3 and 5 at addresses around 100, each
        request answered: [{frame, t, unit, function, address, values}] for
        the responses, values as the 16-bit words they carry.
    plotcapture.py text OUT SEED     text lines ending in CRLF, a line
        sometimes in two packets: [{frame, t, temp, column2}] for every
        line, temp the number after "temp:" or "temp: " and column2 the
        second of a line of numbers alone (null where the line has none).
"""
import json
import os
import random
import struct
import sys

# The analyzer test's Modbus CRC, written apart from ours.
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "analyze"))
from modbuspcap import crc16_modbus  # noqa: E402


def rtu(data):
    return bytes(data) + struct.pack("<H", crc16_modbus(data))


def block(kind, body):
    body += b"\0" * ((4 - len(body) % 4) % 4)
    n = 12 + len(body)
    return struct.pack("<II", kind, n) + body + struct.pack("<I", n)


def write(path, packets):
    """packets: (time ns, sent, bytes)"""
    with open(path, "wb") as out:
        out.write(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)))
        # Interface: link type 250, if_tsresol 9 (nanoseconds).
        out.write(block(1, struct.pack("<HHI", 250, 0, 0) + struct.pack("<HHB3x", 9, 1, 9) + struct.pack("<HH", 0, 0)))
        for ts, sent, b in packets:
            data = struct.pack(">IIBBH", ts // 10**9, ts % 10**9 // 1000, 1 if sent else 2, 0, 0) + b
            out.write(block(6, struct.pack("<IIIII", 0, ts >> 32, ts & 0xFFFFFFFF, len(data), len(data)) + data))


def modbus(rng):
    packets, frames = [], []
    t = 1_765_000_000_000_000_000 + rng.randrange(10**9)
    t0 = t
    for _ in range(300):
        unit, function = rng.choice([3, 5, 5]), rng.choice([3, 3, 4])
        address, quantity = rng.randrange(92, 104), rng.randrange(1, 10)
        packets.append((t, True, rtu(bytes([unit, function]) + struct.pack(">HH", address, quantity))))
        # Far more than 3.5 characters at 9600 baud between frames.
        t += rng.randrange(10_000_000, 30_000_000)
        values = [rng.randrange(65536) for _ in range(quantity)]
        packets.append((t, False, rtu(bytes([unit, function, 2 * quantity]) + struct.pack(">%dH" % quantity, *values))))
        frames.append({"frame": len(packets), "t": t - t0, "unit": unit, "function": function,
                       "address": address, "values": values})
        t += rng.randrange(20_000_000, 80_000_000)
    return packets, frames


def text(rng):
    packets, frames = [], []
    t = 1_765_000_000_000_000_000 + rng.randrange(10**9)
    t0 = t
    for n in range(200):
        kind = rng.randrange(4)
        temp = column2 = None
        if kind == 0:
            temp = "%.2f" % rng.uniform(-40, 60)
            line = "temp:%s hum=%d" % (temp, rng.randrange(100))
        elif kind == 1:
            temp = "%.1f" % rng.uniform(-40, 60)
            line = "status ok temp: %s C" % temp
        elif kind == 2:
            numbers = ["%.3f" % rng.uniform(-1000, 1000) for _ in range(rng.randrange(2, 5))]
            column2 = numbers[1]
            line = ",".join(numbers)
        else:
            line = "tempo 5 boot %d" % n
        data = (line + "\r\n").encode()
        frames.append({"frame": n + 1, "t": t - t0, "temp": temp, "column2": column2})
        if rng.random() < 0.3:
            cut = rng.randrange(1, len(data))
            packets.append((t, False, data[:cut]))
            packets.append((t + 3_000_000, False, data[cut:]))
        else:
            packets.append((t, False, data))
        t += rng.randrange(50_000_000, 150_000_000)
    return packets, frames


def main():
    kind, path, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    packets, frames = (modbus if kind == "modbus" else text)(random.Random(seed))
    write(path, packets)
    json.dump(frames, sys.stdout)


if __name__ == "__main__":
    main()
