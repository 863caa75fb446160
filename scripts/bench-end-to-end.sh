#!/bin/bash
# End-to-end cost of `larkeen-cli encode` against bench/venc on the same
# frames and settings, one encoder thread, at the Video-CD and DVD (PAL)
# templates. The sources are made from balle-jbart.mp4 (Debian package
# python3-mecavideo, 720x576 H.264, 25 fps, 10.2 s) already at the output
# size, so nothing is scaled: a Y4M (what venc reads), a 24-bit AVI and an
# H.264 MP4 re-encoded at that size, each with a WAV beside it. Each clip is
# also looped to LOOPS times its length, so that the start-up of the process
# is not the whole story. The frames are placed full-screen and coded
# progressive, as venc codes the Y4M.
#
# Every run prints wall-clock and CPU (user + system) seconds of the whole
# process, the best of REPEATS runs by CPU time. The machine may be shared:
# CPU time is the figure to compare; wall time shows what a second core
# takes off (the audio and multiplexing thread). With OLD set to another
# larkeen-cli, its runs are listed too ("before").
#
# usage: scripts/bench-end-to-end.sh [build-folder] [bench-build-folder]
#        (env: REPEATS, LOOPS, WORK, TEMPLATES, KINDS, OLD)
set -u
BUILD=${1:-build}
BENCH=${2:-build-bench}
CLI=$BUILD/larkeen-cli
VENC=$BENCH/bench/venc/venc
REPEATS=${REPEATS:-1}
LOOPS=${LOOPS:-3}
OLD=${OLD:-}
WORK=${WORK:-$(mktemp -d /tmp/bench-e2e.XXXXXX)}
TEMPLATES=${TEMPLATES:-"VideoCD_PAL DVD_PAL"}
KINDS=${KINDS:-"y4m mp4 avi"}
SRC=/usr/share/pymecavideo/data/video/balle-jbart.mp4
[ -f "$SRC" ] || { echo "bench-end-to-end: $SRC is missing (Debian package python3-mecavideo)" >&2; exit 1; }
for f in "$CLI" "$VENC" ${OLD:+"$OLD"}; do [ -x "$f" ] || { echo "bench-end-to-end: $f is missing" >&2; exit 1; }; done
mkdir -p "$WORK"
say() { echo "$*" | tee -a "$WORK/results.md"; }

# run COMMAND...: "wall cpu" of the run with the least CPU time of REPEATS ("fail fail" on an error).
run() {
    local best="" bestWall=""
    for _ in $(seq "$REPEATS"); do
        /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/last.err" || { echo "fail fail"; return; }
        local wall cpu
        read -r wall cpu < <(awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$WORK/time.txt")
        if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$cpu bestWall=$wall; fi
    done
    echo "$bestWall $best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "fail") printf "%.2f", a / b; else print "-" }'; }

say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
for t in $TEMPLATES; do
    case $t in
    VideoCD_PAL) size=352:288 venc=(--mpeg1 --aspect 8 --mode cbr --bitrate 1150000 --vbv 40960 --gop 1,4,2) ;;
    # The template's automatic VBR is the quality-driven (avbr) mode.
    DVD_PAL) size=720:576 venc=(--mpeg2 --aspect 2 --mode avbr --quality 65 --maxrate 8000000 --minrate 0
        --vbv 229376 --gop 1,3,2) ;;
    *) continue ;;
    esac
    for loops in 1 "$LOOPS"; do
        base=$WORK/$t.x$loops
        loop=$((loops - 1))
        ffmpeg -nostdin -v error -stream_loop "$loop" -i "$SRC" -vf "scale=$size" -pix_fmt yuv420p -an -y "$base.y4m"
        [[ " $KINDS " == *" avi "* ]] &&
            ffmpeg -nostdin -v error -i "$base.y4m" -c:v rawvideo -pix_fmt bgr24 -an -y "$base.avi"
        [[ " $KINDS " == *" mp4 "* ]] &&
            ffmpeg -nostdin -v error -i "$base.y4m" -c:v libx264 -preset fast -crf 18 -pix_fmt yuv420p -an -y "$base.mp4"
        w=${size%:*} h=${size#*:}
        frames=$(( ($(stat -c %s "$base.y4m") - $(head -1 "$base.y4m" | wc -c)) / (w * h * 3 / 2 + 6) ))
        seconds=$(awk -v f="$frames" 'BEGIN { printf "%.1f", f / 25 }')
        ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=$seconds" -ar 48000 -ac 2 -y "$base.wav"
        read -r vw vc < <(run "$VENC" "${venc[@]}" --rate-code 3 --speed normal --threads 0 "$base.y4m" "$base.venc.mpv")
        say ""
        say "### $t ($(echo $size | tr : x)), $frames frames ($seconds s), 1 encoder thread"
        say ""
        say "| run | wall s | CPU s | wall / venc | CPU / venc |"
        say "|---|---|---|---|---|"
        say "| bench/venc, Y4M (video only) | $vw | $vc | 1.00 | 1.00 |"
        for kind in $KINDS; do
            P=$base.$kind.lkj
            "$CLI" project new -o "$P" --video "$base.$kind" --audio "$base.wav" -t "$t" >/dev/null
            "$CLI" project set "$P" "SourceList[0].Video.ImageArrange.ArrangeType=MPEGVideoConfig_ImageArrangeType_FullScreen" \
                "SourceList[0].Video.InterlaceImage=False" "MPEG.Video.Interlace=False" >/dev/null
            for which in ${OLD:+old} new; do
                cli=$CLI label="larkeen-cli"
                [ "$which" = old ] && cli=$OLD label="before: larkeen-cli"
                read -r w c < <(run "$cli" encode -q --threads 1 "$P" -o "$base.$kind.$which.mpg")
                say "| $label, $kind + WAV | $w | $c | $(ratio "$w" "$vw") | $(ratio "$c" "$vc") |"
            done
        done
    done
done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "results: $WORK/results.md"
