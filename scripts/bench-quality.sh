#!/bin/bash
# Picture-quality acceptance table of the video encoder: bench/venc (Standard
# and Adaptive rate models) against FFmpeg's MPEG-1/2 encoders, at default
# settings and at their best (-mbd rd -trellis 2 -cmp 2 -subcmp 2), on a test
# set of public clips at Video-CD, Super Video CD and DVD settings.
#
# Clips (Debian package; see scripts/lib/bench-common.sh for how each is made):
#   balle  near-static classroom shot   balle-jbart.mp4 of python3-mecavideo
#   dog    hand-held phone video        VID_20191220_170832.mp4 of forensics-samples-files, played 4 times
#   hello  screen recording + webcam    movie-hello.mp4 of forensics-samples-files, from 2 s on
#   bike   cyclist before bare trees    g1.avi of python3-mecavideo, played forth and back
#   pan    slow pan over grass, leaves  IMG_20200608_111614.jpg of forensics-samples-files
#   zoom   zoom into a circuit board    IMG_20200827_231612.jpg of forensics-samples-files
# A clip whose package is missing is skipped with a message.
#
# Targets, all 29.97 fps, GOP 15 (I, then P every 3rd picture, 2 B between, open):
#   vcd   352x240 MPEG-1 CBR 1150 kbit/s, VBV 40 KB
#   svcd  480x480 MPEG-2 CBR 2520 kbit/s, VBV 222 KB (the shipped template's)
#   dvd   720x480 MPEG-2, 6 Mbit/s average, 9.8 maximum, VBV 224 KB: ours in 2-pass
#         and in CBR (6 Mbit/s), FFmpeg in ABR with -qmin 1 -lmin 118
# FFmpeg runs with 1 thread; ours with 1 thread, and again with 2 threads to
# check that the stream is byte-identical.
#
# Columns: actual rate against the target (ours: CBR within 2 %, 2-pass within
# 3 %), PSNR-Y and SSIM-Y against the source Y4M with frames paired by index,
# frames per second by wall clock and by CPU time (user + system; steadier on a
# shared machine), both net of the process's start-up and measured on the clip
# played over to SPEED_FRAMES frames: (SPEED_FRAMES - 1) / (time of those -
# time of the same command on the first frame alone). FFmpeg spends about
# 0.3 s CPU starting, longer than its default settings take to encode 90
# Video-CD frames; the start-up CPU seconds are shown beside. Decode check
# (ffmpeg -err_detect explode / mpeg2dec), VBV messages of our log, 1 = 2
# threads. A 2-pass stream more than 3 % under its average passes as
# "saturated" when our CBR stream of the clip, at the whole rate, scores no
# better PSNR-Y (within 0.05 dB): the content takes no more bits. The verdict table then checks, per clip and target, that Adaptive
# Normal scores >= FFmpeg best in PSNR and SSIM at >= FFmpeg default's speed,
# and Adaptive Fast >= FFmpeg default at >= 1.5 x its speed (speeds by CPU
# time unless FPS_BASIS=wall), with clean decodes, rate, VBV and threads.
#
# usage: scripts/bench-quality.sh [build-folder]
# env:   CLIPS="balle dog hello bike pan zoom"  TARGETS="vcd svcd dvd"  FRAMES=90
#        SPEED_FRAMES=300 (speed runs; at most FRAMES: timed on the quality encode)
#        ENCODERS="ffmpeg-default ffmpeg-best standard-normal adaptive-normal adaptive-fast"
#          (ours are MODEL-SPEED: standard|adaptive - fast|fastwide|normal|slow|highcq)
#        DVD_MODES="2pass cbr"  REPEATS=1 (best time of n runs)  THREAD_CHECK=1
#        FPS_BASIS=cpu|wall  WORK=folder (Y4M clips are kept there and reused)
#        REFERENCE=folder of an earlier run: Standard streams compared byte for byte
# Results: $WORK/results.md (markdown), $WORK/results.tsv (one line per stream).
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR
. "$HERE/lib/bench-common.sh"

BUILD=${1:-${BUILD:-build}}
VENC=$BUILD/bench/venc/venc
CLIPS=${CLIPS:-"balle dog hello bike pan zoom"}
TARGETS=${TARGETS:-"vcd svcd dvd"}
FRAMES=${FRAMES:-90}
SPEED_FRAMES=${SPEED_FRAMES:-300}
ENCODERS=${ENCODERS:-"ffmpeg-default ffmpeg-best standard-normal adaptive-normal adaptive-fast"}
DVD_MODES=${DVD_MODES:-"2pass cbr"}
REPEATS=${REPEATS:-1}
THREAD_CHECK=${THREAD_CHECK:-1}
FPS_BASIS=${FPS_BASIS:-cpu}
REFERENCE=${REFERENCE:-}
WORK=${WORK:-$(mktemp -d /tmp/bench-quality.XXXXXX)}

need_tools bench-quality ffmpeg ffprobe mpeg2dec
[ -x "$VENC" ] || {
    echo "bench-quality: $VENC is missing: cmake -DLARKEEN_BUILD_BENCH=ON, then cmake --build $BUILD --target venc" >&2
    exit 1
}
mkdir -p "$WORK"
RESULTS=$WORK/results.md
TSV=$WORK/results.tsv
: >"$RESULTS"
printf 'clip\ttarget\tencoder\tmode\tkbit_s\tdeviation_pct\tpsnr_y\tssim_y\tfps_wall\tfps_cpu\tstartup_cpu_s\tdecode\tvbv_messages\tthreads_same\tsame_as_reference\n' >"$TSV"
START=$(date +%s)

# target_settings NAME: "W:H stream rate maxrate(0: CBR) vbv-bytes caption"
target_settings() {
    case $1 in
    vcd) echo "352:240 mpeg1 1150000 0 40960 Video-CD" ;;
    svcd) echo "480:480 mpeg2 2520000 0 227328 Super_Video_CD" ;;
    dvd) echo "720:480 mpeg2 6000000 9800000 229376 DVD" ;;
    *) return 1 ;;
    esac
}

# encoder_modes ENCODER: the rate-control modes it runs in for the current target
encoder_modes() {
    case $1 in
    ffmpeg-*) [ "$MAXRATE" = 0 ] && echo cbr || echo abr ;;
    *) [ "$MAXRATE" = 0 ] && echo cbr || echo "$DVD_MODES" ;;
    esac
}

# encode_cmd ENCODER MODE THREADS INPUT OUTPUT LOG [FRAMES]: prints one
# argument a line; FRAMES limits the encode to the clip's first frames
encode_cmd() {
    local limit=${7:-}
    local enc=$1 mode=$2 threads=$3 in=$4 out=$5 log=$6
    if [[ $enc == ffmpeg-* ]]; then
        local codec=mpeg2video
        [ "$STREAM" = mpeg1 ] && codec=mpeg1video
        local args=(ffmpeg -nostdin -v error -threads 1 -i "$in" -c:v "$codec" -threads 1 -g 15 -bf 2
            -b:v "$RATE" -bufsize $((VBV * 8)))
        if [ "$mode" = cbr ]; then
            args+=(-minrate "$RATE" -maxrate "$RATE")
        else
            args+=(-maxrate "$MAXRATE" -qmin 1 -lmin 118)
        fi
        [ "$enc" = ffmpeg-best ] && args+=(-mbd rd -trellis 2 -cmp 2 -subcmp 2)
        [ -n "$limit" ] && args+=(-frames:v "$limit")
        args+=(-y -f "$codec" "$out")
        printf '%s\n' "${args[@]}"
        return
    fi
    local model=${enc%%-*} speed=${enc#*-}
    local args=("$VENC" "--$STREAM" --mode "$mode" --bitrate "$RATE" --vbv "$VBV" --gop 1,4,2
        --speed "$speed" --rate-model "$model" --threads $((threads > 1 ? threads : 0)) --log "$log")
    [ "$mode" = 2pass ] && args+=(--maxrate "$MAXRATE")
    [ -n "$limit" ] && args+=(--frames "$limit")
    args+=("$in" "$out")
    printf '%s\n' "${args[@]}"
}

fps_net() { # seconds-for-the-speed-clip seconds-for-one-frame -> frames per second
    awk -v t="$1" -v s="$2" -v n="$SPEED_N" 'BEGIN { if (t - s > 0) printf "%.1f", (n - 1) / (t - s); else print "?" }'
}
num() { [ -n "$2" ] && printf "$1" "$2" 2>/dev/null || echo "?"; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
fdiff() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { if (a == "" || b == "" || a == "fail" || b == "fail") print "?"; else printf f, a - b }'; }
fratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 <= 0 || b + 0 <= 0) print "?"; else printf "%.2f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && b != "" && a != "?" && b != "?" && a + 0 >= b + 0) }'; }

say "# Picture-quality acceptance run"
say ""
say "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$HERE" rev-parse --short HEAD 2>/dev/null || echo '?'), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
say "$FRAMES frames a clip, 29.97 fps, GOP 15 with 2 B pictures; fps on $SPEED_FRAMES frames (the clip played over) net of start-up, best of $REPEATS run(s); verdict speeds by $FPS_BASIS time"

declare -A PSNR SSIM FPSW FPSC CLEAN LINE DEV UNDER
VERDICTS=()
for target in $TARGETS; do
    target_settings "$target" >/dev/null || {
        say ""
        say "Unknown target $target (vcd, svcd or dvd)"
        continue
    }
    read -r SIZE STREAM RATE MAXRATE VBV CAPTION <<<"$(target_settings "$target")"
    CAPTION=${CAPTION//_/ }
    say ""
    if [ "$MAXRATE" = 0 ]; then
        say "## $CAPTION: ${SIZE/:/x} $STREAM CBR $((RATE / 1000)) kbit/s, VBV $((VBV / 1024)) KB"
    else
        say "## $CAPTION: ${SIZE/:/x} $STREAM $((RATE / 1000)) kbit/s average, $((MAXRATE / 1000)) maximum, VBV $((VBV / 1024)) KB (ours: $DVD_MODES; FFmpeg: ABR -qmin 1 -lmin 118)"
    fi
    say ""
    say "| clip | encoder | mode | kbit/s | vs target | PSNR-Y dB | SSIM-Y | fps wall | fps CPU | start-up CPU s | decode ffmpeg/mpeg2dec | VBV msgs | 1T = 2T | = ref |"
    say "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for clip in $CLIPS; do
        clip_source "$clip" >/dev/null || {
            say "| $clip | unknown clip (balle dog hello bike pan zoom) |"
            continue
        }
        read -r SRC PACKAGE _ <<<"$(clip_source "$clip")"
        if [ ! -f "$SRC" ]; then
            say "| $clip | skipped: $SRC is missing (Debian package $PACKAGE) |"
            continue
        fi
        Y4M=$WORK/${clip}_${SIZE/:/x}_$FRAMES.y4m
        [ -s "$Y4M" ] || make_clip "$clip" "$SIZE" "$FRAMES" "$Y4M" || {
            say "| $clip | could not make the clip from $SRC |"
            rm -f "$Y4M"
            continue
        }
        n=$(frame_count "$Y4M")
        [ "$n" = "$FRAMES" ] || say "| $clip | note: $n frames instead of $FRAMES |"
        # speed is measured on the clip played over to SPEED_FRAMES frames
        SPEED_IN=$Y4M SPEED_N=$FRAMES
        if [ "$SPEED_FRAMES" -gt "$FRAMES" ]; then
            SPEED_IN=$WORK/${clip}_${SIZE/:/x}_${FRAMES}_speed$SPEED_FRAMES.y4m
            SPEED_N=$SPEED_FRAMES
            [ -s "$SPEED_IN" ] || ffmpeg -nostdin -v error -stream_loop -1 -i "$Y4M" -frames:v "$SPEED_FRAMES" \
                -pix_fmt yuv420p -y "$SPEED_IN"
        fi
        PSNR=() SSIM=() FPSW=() FPSC=() CLEAN=() LINE=() DEV=() UNDER=() ORDER=()
        for enc in $ENCODERS; do
            for mode in $(encoder_modes "$enc"); do
                key=$enc/$mode
                base=$WORK/$clip-$target-$enc-$mode
                mapfile -t cmd < <(encode_cmd "$enc" "$mode" 1 "$Y4M" "$base.mpv" "$base.log")
                cmds=("${cmd[@]}")
                [ "$SPEED_IN" = "$Y4M" ] ||
                    mapfile -t cmds < <(encode_cmd "$enc" "$mode" 1 "$SPEED_IN" "$base-speed.mpv" "$base-speed.log")
                mapfile -t cmd1 < <(encode_cmd "$enc" "$mode" 1 "$Y4M" "$base-1f.mpv" "$base-1f.log" 1)
                failed=0
                if [ "$SPEED_IN" != "$Y4M" ] && ! "${cmd[@]}" >/dev/null 2>"$base.err"; then failed=1; fi
                bw=fail bc=fail sw=fail sc=fail
                for ((r = 1; r <= REPEATS && !failed; r++)); do
                    read -r w c <<<"$(timed_cpu "${cmds[@]}")"
                    if [ "$w" = fail ]; then
                        bw=fail
                        [ "$SPEED_IN" = "$Y4M" ] && failed=1 && cp "$WORK/last.err" "$base.err"
                        break
                    fi
                    if [ "$bw" = fail ] || smaller "$w" "$bw"; then bw=$w; fi
                    if [ "$bc" = fail ] || smaller "$c" "$bc"; then bc=$c; fi
                    read -r w c <<<"$(timed_cpu "${cmd1[@]}")"
                    if [ "$w" != fail ]; then
                        if [ "$sw" = fail ] || smaller "$w" "$sw"; then sw=$w; fi
                        if [ "$sc" = fail ] || smaller "$c" "$sc"; then sc=$c; fi
                    fi
                done
                rm -f "$base-1f.mpv" "$base-1f.log" "$base-speed.mpv" "$base-speed.log"
                ORDER+=("$key")
                if [ "$failed" = 1 ]; then
                    LINE[$key]="| $clip | $enc | $mode | FAILED: $(head -c 300 "$base.err" | tr '\n|' '  ') |"
                    CLEAN[$key]=0
                    continue
                fi
                kb=$(rate_of "$base.mpv" "$FRAMES")
                dev=$(awk -v a="$kb" -v r="$RATE" 'BEGIN { printf "%+.2f", (a * 1000 / r - 1) * 100 }')
                clean=1
                tol=2
                [ "$mode" = 2pass ] && tol=3
                DEV[$key]="$dev %"
                if [[ $enc != ffmpeg-* ]] && [ "$mode" != abr ]; then
                    if [ "$mode" = 2pass ] && awk -v d="$dev" -v t="$tol" 'BEGIN { exit !(d < -t) }'; then
                        UNDER[$key]=1 # judged below, against the CBR stream
                    elif awk -v d="$dev" -v t="$tol" 'BEGIN { exit !(d > t || d < -t) }'; then
                        DEV[$key]="$dev % OFF"
                        clean=0
                    fi
                fi
                read -r P S _ <<<"$(quality "$base.mpv" "$Y4M")"
                dec=$(decode_check "$base.mpv")
                [ "$dec" = "$FRAMES/ok" ] || {
                    dec="$dec FAIL"
                    clean=0
                }
                vbv=- same=- ref=-
                if [[ $enc != ffmpeg-* ]]; then
                    vbv=$(vbv_messages "$base.log")
                    [ "$vbv" = 0 ] || clean=0
                    if [ "$THREAD_CHECK" = 1 ]; then
                        mapfile -t cmd2 < <(encode_cmd "$enc" "$mode" 2 "$Y4M" "$base-2t.mpv" "$base-2t.log")
                        if "${cmd2[@]}" >/dev/null 2>&1 && cmp -s "$base.mpv" "$base-2t.mpv"; then
                            same=yes
                        else
                            same=NO
                            clean=0
                        fi
                        rm -f "$base-2t.mpv"
                    fi
                    if [ -n "$REFERENCE" ] && [[ $enc == standard-* ]]; then
                        if [ ! -f "$REFERENCE/$(basename "$base.mpv")" ]; then
                            ref=missing
                        elif cmp -s "$base.mpv" "$REFERENCE/$(basename "$base.mpv")"; then
                            ref=yes
                        else ref=NO; fi
                    fi
                fi
                fw=? fc=? start=?
                if [ "$bw" != fail ] && [ "$sw" != fail ]; then
                    fw=$(fps_net "$bw" "$sw")
                    fc=$(fps_net "$bc" "$sc")
                    start=$(num %.2f "$sc")
                fi
                PSNR[$key]=$P SSIM[$key]=$S FPSW[$key]=$fw FPSC[$key]=$fc CLEAN[$key]=$clean
                LINE[$key]="| $clip | $enc | $mode | $kb | @DEV@ | $(num %.2f "$P") | $(num %.4f "$S") | $fw | $fc | $start | $dec | $vbv | $same | $ref |"
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$clip" "$target" "$enc" "$mode" \
                    "$kb" "$dev" "$P" "$S" "$fw" "$fc" "$sc" "$dec" "$vbv" "$same" "$ref" >>"$TSV"
            done
        done
        [ "$SPEED_IN" = "$Y4M" ] || rm -f "$SPEED_IN"
        # A 2-pass stream under its average is only saturated (every quantiser
        # at its finest: the content takes no more bits) when the same
        # encoder's CBR stream, given the whole rate, scores no better.
        for key in "${!UNDER[@]}"; do
            cbr=${key%/*}/cbr
            if [ -n "${PSNR[$cbr]:-}" ] && awk -v a="${PSNR[$cbr]}" -v b="${PSNR[$key]}" 'BEGIN { exit !(a - b <= 0.05) }'; then
                DEV[$key]="${DEV[$key]} saturated"
            else
                DEV[$key]="${DEV[$key]} OFF"
                CLEAN[$key]=0
            fi
        done
        for key in "${ORDER[@]}"; do
            line=${LINE[$key]}
            say "${line/@DEV@/${DEV[$key]:-}}"
        done
        # Verdict of each of our modes on this clip and target
        fmode=cbr
        [ "$MAXRATE" = 0 ] || fmode=abr
        for mode in $(encoder_modes adaptive-normal); do
            fd=ffmpeg-default/$fmode fb=ffmpeg-best/$fmode an=adaptive-normal/$mode af=adaptive-fast/$mode
            if [ "$FPS_BASIS" = wall ]; then
                spd_an=$(fratio "${FPSW[$an]:-}" "${FPSW[$fd]:-}") spd_af=$(fratio "${FPSW[$af]:-}" "${FPSW[$fd]:-}")
            else
                spd_an=$(fratio "${FPSC[$an]:-}" "${FPSC[$fd]:-}") spd_af=$(fratio "${FPSC[$af]:-}" "${FPSC[$fd]:-}")
            fi
            dp_n=$(fdiff "${PSNR[$an]:-}" "${PSNR[$fb]:-}" "%+.2f") ds_n=$(fdiff "${SSIM[$an]:-}" "${SSIM[$fb]:-}" "%+.4f")
            dp_f=$(fdiff "${PSNR[$af]:-}" "${PSNR[$fd]:-}" "%+.2f") ds_f=$(fdiff "${SSIM[$af]:-}" "${SSIM[$fd]:-}" "%+.4f")
            why=()
            at_least "$dp_n" 0 || why+=("Normal PSNR")
            at_least "$ds_n" 0 || why+=("Normal SSIM")
            at_least "$spd_an" 1 || why+=("Normal speed")
            [ "${CLEAN[$an]:-0}" = 1 ] || why+=("Normal checks")
            at_least "$dp_f" 0 || why+=("Fast PSNR")
            at_least "$ds_f" 0 || why+=("Fast SSIM")
            at_least "$spd_af" 1.5 || why+=("Fast speed")
            [ "${CLEAN[$af]:-0}" = 1 ] || why+=("Fast checks")
            verdict=PASS
            missing=()
            for k in "$fd" "$fb" "$an" "$af"; do
                [ -n "${PSNR[$k]:-}" ] || missing+=("${k%/*}")
            done
            [ ${#missing[@]} = 0 ] || why=("no stream of ${missing[*]}")
            if [ ${#why[@]} -gt 0 ]; then
                verdict="FAIL: $(printf '%s, ' "${why[@]}")"
                verdict=${verdict%, }
            fi
            VERDICTS+=("| $clip | $CAPTION | $mode | $dp_n | $ds_n | ${spd_an}x | $dp_f | $ds_f | ${spd_af}x | $verdict |")
        done
    done
done

say ""
say "## Verdict"
say ""
say "Adaptive Normal against FFmpeg best (PSNR-Y dB, SSIM-Y), its speed as a multiple of FFmpeg default's (needs >= 1);"
say "Adaptive Fast against FFmpeg default, its speed likewise (needs >= 1.5). Checks: decode, rate, VBV, 1 = 2 threads."
say ""
say "| clip | target | our mode | Normal - best PSNR | Normal - best SSIM | Normal speed | Fast - default PSNR | Fast - default SSIM | Fast speed | verdict |"
say "|---|---|---|---|---|---|---|---|---|---|"
for v in "${VERDICTS[@]}"; do say "$v"; done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(($(date +%s) - START)) s in all"
echo "Results in $RESULTS and $TSV"
