#!/usr/bin/env bash
# The network protocol's own cost: the same 720x480 MPEG-2 encode (DVD_NTSC
# template) locally and through an encode server on 127.0.0.1, frames per
# second both ways and their ratio. Best of REPEATS runs each, alternating.
# usage: scripts/bench-network.sh [build-folder]   (env: REPEATS, FRAMES, WORK)
set -u
BUILD=${1:-build}
CLI=$BUILD/larkeen-cli
REPEATS=${REPEATS:-3}
FRAMES=${FRAMES:-300}
WORK=${WORK:-$(mktemp -d /tmp/bench-network.XXXXXX)}
PORT=${PORT:-27399}
CLIP=/usr/share/pymecavideo/data/video/balle-jbart.mp4
export XDG_CONFIG_HOME=$WORK/config

[ -x "$CLI" ] || { echo "bench-network: $CLI is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "bench-network: ffmpeg is missing" >&2; exit 1; }
[ -f "$CLIP" ] || { echo "bench-network: $CLIP is missing (Debian package python3-mecavideo)" >&2; exit 1; }
mkdir -p "$WORK"
# An uncompressed AVI, so reading costs the same both ways.
SRC=$WORK/source.avi
[ -f "$SRC" ] || ffmpeg -nostdin -v error -stream_loop 3 -i "$CLIP" -frames:v "$FRAMES" \
    -vf scale=720:480,fps=30000/1001 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ar 48000 -y "$SRC"

"$CLI" serve --port "$PORT" --bind 127.0.0.1 >"$WORK/server.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null' EXIT
sleep 0.5

now() { date +%s.%N; }
best_local=999999 best_remote=999999
for _ in $(seq 1 "$REPEATS"); do
    t0=$(now)
    "$CLI" encode -q --video "$SRC" -t DVD_NTSC -o "$WORK/local.mpg" || exit 1
    t1=$(now)
    "$CLI" encode -q --video "$SRC" -t DVD_NTSC -o "$WORK/remote.mpg" --server "127.0.0.1:$PORT" || exit 1
    t2=$(now)
    best_local=$(awk -v a="$best_local" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y-x}')" 'BEGIN{print (b<a)?b:a}')
    best_remote=$(awk -v a="$best_remote" -v b="$(awk -v x="$t1" -v y="$t2" 'BEGIN{print y-x}')" 'BEGIN{print (b<a)?b:a}')
done
cmp -s "$WORK/local.mpg" "$WORK/remote.mpg" && same=yes || same=NO
awk -v n="$FRAMES" -v l="$best_local" -v r="$best_remote" -v s="$same" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "| encode | seconds | fps |\n|---|---|---|\n"
    printf "| local | %.2f | %.1f |\n| through 127.0.0.1 | %.2f | %.1f |\n", l, n / l, r, n / r
    printf "remote/local time %.2f; files identical: %s; load average %s\n", r / l, s, load }'
