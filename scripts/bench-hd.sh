#!/bin/bash
# High-definition encodes with the MPEG2_HD720 and MPEG2_HD1080 templates,
# side by side with FFmpeg's MPEG-2 encoder at the same average and peak bit
# rate, VBV size, GOP (15 pictures, 2 B pictures) and frame rate.
#
# For each clip: larkeen-cli encodes the video alone (the template's
# automatic variable bit rate, --save-log); the output is checked with ffmpeg
# -err_detect explode and mpeg2dec (every frame), ffprobe's profile and level,
# and the log's VBV messages. FFmpeg then encodes the same source to the
# average rate Larkeen reached. PSNR-Y is measured against the source brought
# to the output's size and frame rate (ffmpeg's fps filter), frames matched by
# index. Speeds are frames per second of the whole process (H.264 decoding
# included), best of REPEATS runs, on a shared machine.
#
# Clips (Debian package forensics-samples-files): movie-hello.mp4 (1280x720)
# and VID_20191220_170832.mp4 (1920x1080).
#
# usage: scripts/bench-hd.sh [build-folder]   (env: REPEATS, WORK)
set -u

BUILD=${1:-build}
CLI=$BUILD/larkeen-cli
REPEATS=${REPEATS:-3}
WORK=${WORK:-$(mktemp -d /tmp/bench-hd.XXXXXX)}
SAMPLES=/usr/share/forensics-samples/original-files
CLIPS="$SAMPLES/movie2/movie-hello.mp4:MPEG2_HD720 $SAMPLES/movie1/VID_20191220_170832.mp4:MPEG2_HD1080"

for tool in ffmpeg ffprobe mpeg2dec; do
    command -v $tool >/dev/null || {
        echo "bench-hd: $tool is missing (Debian packages ffmpeg, mpeg2dec)" >&2
        exit 1
    }
done
[ -x "$CLI" ] || {
    echo "bench-hd: $CLI is missing: cmake --build $BUILD" >&2
    exit 1
}
mkdir -p "$WORK"
RESULTS=$WORK/results.md
: >"$RESULTS"
say() { echo "$*" | tee -a "$RESULTS"; }
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

now() { date +%s.%N; }
# Runs "$@" REPEATS times; prints the best wall-clock seconds, or "fail".
best_time() {
    local best="" t0 t1 r
    for ((r = 1; r <= REPEATS; r++)); do
        t0=$(now)
        "$@" >/dev/null 2>"$WORK/last.err" || {
            echo fail
            return
        }
        t1=$(now)
        best=$(awk -v a="$t0" -v b="$t1" -v c="$best" 'BEGIN { t = b - a; if (c != "" && c < t) t = c; printf "%.4f", t }')
    done
    echo "$best"
}

probe() { # file entries [separator]: the values in the order asked for
    local keys=${2//,/ } k out="" v
    for k in $keys; do
        v=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries "stream=$k" -of default=nw=1:nk=1 "$1" | head -1)
        out=${out:+$out${3:-,}}$v
    done
    echo "$out"
}

# PSNR-Y of OUT against the source frames SRC.yuv (planar 4:2:0 of SIZE, as
# decoded, every frame once). Each output frame is compared with the source
# frame it shows: the nearest match on 160x90 thumbnails within 12 frames of
# its index (the identity for a constant-rate source; a variable-rate source
# has frames held or left out by the frame-rate conversion).
psnr_y() { # out src.yuv src.thumbs size
    local out=$1 src=$2 thumbs=$3 size=$4
    ffmpeg -nostdin -v error -i "$out" -f rawvideo -pix_fmt yuv420p -y "$WORK/out.yuv"
    ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/out.yuv" -vf scale=160:90 \
        -f rawvideo -pix_fmt yuv420p -y "$WORK/out.thumbs"
    python3 - "$WORK/out.thumbs" "$thumbs" "$src" "$size" "$WORK/ref.yuv" <<'PY'
import sys
outs, srcs, src, size, ref = sys.argv[1:]
w, h = map(int, size.split("x"))
frame, tn = w * h * 3 // 2, 160 * 90
def thumbs(name):
    b = open(name, "rb").read()
    return [b[i * tn * 3 // 2:i * tn * 3 // 2 + tn] for i in range(len(b) // (tn * 3 // 2))]
o, s = thumbs(outs), thumbs(srcs)
def diff(a, b): return sum((x - y) * (x - y) for x, y in zip(a, b))
with open(src, "rb") as f, open(ref, "wb") as r:
    for i, t in enumerate(o):
        j = min(range(max(0, i - 12), min(len(s), i + 13)), key=lambda k: (diff(t, s[k]), abs(k - i)))
        f.seek(j * frame)
        r.write(f.read(frame))
PY
    ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s "$size" -i "$WORK/out.yuv" -f rawvideo -pix_fmt yuv420p \
        -s "$size" -i "$WORK/ref.yuv" -lavfi psnr -f null - 2>&1 |
        awk '/PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^y:/) { sub("y:", "", $i); printf "%.2f", $i } }'
}

# "ffmpeg-frames/mpeg2dec-frames", or ERROR for a decoder that complained.
decode_check() {
    local f=$1 n m
    if n=$(ffmpeg -nostdin -v error -xerror -err_detect explode -i "$f" -f framecrc - 2>"$WORK/dec.err" |
        grep -vc '^#') && [ ! -s "$WORK/dec.err" ]; then :; else n=ERROR; fi
    if m=$(mpeg2dec -o md5 "$f" 2>"$WORK/m2d.err" | grep -c pgm) && ! grep -qi "error\|warning" "$WORK/m2d.err"; then
        :
    else m=ERROR; fi
    echo "$n/$m"
}

fps_of() { [ "$1" = fail ] && echo fail || awk -v t="$1" -v n="$2" 'BEGIN { printf "%.1f", n / t }'; }
kbit_of() { # file frames fps
    awk -v b="$(stat -c %s "$1")" -v n="$2" -v r="$3" 'BEGIN { printf "%.0f", b * 8 / n * r / 1000 }'
}

say ""
say "| clip | template, rate control | encoder | frames | fps | kbit/s | PSNR-Y dB | profile/level | decode ffmpeg/mpeg2dec | VBV messages |"
say "|---|---|---|---|---|---|---|---|---|---|"
for entry in $CLIPS; do
    SRC=${entry%%:*}
    TEMPLATE=${entry#*:}
    if [ ! -f "$SRC" ]; then
        say "Skipping $SRC: missing (Debian package forensics-samples-files)"
        continue
    fi
    name=$(basename "$SRC" .mp4)
    # The template's peak rate, buffer and level, and a constant rate at which
    # both encoders have to economise.
    case $TEMPLATE in
    MPEG2_HD720) size=1280x720 peak=18000000 vbv=917504 level=6 cbr=4000000 ;;
    MPEG2_HD1080) size=1920x1080 peak=25000000 vbv=1222656 level=4 cbr=8000000 ;;
    esac
    srcyuv=$WORK/$name-src.yuv
    ffmpeg -nostdin -v error -i "$SRC" -vf "scale=${size/x/:}" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y "$srcyuv"
    ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s "$size" -i "$srcyuv" -vf scale=160:90 -f rawvideo \
        -pix_fmt yuv420p -y "$WORK/$name-src.thumbs"
    # Larkeen reads sources as 24-bit RGB frames: the round trip alone is the ceiling of its PSNR.
    ffmpeg -nostdin -v error -i "$SRC" -vf "scale=${size/x/:},format=bgr24,format=yuv420p" -fps_mode passthrough \
        -c:v rawvideo -f nut -y "$WORK/$name-rgb.nut"
    say "| $name | (source through 24-bit RGB and back) | - | - | - | - | $(psnr_y "$WORK/$name-rgb.nut" "$srcyuv" "$WORK/$name-src.thumbs" "$size") | - | - | - |"
    for mode in template cbr; do
        ours=$WORK/$name-$mode-larkeen.m2v
        log=${ours%.m2v}.log
        extra=()
        label="$TEMPLATE, automatic VBR (quality 65, peak $((peak / 1000000)) Mbit/s)"
        if [ $mode = cbr ]; then
            extra=(--set Video.RateControlMode=MPEGVideoEncoder_RateControlMode_CBR --set Video.VBVBufferSize=0
                --video-bitrate $((cbr / 1000)))
            label="$TEMPLATE, CBR $((cbr / 1000000)) Mbit/s"
        fi
        rm -f "$log" # the log is appended to: it then holds the REPEATS runs
        t=$(best_time "$CLI" encode -q --save-log --video "$SRC" --template "$TEMPLATE" \
            --set OutputStreamType=MPEG_OutputStreamType_VideoOnly "${extra[@]}" -o "$ours")
        if [ "$t" = fail ]; then
            say "| $name | $label | larkeen-cli failed: $(head -3 "$WORK/last.err") |"
            continue
        fi
        rate=$(probe "$ours" r_frame_rate)
        frames=$(probe "$ours" nb_read_frames)
        fps=$(awk -v r="$rate" 'BEGIN { split(r, a, "/"); printf "%.6f", a[1] / a[2] }')
        kbit=$(kbit_of "$ours" "$frames" "$fps")
        ff=(ffmpeg -nostdin -v error -i "$SRC" -an -vf "scale=${size/x/:},fps=$rate" -c:v mpeg2video -g 15 -bf 2
            -profile:v 4 -level:v $level)
        if [ $mode = cbr ]; then
            kb=$(grep -o "VBV buffer size = [0-9]*" "$log" | head -1 | grep -o "[0-9]*$")
            ff+=(-b:v $cbr -minrate $cbr -maxrate $cbr -bufsize $((kb * 1024 * 8)))
        else
            ff+=(-b:v "${kbit}k" -maxrate $peak -bufsize $((vbv * 8)))
        fi
        theirs=$WORK/$name-$mode-ffmpeg.m2v
        theirs1=$WORK/$name-$mode-ffmpeg-1thread.m2v
        t_ff=$(best_time "${ff[@]}" -y -f mpeg2video "$theirs")
        t_ff1=$(best_time "${ff[@]}" -threads 1 -y -f mpeg2video "$theirs1")
        vbvlines=$(grep -ci "vbv buffer \(under\|over\)flow" "$log")
        for row in "larkeen-cli $ours $t" "ffmpeg $theirs $t_ff" "ffmpeg-1-thread $theirs1 $t_ff1"; do
            read -r enc file secs <<<"$row"
            n=$(probe "$file" nb_read_frames)
            v=-
            [ "$enc" = larkeen-cli ] && v=$vbvlines
            say "| $name ($size @ $rate) | $label | $enc | $n | $(fps_of "$secs" "$n") | $(kbit_of "$file" "$n" "$fps") | $(psnr_y "$file" "$srcyuv" "$WORK/$name-src.thumbs" "$size") | $(probe "$file" profile,level /) | $(decode_check "$file") | $v |"
        done
    done
done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Results in $RESULTS"
