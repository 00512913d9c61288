#!/usr/bin/env bash
# XMODEM-1K at 115200 baud: the program's transfer rate as a share of the
# line's. Two socat pairs with a relay between them that passes at most
# 11520 bytes a second each way, as a 115200 baud line does; the reference is
# a plain `cat` of the same file through the same relay in the same run.
#   bench_xmodem [KiB]   (default 300)
set -uo pipefail
portlark=${PORTLARK:-@PORTLARK@}
relay=${RELAY:-@RELAY@}
kib=${1:-300}
rate=11520

for tool in socat python3 rx sx; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
dir=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 1 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
socat pty,raw,echo=0,link="$dir/a1" pty,raw,echo=0,link="$dir/b1" 2>/dev/null & pids+=($!)
socat pty,raw,echo=0,link="$dir/a2" pty,raw,echo=0,link="$dir/b2" 2>/dev/null & pids+=($!)
wait_for "$dir/b1" && wait_for "$dir/b2" || { echo "socat did not start" >&2; exit 1; }
python3 "$relay" "$dir/b1" "$dir/a2" --rate "$rate" --ready "$dir/relay.ready" 2>/dev/null & pids+=($!)
wait_for "$dir/relay.ready" || { echo "the relay did not start" >&2; exit 1; }
head -c $((kib * 1024)) /dev/urandom > "$dir/file.bin"
size=$(stat -c %s "$dir/file.bin")

now() { date +%s.%N; }
calc() { awk "BEGIN { print ($1) }"; }
# The far end's program, holding the device a moment after it ends so that
# its last byte is not lost with the pseudo-terminal.
far() { (exec 3<>"$dir/b2"; cd "$dir/out" && "$@" <&3 >&3 2>/dev/null 3>&-; sleep 1) & farpid=$!; }
mkdir -p "$dir/out"

# Reference: the bytes alone, as fast as the relay lets them through.
cat "$dir/b2" > "$dir/out/cat.bin" & reader=$!
start=$(now)
cat "$dir/file.bin" > "$dir/a1"
while [ "$(stat -c %s "$dir/out/cat.bin")" -lt "$size" ]; do sleep 0.01; done
ref=$(calc "$(now) - $start")
kill $reader 2>/dev/null; wait $reader 2>/dev/null

# Portlark sends to rx. Portlark waits on the open port first, so that its
# own start is not timed and rx's first C is not sent before the port is
# there to hear it.
"$portlark" --headless --port "$dir/a1" --mode 115200,N,8,1 --send-file "xmodem-1k:$dir/file.bin" >/dev/null 2>"$dir/send.err" &
sender=$!
sleep 1
start=$(now)
far rx -t 100 -c sent.bin
wait $sender
send_status=$?
send=$(calc "$(now) - $start")
wait "$farpid"

# sx sends to Portlark.
far sx -t 100 -k ../file.bin
start=$(now)
"$portlark" --headless --port "$dir/a1" --mode 115200,N,8,1 --receive-file "xmodem-1k:$dir/out/got.bin" >/dev/null 2>"$dir/receive.err"
receive_status=$?
receive=$(calc "$(now) - $start")
wait "$farpid"

for f in send receive; do [ -s "$dir/$f.err" ] && sed "s/^/$f: /" "$dir/$f.err" >&2; done
row() { printf '%-56s %-12s %-10s %s\n' "$1" "$2" "$3" "$4"; }
verdict() { if [ "$(calc "$1 >= $2")" = 1 ]; then echo ok; else echo short; fi; }
same() { cmp -s "$1" <(head -c "$(stat -c %s "$1")" "$2") && [ "$(stat -c %s "$1")" -ge "$size" ] && echo yes || echo NO; }
row "measure" "measured" "goal" ""
row "plain cat through the relay, $kib KiB at $rate B/s" "$(printf '%.2f s' "$ref")" "" ""
row "  its rate" "$(printf '%.0f B/s' "$(calc "$size / $ref")")" "" ""
row "Portlark sends XMODEM-1K to rx" "$(printf '%.2f s' "$send")" "" ""
r=$(calc "$ref / $send")
row "  rate as a share of the cat's (the line's)" "$(printf '%.3f' "$r")" ">= 0.90" "$(verdict "$r" 0.90)"
row "  exit status, file arrived identical" "$send_status, $(same "$dir/out/sent.bin" "$dir/file.bin")" "0, yes" \
    "$([ "$send_status" = 0 ] && [ "$(same "$dir/out/sent.bin" "$dir/file.bin")" = yes ] && echo ok || echo short)"
row "Portlark receives XMODEM-1K from sx -k" "$(printf '%.2f s' "$receive")" "" ""
r=$(calc "$ref / $receive")
row "  rate as a share of the cat's (the line's)" "$(printf '%.3f' "$r")" ">= 0.90" "$(verdict "$r" 0.90)"
row "  exit status, file arrived identical" "$receive_status, $(same "$dir/out/got.bin" "$dir/file.bin")" "0, yes" \
    "$([ "$receive_status" = 0 ] && [ "$(same "$dir/out/got.bin" "$dir/file.bin")" = yes ] && echo ok || echo short)"
