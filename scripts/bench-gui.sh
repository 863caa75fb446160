#!/usr/bin/env bash
# The desktop program's encode (worker thread, progress and preview) against
# larkeen-cli encode of the same project: a 720x480 DVD encode of a test
# source, each run RUNS times in turn; prints the best time of each and the ratio.
# The window runs under xvfb-run when it is installed, else on Qt's offscreen
# platform; the settings live in a scratch folder with both task priorities
# normal, so the two programs run alike.
# Usage: scripts/bench-gui.sh [SECONDS] [RUNS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-10}
runs=${2:-3}
build=${3:-"$(dirname "$0")/../build"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001:duration=${seconds}" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=${seconds}" \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 "$work/source.avi"
export XDG_CONFIG_HOME="$work/config"
"$build/larkeen-cli" project new -o "$work/p.lkj" --video "$work/source.avi" -t DVD_NTSC >/dev/null
"$build/larkeen-cli" project set "$work/p.lkj" "OutputFileName=$work/gui.mpg" >/dev/null
"$build/larkeen-cli" settings --set Option/TaskPriority_Active=1 Option/TaskPriority_NonActive=1 >/dev/null

gui() {
    if command -v xvfb-run >/dev/null; then
        xvfb-run -a "$build/larkeen" -encode -close "$work/p.lkj"
    else
        QT_QPA_PLATFORM=offscreen "$build/larkeen" -encode -close "$work/p.lkj"
    fi
}
seconds_of() { # wall time of "$@" in seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
}
smaller() { if [[ -z $1 ]] || (($(echo "$2 < $1" | bc))); then echo "$2"; else echo "$1"; fi; }

for frequency in 10 1; do
    "$build/larkeen-cli" settings --set "Option/PreviewFrequency=$frequency" >/dev/null
    # The two programs take turns, so a change in the machine's load falls on both.
    cli="" win=""
    for ((i = 0; i < runs; i++)); do
        cli=$(smaller "$cli" "$(seconds_of "$build/larkeen-cli" encode -q "$work/p.lkj" -o "$work/cli.mpg")")
        rm -f "$work/gui.mpg"
        win=$(smaller "$win" "$(seconds_of gui)")
        [[ -s $work/gui.mpg ]] || { echo "the desktop program wrote no file" >&2; exit 1; }
    done
    printf 'preview frequency %2d: larkeen-cli %.2f s, larkeen %.2f s, ratio %.3f (best of %d each)\n' \
        "$frequency" "$cli" "$win" "$(echo "$win / $cli" | bc -l)" "$runs"
done
