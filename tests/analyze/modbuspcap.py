#!/usr/bin/env python3
"""Writes a Modbus RTU conversation as a classic pcap of link type 250 (RTAC
serial), written here independently of Portlark's own writers.

    modbuspcap.py OUT.pcap              the test conversation (16 frames)
    modbuspcap.py OUT.pcap --repeat N   it over and over, N frames in all
"""
import struct
import sys


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(hexbytes):
    data = bytes.fromhex(hexbytes)
    return data + struct.pack("<H", crc16_modbus(data))


def conversation():
    """(sent, bytes): requests and responses, an exception, a bad CRC."""
    bad = bytearray(rtu("01030000000A"))
    bad[-1] ^= 0x5A
    return [
        (True, rtu("1103006B0003")),            # read holding registers
        (False, rtu("110306AE4156524340")),     # its three registers
        (True, rtu("010600010003")),            # write single register
        (False, rtu("010600010003")),           # its echo
        (True, rtu("01030000000A")),
        (False, rtu("018302")),                 # exception 2
        (True, rtu("01100001000204000A0102")),     # write multiple registers
        (False, rtu("011000010002")),
        (True, bytes(bad)),                     # bad CRC
        (True, rtu("010400080001")),            # read input registers
        (False, rtu("010402000A")),
        (True, rtu("010100130013")),            # read coils
        (False, rtu("010103CD6B05")),
        (True, rtu("0F0300000002")),
        (False, rtu("0F030400010002")),
        (False, rtu("0A8401")),                 # exception 1 from another unit
    ]


def main():
    out = sys.argv[1]
    frames = conversation()
    count = len(frames)
    if len(sys.argv) > 3 and sys.argv[2] == "--repeat":
        count = int(sys.argv[3])
    # 50 ms apart: far more than 3.5 character times at 9600 baud, so each
    # frame stands alone under an idle gap.
    start_us = 1_765_000_000 * 1_000_000
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 250))
        chunk = []
        for n in range(count):
            sent, data = frames[n % len(frames)]
            t = start_us + n * 50_000
            sec, usec = divmod(t, 1_000_000)
            header = struct.pack(">IIBBH", sec, usec, 1 if sent else 2, 0, 0)
            packet = header + data
            chunk.append(struct.pack("<IIII", sec, usec, len(packet), len(packet)) + packet)
            if len(chunk) >= 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


if __name__ == "__main__":
    main()
