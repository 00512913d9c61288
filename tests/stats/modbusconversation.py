#!/usr/bin/env python3
# Writes a Modbus RTU conversation as a pcapng file of its own making (link
# type 250, one packet per frame, nanosecond stamps) and prints what a
# reader should count in it, as JSON, by rules of its own:
#   a sent frame is a request, a received one a response (an exception when
#   its function has 0x80); a frame with a bad CRC is failed and takes no
#   part in pairing; a response answers the request of the same unit and
#   function still waiting, if its first byte came no later than the timeout
#   after that request; a request passed over by another of its unit and
#   function, timed out, or waiting at the end is unanswered.
#   modbusconversation.py FILE SEED STEPS TIMEOUT_NS
import json, random, struct, sys

path, seed, steps, timeout = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)

def crc16(b):
    c = 0xFFFF
    for x in b:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c

def rtu(b):
    c = crc16(b)
    return bytes(b) + bytes([c & 0xFF, c >> 8])

def block(kind, body):
    body += b'\0' * ((4 - len(body) % 4) % 4)
    n = 12 + len(body)
    return struct.pack('<II', kind, n) + body + struct.pack('<I', n)

def exchange(unit, function):
    addr, qty = rng.randrange(0, 1000), rng.randrange(1, 20)
    if function in (3, 4):
        data = bytes(rng.randrange(256) for _ in range(2 * qty))
        return (bytes([unit, function]) + struct.pack('>HH', addr, qty),
                bytes([unit, function, len(data)]) + data)
    if function == 1:
        data = bytes(rng.randrange(256) for _ in range((qty + 7) // 8))
        return (bytes([unit, 1]) + struct.pack('>HH', addr, qty), bytes([unit, 1, len(data)]) + data)
    if function == 6:
        req = bytes([unit, 6]) + struct.pack('>HH', addr, rng.randrange(65536))
        return req, req
    values = bytes(rng.randrange(256) for _ in range(2 * qty))
    return (bytes([unit, 16]) + struct.pack('>HHB', addr, qty, len(values)) + values,
            bytes([unit, 16]) + struct.pack('>HH', addr, qty))

t = 1_765_000_000_000_000_000 + rng.randrange(10**9)
frames = []  # (time ns, sent, bytes)
for _ in range(steps):
    unit, function = rng.randrange(1, 6), rng.choice([1, 3, 4, 6, 16])
    req, resp = exchange(unit, function)
    what = rng.random()
    req = rtu(req)
    if 0.9 <= what:
        bad = bytearray(req)
        bad[-1] ^= 0x5A
        req = bytes(bad)
    frames.append((t, True, req))
    if what < 0.8:
        # Now and then a response too late to count as the answer.
        t += rng.randrange(1_000_000, 50_000_000) if rng.random() < 0.97 else timeout + rng.randrange(1, 10**8)
        if what < 0.7:
            frames.append((t, False, rtu(resp)))
        else:
            frames.append((t, False, rtu(bytes([unit, function | 0x80, rng.randrange(1, 5)]))))
    # Now and then a pause past the timeout, so waiting requests time out.
    t += rng.randrange(5_000_000, 200_000_000) if rng.random() < 0.9 else timeout + rng.randrange(10**9)

with open(path, 'wb') as out:
    out.write(block(0x0A0D0D0A, struct.pack('<IHHq', 0x1A2B3C4D, 1, 0, -1)))
    # Interface: link type 250, if_tsresol 9 (nanoseconds).
    out.write(block(1, struct.pack('<HHI', 250, 0, 0) + struct.pack('<HHB3x', 9, 1, 9) + struct.pack('<HH', 0, 0)))
    for ts, sent, b in frames:
        data = struct.pack('>IIBBH', ts // 10**9, ts % 10**9 // 1000, 1 if sent else 2, 0, 0) + b
        out.write(block(6, struct.pack('<IIIII', 0, ts >> 32, ts & 0xFFFFFFFF, len(data), len(data)) + data))

counts = {'sent': 0, 'received': 0, 'failed': 0, 'requests': 0, 'responses': 0, 'exceptions': 0,
          'unanswered': 0, 'unmatchedResponses': 0, 'units': {}, 'functions': {}}
pending = {}
for ts, sent, b in frames:
    counts['sent' if sent else 'received'] += 1
    counts['units'][str(b[0])] = counts['units'].get(str(b[0]), 0) + 1
    counts['functions'][str(b[1] & 0x7F)] = counts['functions'].get(str(b[1] & 0x7F), 0) + 1
    if crc16(b[:-2]) != b[-2] | b[-1] << 8:
        counts['failed'] += 1
        continue
    key = (b[0], b[1] & 0x7F)
    if sent:
        counts['requests'] += 1
        if key in pending:
            counts['unanswered'] += 1
        pending[key] = ts
        continue
    counts['responses'] += 1
    if b[1] & 0x80:
        counts['exceptions'] += 1
    if key not in pending:
        counts['unmatchedResponses'] += 1
    elif ts - pending.pop(key) > timeout:
        counts['unanswered'] += 1
        counts['unmatchedResponses'] += 1
counts['unanswered'] += len(pending)
print(json.dumps(counts))
