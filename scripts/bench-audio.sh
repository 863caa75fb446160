#!/bin/bash
# Speed of the Layer II audio encoder (bench/aenc) side by side with FFmpeg's
# mp2 encoder and TwoLAME, on the same PCM input in one run, and the SNR of
# each decoded result (bench/aenc/acompare, decoded by ffmpeg).
#
# Inputs, made with ffmpeg's signal sources (no media package needed):
#   music  240 s stereo 44.1 kHz: a chord progression of harmonic notes with
#          vibrato and tremolo, a percussive noise burst every half second and
#          a quiet pink-noise bed (a music-like mix of tones and noise)
#   tone   240 s stereo 44.1 kHz: a steady 1 kHz + 5 kHz pair
#   noise  240 s stereo 44.1 kHz: white noise at -12 dBFS
#
# Timings are the CPU time (user + system) of each whole process (one thread,
# input reading and output writing included), so other users' load on a
# shared machine counts as little as possible; the real-time factor is the
# audio duration over that time. Every encoder runs REPEATS times and the
# best time is kept.
#
# REF_AENC names a second aenc (say, a build of an earlier commit) to time in
# the same run, for before/after numbers.
#
# usage: scripts/bench-audio.sh [build-folder]   (env: REPEATS, WORK, INPUTS, BITRATE, REF_AENC)
set -u

BUILD=${1:-${BUILD:-build-bench}}
AENC=${AENC:-$BUILD/bench/aenc/aenc}
ACOMPARE=${ACOMPARE:-$BUILD/bench/aenc/acompare}
REPEATS=${REPEATS:-3}
WORK=${WORK:-$(mktemp -d /tmp/bench-audio.XXXXXX)}
INPUTS=${INPUTS:-"music tone noise"}
BITRATE=${BITRATE:-224}
SECONDS_OF_AUDIO=240

for tool in ffmpeg twolame /usr/bin/time; do
    command -v $tool >/dev/null || {
        echo "bench-audio: $tool is missing (Debian packages ffmpeg, twolame, time)" >&2
        exit 1
    }
done
[ -x "$AENC" ] && [ -x "$ACOMPARE" ] || {
    echo "bench-audio: $AENC or $ACOMPARE is missing: cmake --build $BUILD --target aenc acompare" >&2
    exit 1
}
mkdir -p "$WORK"
RESULTS=$WORK/results.md
: >"$RESULTS"
say() { echo "$*" | tee -a "$RESULTS"; }
say "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

make_input() {
    local name=$1 out=$WORK/$1.wav
    [ -s "$out" ] && return 0
    local d=$SECONDS_OF_AUDIO
    case $name in
    music)
        # The note changes every 2 s (four pitches in turn), each with five
        # harmonics; the right channel adds the fifth above.
        local f='(220*(1.2+0.3*sin(PI*floor(t/2)/2)+0.1*cos(PI*floor(t/2))))'
        local note="(sin(2*PI*$f*t*(1+0.003*sin(2*PI*5*t)))+0.5*sin(4*PI*$f*t)+0.3*sin(6*PI*$f*t)+0.2*sin(8*PI*$f*t)+0.1*sin(10*PI*$f*t))"
        local env='(0.6+0.4*sin(2*PI*0.5*t))'
        ffmpeg -v error -y \
            -f lavfi -i "aevalsrc=0.18*$env*$note|0.18*$env*($note)*0.8+0.1*sin(2*PI*1.5*$f*t):s=44100:d=$d" \
            -f lavfi -i "anoisesrc=c=pink:a=0.03:d=$d:r=44100:seed=7" \
            -f lavfi -i "anoisesrc=c=white:a=0.25:d=$d:r=44100:seed=9" \
            -filter_complex "[2]volume='exp(-30*mod(t,0.5))':eval=frame,aformat=channel_layouts=stereo[hit];[1]aformat=channel_layouts=stereo[bed];[0][bed][hit]amix=inputs=3:normalize=0" \
            -ac 2 -ar 44100 -c:a pcm_s16le "$out"
        ;;
    tone)
        ffmpeg -v error -y -f lavfi -i "aevalsrc=0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*5000*t):s=44100:d=$d" \
            -ac 2 -c:a pcm_s16le "$out"
        ;;
    noise)
        ffmpeg -v error -y -f lavfi -i "anoisesrc=c=white:a=0.25:d=$d:r=44100:seed=3" -ac 2 -c:a pcm_s16le "$out"
        ;;
    esac
}

# Best CPU seconds (user + system) of REPEATS runs of a command.
best_cpu_time() {
    local best="" t
    for _ in $(seq "$REPEATS"); do
        t=$(/usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f", $1 + $2}')
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}

snr_of() {
    local input=$1 coded=$2
    ffmpeg -v error -y -i "$coded" -c:a pcm_s16le "$coded.wav" &&
        "$ACOMPARE" "$input" "$coded.wav" 2>/dev/null | sed -n 's/.*SNR \([-0-9.]*\) dB.*/\1/p' | head -1
}

say ""
say "| input | encoder | CPU s | x real time | SNR dB |"
say "|---|---|---|---|---|"
for name in $INPUTS; do
    make_input "$name" || exit 1
    in=$WORK/$name.wav
    ffmpeg -v error -y -i "$in" -f s16le "$WORK/$name.raw"
    run_one() {
        local label=$1 out=$2
        shift 2
        local t
        t=$(best_cpu_time "$@")
        local x
        x=$(awk "BEGIN{printf \"%.0f\", $SECONDS_OF_AUDIO / ($t > 0 ? $t : 0.001)}")
        say "| $name | $label | $t | $x | $(snr_of "$in" "$out") |"
    }
    run_one "larkeen (aenc)" "$WORK/$name-larkeen.mp2" "$AENC" -b "$BITRATE" "$in" "$WORK/$name-larkeen.mp2"
    if [ -n "${REF_AENC:-}" ]; then
        run_one "larkeen ($REF_AENC)" "$WORK/$name-reference.mp2" "$REF_AENC" -b "$BITRATE" "$in" \
            "$WORK/$name-reference.mp2"
        cmp -s "$WORK/$name-larkeen.mp2" "$WORK/$name-reference.mp2" && say "| $name | both aenc outputs | byte-identical | | |" ||
            say "| $name | both aenc outputs | DIFFER | | |"
    fi
    run_one "ffmpeg mp2" "$WORK/$name-ffmpeg.mp2" ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i "$WORK/$name.raw" \
        -c:a mp2 -b:a "${BITRATE}k" "$WORK/$name-ffmpeg.mp2"
    run_one "twolame" "$WORK/$name-twolame.mp2" twolame -r -s 44100 -N 2 -m s -b "$BITRATE" --quiet \
        "$WORK/$name.raw" "$WORK/$name-twolame.mp2"
done
say ""
say "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
say "Results in $RESULTS"
