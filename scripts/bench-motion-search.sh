#!/bin/bash
# The motion search of each rate model side by side: PSNR-Y, SSIM-Y and the
# processor time of bench/venc with the Standard model's search against the
# Adaptive model's predictive search, at Normal and Fast, with FFmpeg's
# default MPEG-1/2 encoder (1 thread) as the speed reference. Every output
# is decoded by ffmpeg -err_detect explode and by mpeg2dec.
#
# Clips (Debian packages): balle-jbart.mp4 of python3-mecavideo, and the
# hand-held VID_20191220_170832.mp4 of forensics-samples-files played four
# times over, and a slow pan (3.5 and 1.25 pixels a frame) over the photo
# IMG_20200608_111614.jpg of forensics-samples-files, and the same pan shot
# interlaced ("pani": fields 1/59.94 s apart, top first; 720x480 only, the
# Adaptive search then predicts fields); FRAMES frames of each (at most 200), scaled to 352x240 (MPEG-1 Video-CD:
# CBR 1150 kbit/s, VBV 40 KB) and 720x480 (MPEG-2 DVD: CBR 6 Mbit/s, VBV
# 224 KB), 29.97 fps, GOP 1/4/2. Times are user + system seconds (the
# machine may be shared), the best of REPEATS runs.
#
# usage: scripts/bench-motion-search.sh [build-folder]   (env: REPEATS, FRAMES, WORK, CLIPS, FORMATS, SPEEDS)
set -u

BUILD=${1:-${BUILD:-build-bench}}
VENC=$BUILD/bench/venc/venc
REPEATS=${REPEATS:-1}
FRAMES=${FRAMES:-90}
WORK=${WORK:-$(mktemp -d /tmp/bench-motion.XXXXXX)}
CLIPS=${CLIPS:-"balle dog pan pani"}
FORMATS=${FORMATS:-"sif d1"}
SPEEDS=${SPEEDS:-"normal fast"}

for tool in ffmpeg mpeg2dec /usr/bin/time; do
    command -v $tool >/dev/null || {
        echo "bench-motion-search: $tool is missing (Debian packages ffmpeg, mpeg2dec, time)" >&2
        exit 1
    }
done
[ -x "$VENC" ] || {
    echo "bench-motion-search: $VENC is missing: configure with -DLARKEEN_BUILD_BENCH=ON, build venc" >&2
    exit 1
}
mkdir -p "$WORK"
# Shared quality measure and decode check (this script keeps its own clip list).
. "$(dirname "$0")/lib/bench-common.sh"

clip_source() {
    case $1 in
    balle) echo "/usr/share/pymecavideo/data/video/balle-jbart.mp4 python3-mecavideo 0" ;;
    dog) echo "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4 forensics-samples-files 3" ;;
    pan | pani) echo "/usr/share/forensics-samples/original-files/pic2/IMG_20200608_111614.jpg forensics-samples-files 0" ;;
    *) return 1 ;;
    esac
}

format_settings() {
    case $1 in
    sif) echo "352:240 mpeg1 1150000 40960" ;;
    d1) echo "720:480 mpeg2 6000000 229376" ;;
    esac
}

# Processor seconds of "$@" (user + system), or "fail".
cpu_time() {
    if /usr/bin/time -f "%U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/last.err"; then
        awk '{ printf "%.2f", $1 + $2 }' "$WORK/time.txt"
    else
        echo fail
    fi
}

best_time() {
    local best=fail t r
    for ((r = 1; r <= REPEATS; r++)); do
        t=$(cpu_time "$@")
        [ "$t" = fail ] && continue
        if [ "$best" = fail ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}



echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for clip in $CLIPS; do
    read -r SRC PACKAGE LOOPS <<<"$(clip_source "$clip")" || continue
    [ -f "$SRC" ] || {
        echo "Skipping $clip: $SRC is missing (Debian package $PACKAGE)"
        continue
    }
    for fmt in $FORMATS; do
        read -r SIZE STREAM RATE VBV <<<"$(format_settings $fmt)"
        Y4M=$WORK/${clip}_$fmt.y4m
        [ "$clip" = pani ] && [ "$STREAM" = mpeg1 ] && continue
        if [ "$clip" = pani ]; then
            W=${SIZE%:*} H=${SIZE#*:}
            [ -f "$Y4M" ] || ffmpeg -nostdin -v error -loop 1 -framerate 60000/1001 -i "$SRC" -vf \
                "scale=$((2 * W)):$((2 * H)):force_original_aspect_ratio=increase,crop=$((2 * W)):$((2 * H)),crop=$W:$H:x='n*1.75':y='n*0.625',interlace=scan=tff,setfield=tff,format=yuv420p" \
                -frames:v "$FRAMES" -y "$Y4M"
        elif [ "$clip" = pan ]; then
            # A window of the picture's size moving over the photo scaled to twice that.
            W=${SIZE%:*} H=${SIZE#*:}
            [ -f "$Y4M" ] || ffmpeg -nostdin -v error -loop 1 -framerate 30000/1001 -i "$SRC" -vf \
                "scale=$((2 * W)):$((2 * H)):force_original_aspect_ratio=increase,crop=$((2 * W)):$((2 * H)),crop=$W:$H:x='n*3.5':y='n*1.25',format=yuv420p" \
                -frames:v "$FRAMES" -y "$Y4M"
        else
            [ -f "$Y4M" ] || ffmpeg -nostdin -v error -stream_loop "$LOOPS" -i "$SRC" \
                -vf "scale=$SIZE,fps=30000/1001" -frames:v "$FRAMES" -pix_fmt yuv420p -y "$Y4M"
        fi
        codec=mpeg2video vflag=--mpeg2
        [ "$STREAM" = mpeg1 ] && codec=mpeg1video vflag=--mpeg1
        echo
        echo "### $clip $SIZE $STREAM, $FRAMES frames, $((RATE / 1000)) kbit/s CBR"
        echo
        echo "| encoder | fps (CPU) | kbit/s | PSNR-Y | SSIM-Y | decode ffmpeg/mpeg2dec |"
        echo "|---|---|---|---|---|---|"
        out=$WORK/$clip-$fmt-ffmpeg.mpv
        t=$(best_time ffmpeg -nostdin -v error -threads 1 -i "$Y4M" -c:v $codec -threads 1 -b:v "$RATE" \
            -minrate "$RATE" -maxrate "$RATE" -bufsize $((VBV * 8)) -g 15 -bf 2 -y -f $codec "$out")
        read -r P S _ <<<"$(quality "$out" "$Y4M")"
        kb=$(awk -v b="$(stat -c %s "$out")" -v n="$FRAMES" 'BEGIN { printf "%.0f", b * 8 / n * 30000 / 1001 / 1000 }')
        echo "| ffmpeg default | $(awk -v t="$t" -v n="$FRAMES" 'BEGIN { printf "%.1f", n / t }') | $kb | $P | $S | $(decode_check "$out") |"
        for speed in $SPEEDS; do
            for model in standard adaptive; do
                out=$WORK/$clip-$fmt-$speed-$model.mpv
                t=$(best_time "$VENC" $vflag --mode cbr --bitrate "$RATE" --vbv "$VBV" --gop 1,4,2 --speed "$speed" \
                    --rate-model $model --threads 0 "$Y4M" "$out")
                read -r P S _ <<<"$(quality "$out" "$Y4M")"
                kb=$(awk -v b="$(stat -c %s "$out")" -v n="$FRAMES" 'BEGIN { printf "%.0f", b * 8 / n * 30000 / 1001 / 1000 }')
                echo "| larkeen $speed $model | $(awk -v t="$t" -v n="$FRAMES" 'BEGIN { printf "%.1f", n / t }') | $kb | $P | $S | $(decode_check "$out") |"
            done
        done
    done
done
