#!/usr/bin/env python3
"""A relay between two terminal devices, for XMODEM tests and the bench.

Passes bytes both ways. In either direction it finds XMODEM/YMODEM blocks
(SOH or STX at a block's start, of the length the check gives) and flips one
data byte in about --corrupt percent of them (seeded), so the block's check
fails and it must be sent again. With --rate it writes at most that many bytes
a second each way, as a serial line would. Ends on SIGTERM or when a side
hangs up.
"""
import argparse
import os
import random
import select
import signal
import sys
import termios
import time
import tty


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


class Direction:
    def __init__(self, src, dst, corrupt, rng, crc):
        self.src, self.dst = src, dst
        self.corrupt, self.rng, self.crc = corrupt, rng, crc
        self.left = 0          # bytes of the current block still to pass
        self.flip_at = -1      # offset in the block to damage, -1 none
        self.offset = 0
        self.pending = bytearray()
        self.flipped = 0
        self.blocks = 0

    def take(self, data):
        data = bytearray(data)
        i = 0
        while i < len(data):
            if self.left == 0:
                b = data[i]
                if b in (1, 2) and self.corrupt > 0:
                    size = 128 if b == 1 else 1024
                    self.left = 3 + size + (2 if self.crc else 1)
                    self.offset = 0
                    self.blocks += 1
                    self.flip_at = 3 + self.rng.randrange(size) if self.rng.random() * 100 < self.corrupt else -1
                else:
                    i += 1
                    continue
            n = min(self.left, len(data) - i)
            if self.offset <= self.flip_at < self.offset + n:
                data[i + self.flip_at - self.offset] ^= 0x5A
                self.flipped += 1
            self.offset += n
            self.left -= n
            i += n
        self.pending += data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('a')
    ap.add_argument('b')
    ap.add_argument('--corrupt', type=float, default=0.0)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--checksum', action='store_true', help='blocks carry a checksum, not a CRC')
    ap.add_argument('--rate', type=float, default=0.0, help='bytes a second each way (0: as fast as it goes)')
    ap.add_argument('--ready', help='a file written once both ends are open')
    args = ap.parse_args()

    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    a, b = open_raw(args.a), open_raw(args.b)
    rng = random.Random(args.seed)
    dirs = [Direction(a, b, args.corrupt, rng, not args.checksum),
            Direction(b, a, args.corrupt, rng, not args.checksum)]
    if args.ready:
        with open(args.ready, 'w') as f:
            f.write('ready\n')
    # Each way a bucket of at most a few bytes' credit, filled at the rate:
    # an idle line saves up no burst.
    credit = [0.0, 0.0]
    last = [time.monotonic()] * 2
    while running[0]:
        for k, d in enumerate(dirs):
            if not d.pending:
                last[k] = time.monotonic()
                credit[k] = min(credit[k], 64.0)
        rlist = [d.src for d in dirs if len(d.pending) < 65536]
        wlist = [d.dst for d in dirs if d.pending]
        timeout = 0.2
        if args.rate > 0 and wlist:
            timeout = 0.001
        try:
            r, w, _ = select.select(rlist, wlist, [], timeout)
        except InterruptedError:
            continue
        for d in dirs:
            if d.src in r:
                try:
                    data = os.read(d.src, 65536)
                except BlockingIOError:
                    data = b''
                except OSError:
                    running[0] = False
                    break
                if data:
                    d.take(data)
        for k, d in enumerate(dirs):
            if d.dst in w and d.pending:
                n = len(d.pending)
                if args.rate > 0:
                    now = time.monotonic()
                    credit[k] = min(64.0, credit[k] + (now - last[k]) * args.rate)
                    last[k] = now
                    n = min(n, int(credit[k]))
                    if n == 0:
                        continue
                try:
                    wrote = os.write(d.dst, bytes(d.pending[:n]))
                except BlockingIOError:
                    wrote = 0
                except OSError:
                    running[0] = False
                    break
                del d.pending[:wrote]
                if args.rate > 0:
                    credit[k] -= wrote
    sys.stderr.write('relay: %d and %d blocks, %d and %d damaged\n'
                     % (dirs[0].blocks, dirs[1].blocks, dirs[0].flipped, dirs[1].flipped))


if __name__ == '__main__':
    main()
