#!/bin/bash
# Speed and quality of the video encoder (bench/venc) on real footage, side by
# side with FFmpeg's MPEG-1/2 encoders (default settings, and -mbd rd -trellis 2
# -cmp 2 -subcmp 2) and mjpegtools' mpeg2enc, at the same bit rate, GOP and
# VBV size. Also every rate-control mode at Normal speed, with its rate
# accuracy and a decode check by ffmpeg -err_detect explode and mpeg2dec.
#
# Clips (Debian packages): balle-jbart.mp4 of python3-mecavideo, and the
# camera clip VID_20191220_170832.mp4 of forensics-samples-files played four
# times over (it lasts 1.5 s); CLIPS may name the other clips of
# scripts/lib/bench-common.sh too. Each is scaled with ffmpeg to 352x240 (MPEG-1,
# VCD style: 1150 kbit/s CBR, VBV 40 KB) and 720x480 (MPEG-2, 6 Mbit/s, VBV
# 224 KB), 29.97 fps, GOP I=1 P=4 B=2 (15 pictures, open).
#
# Timings are wall-clock seconds of the whole process (Y4M reading included)
# on a shared machine: the encoders of one comparison run back to back, the
# round is repeated REPEATS times and the best time of each is kept.
#
# usage: scripts/bench-video.sh [build-folder]   (env: REPEATS, WORK, CLIPS, FORMATS)
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR
. "$HERE/lib/bench-common.sh"

BUILD=${1:-${BUILD:-build}}
VENC=$BUILD/bench/venc/venc
REPEATS=${REPEATS:-3}
WORK=${WORK:-$(mktemp -d /tmp/bench-video.XXXXXX)}
CLIPS=${CLIPS:-"balle dog"}
FORMATS=${FORMATS:-"sif d1"}
SPEEDS="fast fastwide normal slow highcq"

need_tools bench-video ffmpeg ffprobe mpeg2enc mpeg2dec
[ -x "$VENC" ] || {
    echo "bench-video: $VENC is missing: cmake --build $BUILD --target venc" >&2
    exit 1
}
mkdir -p "$WORK"
RESULTS=$WORK/results.md
: >"$RESULTS"
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

# Format settings: size, stream, rate (bit/s), VBV (bytes).
format_settings() {
    case $1 in
    sif) echo "352:240 mpeg1 1150000 40960" ;;
    d1) echo "720:480 mpeg2 6000000 229376" ;;
    esac
}

# Encoder command lines: enc_cmd NAME THREADS INPUT OUTPUT
enc_cmd() {
    local name=$1 threads=$2 in=$3 out=$4
    local kbit=$((RATE / 1000)) bufbits=$((VBV * 8)) vbvkb=$((VBV / 1024))
    local codec=mpeg2video mformat="-f 3 -u" vflag=--mpeg2
    if [ "$STREAM" = mpeg1 ]; then codec=mpeg1video mformat="-f 0" vflag=--mpeg1; fi
    local ff=(ffmpeg -nostdin -v error -threads 1 -i "$in" -c:v $codec -threads "$threads" -b:v "$RATE"
        -minrate "$RATE" -maxrate "$RATE" -bufsize "$bufbits" -g 15 -bf 2 -y -f $codec "$out")
    case $name in
    ffmpeg-default) echo "${ff[@]}" ;;
    ffmpeg-rd) echo "${ff[@]:0:${#ff[@]}-4}" -mbd rd -trellis 2 -cmp 2 -subcmp 2 -y -f $codec "$out" ;;
    mpeg2enc) echo "sh -c 'mpeg2enc -v 0 $mformat -b $kbit -V $vbvkb -g 15 -G 15 -R 2 -n n -M $threads -o $out < $in'" ;;
    larkeen-*) echo "$VENC $vflag --mode cbr --bitrate $RATE --vbv $VBV --gop 1,4,2 --speed ${name#larkeen-} --threads $((threads > 1 ? threads : 0)) $in $out" ;;
    esac
}

fps() { [ "$1" = fail ] && echo fail || awk -v t="$1" -v n="$FRAMES" 'BEGIN { printf "%.1f", n / t }'; }

for clip in $CLIPS; do
    clip_source "$clip" >/dev/null || {
        say "Unknown clip $clip"
        continue
    }
    read -r SRC PACKAGE _ <<<"$(clip_source "$clip")"
    if [ ! -f "$SRC" ]; then
        say "Skipping $clip: $SRC is missing (Debian package $PACKAGE)"
        continue
    fi
    for fmt in $FORMATS; do
        read -r SIZE STREAM RATE VBV <<<"$(format_settings $fmt)"
        Y4M=$WORK/${clip}_$fmt.y4m
        [ -f "$Y4M" ] || make_clip "$clip" "$SIZE" "" "$Y4M"
        FRAMES=$(frame_count "$Y4M")
        say ""
        say "### $clip ($(basename "$SRC"), $PACKAGE) $SIZE $STREAM, $FRAMES frames, $((RATE / 1000)) kbit/s CBR, VBV $((VBV / 1024)) KB, GOP 1/4/2"
        say ""
        say "Speed and quality (CBR; fps best of $REPEATS runs):"
        say ""
        say "| encoder | fps 1 thread | fps 2 threads | kbit/s | PSNR-Y dB | SSIM-Y | decode ffmpeg/mpeg2dec | 1T = 2T bytes |"
        say "|---|---|---|---|---|---|---|---|"
        ENCODERS="ffmpeg-default ffmpeg-rd mpeg2enc"
        for s in $SPEEDS; do ENCODERS="$ENCODERS larkeen-$s"; done
        declare -A best=()
        for ((r = 1; r <= REPEATS; r++)); do
            for e in $ENCODERS; do
                for th in 1 2; do
                    out=$WORK/$clip-$fmt-$e-$th.mpv
                    t=$(timed bash -c "$(enc_cmd $e $th "$Y4M" "$out")")
                    k=$e-$th
                    if [ "$t" = fail ]; then
                        best[$k]=fail
                    elif [ -z "${best[$k]:-}" ] || awk -v a="$t" -v b="${best[$k]}" 'BEGIN { exit !(a < b) }'; then
                        best[$k]=$t
                    fi
                done
            done
        done
        for e in $ENCODERS; do
            out1=$WORK/$clip-$fmt-$e-1.mpv
            out2=$WORK/$clip-$fmt-$e-2.mpv
            read -r P S N <<<"$(quality "$out1" "$Y4M")"
            same=-
            case $e in larkeen-*) cmp -s "$out1" "$out2" && same=yes || same=NO ;; esac
            say "| $e | $(fps "${best[$e-1]}") | $(fps "${best[$e-2]}") | $(rate_of "$out1" "$FRAMES") | $P | $S | $(decode_check "$out1") | $same |"
        done
        unset best

        say ""
        say "Rate-control modes (Normal speed, 1 thread; target $((RATE / 1000)) kbit/s):"
        say ""
        say "| mode | settings | kbit/s | vs average/target | PSNR-Y dB | SSIM-Y | fps | VBV messages | decode ffmpeg/mpeg2dec |"
        say "|---|---|---|---|---|---|---|---|---|"
        VF=--mpeg2
        [ "$STREAM" = mpeg1 ] && VF=--mpeg1
        while read -r mode label target args; do
            [ -z "$mode" ] && continue
            out=$WORK/$clip-$fmt-mode-$label.mpv
            log=$WORK/$clip-$fmt-mode-$label.log
            t=$(timed $VENC $VF --mode $mode --gop 1,4,2 --speed normal --log "$log" $args "$Y4M" "$out")
            kb=$(rate_of "$out" "$FRAMES")
            dev=$(awk -v a="$kb" -v r="$target" 'BEGIN { printf "%+.2f %%", (a * 1000 / r - 1) * 100 }')
            case $mode in cq | rtcq | avbr) dev="(quality)" ;; esac
            read -r P S N <<<"$(quality "$out" "$Y4M")"
            vbv=$(vbv_messages "$log")
            say "| $mode | $label | $kb | $dev | $P | $S | $(fps "$t") | $vbv | $(decode_check "$out") |"
        done <<EOF
cbr cbr $RATE --bitrate $RATE --vbv $VBV
2pass 2pass-max1.5x $RATE --bitrate $RATE
2pass 2pass-max3x $RATE --bitrate $RATE --maxrate $((RATE * 3))
2pass 2pass-0.7avg-max3x $((RATE * 7 / 10)) --bitrate $((RATE * 7 / 10)) --maxrate $((RATE * 21 / 10))
mvbr mvbr-max $RATE --maxrate $RATE
avbr avbr-q70 0 --quality 70 --maxrate $((RATE * 2))
cq cq-q20 0 --quality 20 --maxrate $((RATE * 3))
cq cq-q40 0 --quality 40 --maxrate $((RATE * 3))
cq cq-q60 0 --quality 60 --maxrate $((RATE * 3))
cq cq-q80 0 --quality 80 --maxrate $((RATE * 3))
cq cq-q100 0 --quality 100 --maxrate $((RATE * 3))
rtcbr rtcbr $RATE --bitrate $RATE --vbv $VBV
rtcq rtcq-q70 0 --quality 70 --maxrate $((RATE * 2))
EOF
    done
done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Results in $RESULTS"
