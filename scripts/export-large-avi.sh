#!/usr/bin/env bash
# A 3 GB uncompressed AVI export from a looped clip: the time, the peak
# memory and the memory over the run (sampled every 2 s, so a flat line shows
# that nothing grows with the file), then the file checked with ffprobe and
# with our reader (every frame read by seek; tests/output LargeAVI).
# Needs python3-mecavideo's clip (720x576, 25 fps, 10.2 s with sound).
# Usage: scripts/export-large-avi.sh [BUILD_DIR] [LOOPS] [WORK_DIR]
# (10 loops: 2550 frames, about 3.2 GB). KEEP=1 keeps the files.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
loops=${2:-10}
work=${3:-$(mktemp -d)}
clip=/usr/share/pymecavideo/data/video/balle-jbart.mp4
[ -f "$clip" ] || { echo "install python3-mecavideo for $clip" >&2; exit 1; }
[ -x "$build/larkeen-cli" ] || { echo "no $build/larkeen-cli: build first" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

ffmpeg -v error -y -stream_loop $((loops - 1)) -i "$clip" -c copy looped.mp4
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 looped.mp4)
echo "source: $frames video packets (the clip $loops times); the sound may add frames"

start=$(date +%s.%N)
/usr/bin/time -f "%M %e %U %S" -o time.txt "$build/larkeen-cli" export -q --video looped.mp4 -o "$work/big.avi" &
timer=$!
sleep 1
pid=$(pgrep -P "$timer" | head -1)
: > rss.txt
while kill -0 "$pid" 2>/dev/null; do
    awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null >> rss.txt || true
    sleep 2
done
wait "$timer"
end=$(date +%s.%N)
read -r kib elapsed user sys < time.txt
echo "peak memory $((kib / 1024)) MB; processor time ${user} s user, ${sys} s system"
bytes=$(stat -c %s big.avi)
awk -v b="$bytes" -v s="$(echo "$end - $start" | bc)" \
    'BEGIN { printf "export: %.2f GB in %.1f s (%.0f MB/s)\n", b / 1e9, s, b / 1e6 / s }'
awk 'NF { n++; v[n] = $1; if ($1 > max) max = $1; if (min == "" || $1 < min) min = $1 }
     END { printf "memory (VmRSS every 2 s): %d samples, %.1f to %.1f MB; first %.1f, middle %.1f, last %.1f MB\n",
                  n, min / 1024, max / 1024, v[1] / 1024, v[int((n + 1) / 2)] / 1024, v[n] / 1024 }' rss.txt

echo "ffprobe: $(ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of compact=p=0 big.avi | tr '\n' ' ')"
written=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 big.avi)
echo "ffprobe duration: $(ffprobe -v error -show_entries format=duration -of csv=p=0 big.avi) s"
LARKEEN_CHECK_AVI="$work/big.avi" LARKEEN_CHECK_AVI_FRAMES="$written" \
    "$build/tests/test_output" --gtest_filter='LargeAVI.*' | grep -E "frames of|sample frames|OK|FAILED"
[ "${KEEP:-0}" = 1 ] || rm -f big.avi looped.mp4 rss.txt time.txt
