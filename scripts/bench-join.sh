#!/usr/bin/env bash
# Speed of the join: two long Video-CD files (made by joining one short encode
# to itself) joined into one, from the page cache. Prints MB/s of input and
# the peak memory of each run, with its CPU time (user + system) and the load
# average: the machine is shared, and MB/s of CPU time is the steadier figure.
# Usage: scripts/bench-join.sh [BUILD_DIR] [MINUTES_PER_FILE] [WORK_DIR] [RUNS]
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
minutes=${2:-60}
work=${3:-$(mktemp -d)}
runs=${4:-1}
cli=$(cd "$build" && pwd)/larkeen-cli
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

if [ ! -f long1.mpg ]; then
    bash "$scripts/make-sample.sh" sample.avi 10 >/dev/null
    "$cli" encode -q --video sample.avi --template VideoCD_NTSC -o short.mpg
    # 10 s -> 1 min -> MINUTES min, joined at group starts.
    pieces=(); for _ in 1 2 3 4 5 6; do pieces+=(short.mpg); done
    "$cli" join -q -o minute.mpg "${pieces[@]}"
    pieces=(); for _ in $(seq "$minutes"); do pieces+=(minute.mpg); done
    "$cli" join -q -o long1.mpg "${pieces[@]}"
    cp long1.mpg long2.mpg
fi
cat long1.mpg long2.mpg >/dev/null # into the page cache
input=$(( $(stat -c %s long1.mpg) + $(stat -c %s long2.mpg) ))
echo "input $((input / 1000000)) MB, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$cli" join -q --temp "$work" -o joined.mpg long1.mpg long2.mpg
    read -r seconds user sys kib < time.txt
    echo "output $(( $(stat -c %s joined.mpg) / 1000000 )) MB"
    awk -v b="$input" -v s="$seconds" -v u="$user" -v y="$sys" -v k="$kib" 'BEGIN {
        c = u + y; if (c <= 0) c = 0.01
        printf "join: %.1f s (%.2f user %.2f sys), %.0f MB/s of input, %.0f MB/s of CPU time, peak memory %.1f MB\n",
               s, u, y, b / 1e6 / s, b / 1e6 / c, k / 1024 }'
    rm -f joined.mpg
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
