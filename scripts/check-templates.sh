#!/usr/bin/env bash
# Encodes source files through every shipped template and checks each output
# with independent tools: ffmpeg decodes it with -err_detect explode, mpeg2dec
# decodes its video, vcdimager builds a disc image from Video-CD and Super
# Video CD files, the audio and video durations agree within one frame, and
# the encode log reports no buffer underflow.
# Usage: scripts/check-templates.sh LARKEEN_CLI WORKDIR SOURCE [SOURCE...]
# (env TEMPLATES: the templates to try, blank-separated; all by default)
# A SOURCE may be "VIDEO+AUDIO" to take the sound from a second file.
set -uo pipefail
cli=$1
work=$2
shift 2
mkdir -p "$work"
templates=(${TEMPLATES:-VideoCD_NTSC VideoCD_PAL SuperVideoCD_NTSC SuperVideoCD_PAL DVD_NTSC DVD_PAL MPEG1 MPEG2 MPEG2_HD720 MPEG2_HD1080})
failures=0

fail() {
    echo "  FAIL: $*"
    failures=$((failures + 1))
}

# Seconds of the first stream of a kind, from its decoded frames.
stream_seconds() { # file v|a
    ffprobe -v error -select_streams "$2:0" -count_packets -show_entries stream=nb_read_packets,r_frame_rate,sample_rate \
        -of default=nw=1 "$1" | awk -v kind="$2" -F= '
        /nb_read_packets/ { n = $2 } /r_frame_rate/ { split($2, r, "/"); if (r[2] > 0) fps = r[1] / r[2] }
        /sample_rate/ { sr = $2 }
        END { if (kind == "v") printf "%.4f %.4f\n", n / fps, 1 / fps; else printf "%.4f\n", n * 1152 / sr }'
}

for source in "$@"; do
    video=${source%%+*}
    audio=
    [[ $source == *+* ]] && audio=${source#*+}
    name=$(basename "$video")
    name=${name//./_}
    for t in "${templates[@]}"; do
        out="$work/${name}_$t.mpg"
        echo "== $name -> $t"
        args=(encode --video "$video" --template "$t" -o "$out" -q --save-log)
        [[ -n $audio ]] && args+=(--audio "$audio")
        start=$(date +%s.%N)
        if ! "$cli" "${args[@]}"; then
            fail "encode"
            continue
        fi
        end=$(date +%s.%N)
        frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$out")
        awk -v s="$start" -v e="$end" -v f="$frames" 'BEGIN { printf "  %d frames in %.2f s (%.0f fps)\n", f, e - s, f / (e - s) }'
        ffmpeg -v error -err_detect explode -i "$out" -f null - 2>"$out.ffmpeg.txt" && [[ ! -s $out.ffmpeg.txt ]] ||
            fail "ffmpeg: $(head -3 "$out.ffmpeg.txt")"
        ffmpeg -v error -i "$out" -map 0:v:0 -c copy -f mpeg2video "$out.m2v" 2>/dev/null
        mpeg2dec -o null "$out.m2v" >/dev/null 2>"$out.mpeg2dec.txt" || fail "mpeg2dec: $(head -3 "$out.mpeg2dec.txt")"
        grep -i -E "error|invalid" "$out.mpeg2dec.txt" >/dev/null && fail "mpeg2dec: $(head -3 "$out.mpeg2dec.txt")"
        read -r vsec frame < <(stream_seconds "$out" v)
        asec=$(stream_seconds "$out" a)
        awk -v v="$vsec" -v a="$asec" -v f="$frame" 'BEGIN { d = v - a; if (d < 0) d = -d; printf "  video %.3f s, audio %.3f s\n", v, a; exit !(d <= f) }' ||
            fail "durations differ by more than a frame"
        grep -i "underflow" "${out%.mpg}.log" && fail "underflow in the log"
        case $t in
        VideoCD_*) disc=vcd2 ;;
        SuperVideoCD_*) disc=svcd ;;
        *) disc= ;;
        esac
        if [[ -n $disc ]]; then
            (cd "$work" && vcdimager -t "$disc" -c "${name}_$t.cue" -b "${name}_$t.bin" "$out" >"$out.vcdimager.txt" 2>&1) ||
                fail "vcdimager: $(tail -3 "$out.vcdimager.txt")"
            grep -v "unknown user data tag id 0x65" "$out.vcdimager.txt" | grep -i -E "warn|error" &&
                fail "vcdimager complained"
            rm -f "$work/${name}_$t.bin"
        fi
    done
done
echo "$failures failure(s)"
exit $((failures > 0))
