#!/usr/bin/env bash
# Speed of the AVI export, from the page cache: a 720x480 uncompressed source
# (FFmpeg's test pattern) exported uncompressed, compared with writing the
# same bytes with dd (1 MiB blocks), best of three turns each; each run ends
# with a sync, so both are measured to the disk. Exported as MJPG and FFV1, compared with FFmpeg's own
# encoders on the same frames (the same quantiser for MJPG).
# Usage: scripts/bench-export.sh [BUILD_DIR] [FRAMES] [WORK_DIR]
set -euo pipefail
build=${1:-build}
frames=${2:-600}
work=${3:-$(mktemp -d)}
cli=$(cd "$build" && pwd)/larkeen-cli
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

if [ ! -f source.avi ]; then
    ffmpeg -v error -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -frames:v "$frames" \
        -c:v rawvideo -pix_fmt bgr24 source.avi
fi
cat source.avi >/dev/null # into the page cache

run() { # NAME COMMAND...: prints NAME, seconds to the disk, peak memory
    local name=$1; shift
    rm -f out.avi copy.bin
    sync
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" >/dev/null 2>&1
    sync
    end=$(date +%s.%N)
    read -r _ kib user sys < time.txt
    echo "$name $(echo "$end - $start" | bc) $kib $(echo "$user + $sys" | bc)"
}

{
    # Writing speed swings with what else the disk does: copy and export take
    # turns three times and the best of each counts.
    for _ in 1 2 3; do
        run copy dd if=source.avi of=copy.bin bs=1M
        run larkeen-dib "$cli" export -q --video source.avi --size 720x480 -o "$work/out.avi"
    done
    bytes=$(stat -c %s out.avi)
    run larkeen-mjpg "$cli" export -q --video source.avi --size 720x480 --vcodec MJPG --quality 80 -o "$work/out.avi"
    run ffmpeg-mjpg ffmpeg -v error -y -i source.avi -c:v mjpeg -q:v 7 -an out.avi
    run larkeen-ffv1 "$cli" export -q --video source.avi --size 720x480 --vcodec FFV1 -o "$work/out.avi"
    run ffmpeg-ffv1 ffmpeg -v error -y -i source.avi -c:v ffv1 -pix_fmt bgr0 -an out.avi
    echo "bytes $bytes 0 0"
} > results.txt
rm -f out.avi copy.bin
awk -v frames="$frames" '
    !($1 in t) || $2 < t[$1] { t[$1] = $2; m[$1] = $3; c[$1] = $4 }
    END {
        printf "%d frames of 720x480 (%.0f MB uncompressed)\n", frames, t["bytes"] / 1e6
        printf "copy (dd, 1 MiB)    %6.2f s  %7.1f MB/s\n", t["copy"], t["bytes"] / 1e6 / t["copy"]
        printf "export uncompressed %6.2f s  %7.1f MB/s  %5.1f %% of the copy, peak %.0f MB\n", t["larkeen-dib"],
               t["bytes"] / 1e6 / t["larkeen-dib"], 100 * t["copy"] / t["larkeen-dib"], m["larkeen-dib"] / 1024
        printf "export MJPG q7      %6.2f s  %7.1f fps  ffmpeg -c:v mjpeg -q:v 7: %6.2f s  (%.0f %%)\n",
               t["larkeen-mjpg"], frames / t["larkeen-mjpg"], t["ffmpeg-mjpg"], 100 * t["ffmpeg-mjpg"] / t["larkeen-mjpg"]
        printf "   processor time   %6.2f s                ffmpeg:                    %6.2f s  (%.0f %%)\n",
               c["larkeen-mjpg"], c["ffmpeg-mjpg"], 100 * c["ffmpeg-mjpg"] / c["larkeen-mjpg"]
        printf "export FFV1         %6.2f s  %7.1f fps  ffmpeg -c:v ffv1:          %6.2f s  (%.0f %%)\n",
               t["larkeen-ffv1"], frames / t["larkeen-ffv1"], t["ffmpeg-ffv1"], 100 * t["ffmpeg-ffv1"] / t["larkeen-ffv1"]
        printf "   processor time   %6.2f s                ffmpeg:                    %6.2f s  (%.0f %%)\n",
               c["larkeen-ffv1"], c["ffmpeg-ffv1"], 100 * c["ffmpeg-ffv1"] / c["larkeen-ffv1"]
    }' results.txt
