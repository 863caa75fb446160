#!/usr/bin/env bash
# Speed of the multiplexer against mjpegtools' mplex, side by side on the same
# elementary streams: a long MPEG-2 program stream is made by joining one short
# encode to itself, split into its video and audio, and multiplexed again by
# both, from the page cache. Prints wall and CPU (user + system) time, MB/s of
# input for each, the peak memory, and the load average (the machine is
# shared: CPU-time MB/s is the steadier figure). A plain copy of the output
# size through a 1 MiB buffer (dd) shows what the kernel alone needs to read
# and write that much.
# Usage: scripts/bench-mux.sh [BUILD_DIR] [MEGABYTES] [WORK_DIR] [RUNS] [TYPES]
#   TYPES: our mux types, space-separated (default "program"; e.g.
#   "program mpeg1 vcd svcd"); mplex runs with -f 3 (generic MPEG-2).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
megabytes=${2:-1000}
work=${3:-$(mktemp -d)}
runs=${4:-3}
types=${5:-program}
cli=$(cd "$build" && pwd)/larkeen-cli
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

if [ ! -f long.m2v ]; then
    bash "$scripts/make-sample.sh" sample.avi 10 >/dev/null
    "$cli" encode -q --video sample.avi --audio sample.avi --template MPEG2 -o short.mpg
    # 10 s -> 1 min -> enough minutes for MEGABYTES, joined at group starts.
    pieces=(); for _ in 1 2 3 4 5 6; do pieces+=(short.mpg); done
    "$cli" join -q -o minute.mpg "${pieces[@]}"
    minutes=$(( (megabytes * 1000000 + $(stat -c %s minute.mpg) - 1) / $(stat -c %s minute.mpg) ))
    pieces=(); for _ in $(seq "$minutes"); do pieces+=(minute.mpg); done
    "$cli" join -q -o long.mpg "${pieces[@]}"
    "$cli" demux long.mpg long >/dev/null
    rm -f short.mpg minute.mpg sample.avi long.mpg
fi
cat long.m2v long.mp2 >/dev/null # into the page cache
input=$(( $(stat -L -c %s long.m2v) + $(stat -L -c %s long.mp2) ))
echo "input $((input / 1000000)) MB (long.m2v + long.mp2), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# run LABEL COMMAND...: one timed run, then the figures.
run() {
    local label=$1; shift
    rm -f out.mpg
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" >/dev/null 2>&1
    read -r wall user sys kib < time.txt
    awk -v l="$label" -v b="$input" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kib" 'BEGIN {
        c = u + s; if (c <= 0) c = 0.01
        printf "%-16s %6.2f s wall %5.2f user %5.2f sys  %5.0f MB/s  %5.0f MB/s CPU  %5.1f MB peak\n",
               l, w, u, s, b / 1e6 / w, b / 1e6 / c, k / 1024 }'
    rm -f out.mpg
}

for r in $(seq "$runs"); do
    for t in $types; do run "larkeen $t" "$cli" mux -q --type "$t" -o out.mpg long.m2v long.mp2; done
    if command -v mplex >/dev/null; then run "mplex -f 3" mplex -f 3 -o out.mpg long.m2v long.mp2; fi
    # dd through a 1 MiB buffer like ours (cat may copy inside the kernel).
    run "dd (kernel)" sh -c 'dd if=long.m2v of=out.mpg bs=1M status=none &&
        dd if=long.mp2 of=out.mpg bs=1M oflag=append conv=notrunc status=none'
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
