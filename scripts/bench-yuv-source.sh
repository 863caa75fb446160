#!/bin/bash
# End-to-end cost and fidelity of `larkeen-cli encode` against bench/venc fed
# the same frames as Y4M, one thread, at the Video-CD and DVD (PAL) templates.
# Sources: balle-jbart.mp4 (Debian package python3-mecavideo, 720x576 H.264,
# 25 fps), the same frames as Y4M and as a 24-bit AVI, each with a WAV. The
# frames are placed full-screen (no aspect fitting), so at the DVD size they
# reach the encoder as they are, coded progressive as venc codes the Y4M; at the Video-CD size FFmpeg scales the Y4M
# and AVI frames, and the MP4 frames are scaled by larkeen itself.
#
# Timings are CPU seconds (user + system) of the whole process, best of
# REPEATS runs: the machine is shared, wall-clock times are not comparable.
# PSNR-Y is the encoded video against the Y4M frames, matched by index.
#
# usage: scripts/bench-yuv-source.sh [build-folder] [bench-build-folder]   (env: REPEATS, WORK, TEMPLATES)
set -u
BUILD=${1:-build}
BENCH=${2:-build-bench}
CLI=$BUILD/larkeen-cli
VENC=$BENCH/bench/venc/venc
REPEATS=${REPEATS:-1}
WORK=${WORK:-$(mktemp -d /tmp/bench-yuv.XXXXXX)}
TEMPLATES=${TEMPLATES:-"VideoCD_PAL DVD_PAL"}
SRC=/usr/share/pymecavideo/data/video/balle-jbart.mp4
[ -f "$SRC" ] || { echo "bench-yuv-source: $SRC is missing (Debian package python3-mecavideo)" >&2; exit 1; }
for f in "$CLI" "$VENC"; do [ -x "$f" ] || { echo "bench-yuv-source: $f is missing" >&2; exit 1; }; done
mkdir -p "$WORK"
say() { echo "$*" | tee -a "$WORK/results.md"; }

# cpu COMMAND...: the best user+system seconds of REPEATS runs ("fail" on an error).
cpu() {
    local best=""
    for _ in $(seq "$REPEATS"); do
        /usr/bin/time -f "%U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/last.err" || { echo fail; return; }
        local t
        t=$(awk '{ printf "%.2f", $1 + $2 }' "$WORK/time.txt")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}
psnr() { # encoded reference -> PSNR-Y
    ffmpeg -nostdin -i "$1" -i "$2" -lavfi "[0:v]setpts=N/TB/25[a];[1:v]setpts=N/TB/25[b];[a][b]psnr" -f null - 2>&1 |
        grep -o "PSNR y:[0-9.inf]*" | sed 's/PSNR y://'
}

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=10.2" -ar 48000 -ac 2 -y "$WORK/tone.wav"
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
for t in $TEMPLATES; do
    case $t in
    VideoCD_PAL) size=352:288 venc=(--mpeg1 --aspect 8 --mode cbr --bitrate 1150000 --vbv 40960 --gop 1,4,2) ;;
    # The template's automatic VBR is the quality-driven (avbr) mode.
    DVD_PAL) size=720:576 venc=(--mpeg2 --aspect 2 --mode avbr --quality 65 --maxrate 8000000 --minrate 0
        --vbv 229376 --gop 1,3,2) ;;
    *) continue ;;
    esac
    Y4M=$WORK/$t.y4m AVI=$WORK/$t.avi
    ffmpeg -nostdin -v error -i "$SRC" -vf "scale=$size" -pix_fmt yuv420p -y "$Y4M"
    ffmpeg -nostdin -v error -i "$SRC" -vf "scale=$size" -c:v rawvideo -pix_fmt bgr24 -an -y "$AVI"
    vt=$(cpu "$VENC" "${venc[@]}" --rate-code 3 --speed normal --threads 0 "$Y4M" "$WORK/$t.venc.mpv")
    vp=$(psnr "$WORK/$t.venc.mpv" "$Y4M")
    say ""
    say "### $t ($(echo $size | tr : x)), 255 frames, 1 thread"
    say ""
    say "| input | CPU s | / venc | PSNR-Y dB | Δ venc dB |"
    say "|---|---|---|---|---|"
    say "| bench/venc, Y4M | $vt | 1.00 | $vp | 0 |"
    for kind in y4m mp4 avi mp4-rgb y4m-rgb; do
        case $kind in
        y4m*) video=$Y4M ;;
        mp4*) video=$SRC ;;
        avi) video=$AVI ;;
        esac
        extra=()
        [[ $kind == *-rgb ]] && extra=(--rgb-source)
        P=$WORK/$t.$kind.lkj
        "$CLI" project new -o "$P" --video "$video" --audio "$WORK/tone.wav" -t "$t" >/dev/null
        # Progressive like the Y4M header venc reads ("Ip"); full-screen placement.
        "$CLI" project set "$P" "SourceList[0].Video.ImageArrange.ArrangeType=MPEGVideoConfig_ImageArrangeType_FullScreen" \
            "SourceList[0].Video.InterlaceImage=False" "MPEG.Video.Interlace=False" >/dev/null
        out=$WORK/$t.$kind.mpg
        ct=$(cpu "$CLI" encode -q --threads 1 "${extra[@]}" "$P" -o "$out")
        cp=$(psnr "$out" "$Y4M")
        say "| larkeen-cli encode, $kind + WAV | $ct | $(awk -v a="$ct" -v b="$vt" 'BEGIN { printf "%.2f", a / b }') | $cp | $(awk -v a="$cp" -v b="$vp" 'BEGIN { printf "%+.2f", a - b }') |"
    done
done
echo "results: $WORK/results.md"
