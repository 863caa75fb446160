#!/bin/bash
# One thread against two: bench/venc at Normal speed, CBR and 2-pass, on the
# clips of scripts/bench-video.sh (balle-jbart.mp4 of python3-mecavideo and
# VID_20191220_170832.mp4 of forensics-samples-files played four times over,
# scaled to 352x240 MPEG-1 and 720x480 MPEG-2, GOP 1/4/2).
#
# For every clip, size and mode it prints one table row:
# - wall-clock seconds, best of REPEATS runs, with 1 thread (--threads 0), two
#   analysis threads (--threads 2) and two plus the encode thread
#   (--threads 2 --pipeline), and the speed-ups over 1 thread;
# - the CPU seconds of the whole process in each (more CPU with two threads is
#   work the threads add: cache, memory, page faults);
# - what the coder waited for with two threads (coder idle: seconds between
#   the coding of one segment and the next; in a two-pass encode both passes);
# - the speed-up scripts/thread-model.py models for two threads on two
#   processors of their own from the 1-thread run's segment trace;
# - whether the three streams are byte-identical, and the decode check of the
#   1-thread stream (ffmpeg -err_detect explode / mpeg2dec);
# - the load average when the row was measured: wall-clock speed-ups mean
#   little on a loaded machine, the model and the CPU times still do.
#
# usage: scripts/bench-threads.sh [build-folder]
#        (env: REPEATS (3), WORK, CLIPS ("balle dog"), FORMATS ("sif d1"), MODES ("cbr 2pass"))
# The build folder needs bench/venc (-DLARKEEN_BUILD_BENCH=ON).
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-${BUILD:-build}}
VENC=$BUILD/bench/venc/venc
REPEATS=${REPEATS:-3}
WORK=${WORK:-$(mktemp -d /tmp/bench-threads.XXXXXX)}
CLIPS=${CLIPS:-"balle dog"}
FORMATS=${FORMATS:-"sif d1"}
MODES=${MODES:-"cbr 2pass"}

for tool in ffmpeg ffprobe mpeg2dec python3; do
    command -v $tool >/dev/null || {
        echo "bench-threads: $tool is missing (Debian packages ffmpeg, mpeg2dec, python3)" >&2
        exit 1
    }
done
[ -x "$VENC" ] || {
    echo "bench-threads: $VENC is missing: cmake --build $BUILD --target venc (with -DLARKEEN_BUILD_BENCH=ON)" >&2
    exit 1
}
mkdir -p "$WORK"
RESULTS=$WORK/results.md
: >"$RESULTS"
say() { echo "$*" | tee -a "$RESULTS"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

clip_source() {
    case $1 in
    balle) echo "/usr/share/pymecavideo/data/video/balle-jbart.mp4 python3-mecavideo 0" ;;
    dog) echo "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4 forensics-samples-files 3" ;;
    *) return 1 ;;
    esac
}

# size, venc stream flag, rate (bit/s), VBV (bytes)
format_settings() {
    case $1 in
    sif) echo "352:240 --mpeg1 1150000 40960" ;;
    d1) echo "720:480 --mpeg2 6000000 229376" ;;
    esac
}

decode_check() {
    local f=$1 n m
    if n=$(ffmpeg -nostdin -v error -xerror -err_detect explode -i "$f" -f framecrc - 2>"$WORK/dec.err" | grep -vc '^#') &&
        [ ! -s "$WORK/dec.err" ]; then :; else n="ERROR"; fi
    if mpeg2dec -o null "$f" >/dev/null 2>"$WORK/m2d.err" && ! grep -qi "error\|warning" "$WORK/m2d.err"; then
        m=ok
    else m=ERROR; fi
    echo "$n/$m"
}

# run OUT STATS ARGS...: one venc run; prints "wall cpu idle" (or "fail").
run() {
    local out=$1 stats=$2
    shift 2
    if ! "$VENC" --stats "$@" "$out" >"$stats" 2>"$WORK/venc.err"; then
        echo fail
        return
    fi
    awk '/frames in/ { w = $4 }
         /^stages:/ { for (i = 1; i <= NF; i++) { if ($i == "idle") d = $(i + 1); if ($i == "process") c = $(i + 2) } }
         END { print w, c, d }' "$stats"
}

say "Threads: bench/venc, Normal speed, $(nproc) processors; load average at the start: $(load)"
say ""
say "| clip | size | mode | s 1T | s 2T | s 2T+enc | 2T x | 2T+enc x | model 2T x | CPU s 1T / 2T / 2T+enc | coder idle s 2T / 2T+enc | same bytes | decode | load |"
say "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for clip in $CLIPS; do
    read -r SRC PACKAGE LOOPS <<<"$(clip_source "$clip")" || continue
    if [ ! -f "$SRC" ]; then
        say "Skipping $clip: $SRC is missing (Debian package $PACKAGE)"
        continue
    fi
    for fmt in $FORMATS; do
        read -r SIZE STREAM RATE VBV <<<"$(format_settings $fmt)"
        Y4M=$WORK/${clip}_$fmt.y4m
        [ -f "$Y4M" ] || ffmpeg -nostdin -v error -stream_loop "$LOOPS" -i "$SRC" \
            -vf "scale=$SIZE,fps=30000/1001" -pix_fmt yuv420p -y "$Y4M"
        for mode in $MODES; do
            ARGS=($STREAM --mode $mode --bitrate $RATE --gop 1,4,2 --speed normal)
            [ "$mode" = cbr ] && ARGS+=(--vbv $VBV)
            declare -A wall=() cpu=() idle=()
            for ((r = 1; r <= REPEATS; r++)); do
                for variant in 1 2 2p; do
                    case $variant in
                    1) T=(--threads 0 --trace "$WORK/trace.txt") ;;
                    2) T=(--threads 2) ;;
                    2p) T=(--threads 2 --pipeline) ;;
                    esac
                    out=$WORK/$clip-$fmt-$mode-$variant.mpv
                    read -r w c d <<<"$(run "$out" "$WORK/stats.txt" "${ARGS[@]}" "${T[@]}" "$Y4M")"
                    [ "$w" = fail ] && { wall[$variant]=fail; continue; }
                    if [ -z "${wall[$variant]:-}" ] || awk -v a="$w" -v b="${wall[$variant]}" 'BEGIN { exit !(a < b) }'; then
                        wall[$variant]=$w cpu[$variant]=$c idle[$variant]=$d
                    fi
                done
            done
            ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
            model=$(python3 "$HERE/thread-model.py" "$WORK/trace.txt" 2 | awk '$1 == "queue-2" { sub("x", "", $4); print $4 }')
            same=yes
            cmp -s "$WORK/$clip-$fmt-$mode-1.mpv" "$WORK/$clip-$fmt-$mode-2.mpv" || same=NO
            cmp -s "$WORK/$clip-$fmt-$mode-1.mpv" "$WORK/$clip-$fmt-$mode-2p.mpv" || same=NO
            say "| $clip | ${SIZE/:/x} | $mode | ${wall[1]} | ${wall[2]} | ${wall[2p]} | $(ratio "${wall[1]}" "${wall[2]}") | $(ratio "${wall[1]}" "${wall[2p]}") | $model | ${cpu[1]} / ${cpu[2]} / ${cpu[2p]} | ${idle[2]} / ${idle[2p]} | $same | $(decode_check "$WORK/$clip-$fmt-$mode-1.mpv") | $(load) |"
            unset wall cpu idle
        done
    done
done
say ""
say "Load average at the end: $(load)"
echo "Results in $RESULTS"
