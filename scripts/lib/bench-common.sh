# Helpers shared by the video benchmark scripts (bench-video.sh,
# bench-quality.sh): test clips made from Debian packages' media, timing,
# quality and rate measures, decode checks. Sourced, not run; the caller sets
# WORK (scratch folder) and RESULTS (the markdown file that say() appends to).

say() { echo "$*" | tee -a "$RESULTS"; }

# need_tools SCRIPT TOOL...: stops with the Debian package to install when a
# tool is missing.
need_tools() {
    local script=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        local package=$tool
        case $tool in mpeg2enc) package=mjpegtools ;; esac
        echo "$script: $tool is missing (Debian package $package)" >&2
        exit 1
    done
}

# ---- Clips ------------------------------------------------------------------
# clip_source NAME: "file package kind start loops" of a clip of the test set.
#   kind video: the file played from START seconds, LOOPS more times over;
#   kind bounce: a very short video played forth and back, again and again;
#   kind pan / zoom: a still photo, panned over slowly or zoomed into.
clip_source() {
    local forensics=/usr/share/forensics-samples/original-files
    local mecavideo=/usr/share/pymecavideo/data/video
    case $1 in
    # near-static classroom shot, 720x576 25 fps, 10 s
    balle) echo "$mecavideo/balle-jbart.mp4 python3-mecavideo video 0 0" ;;
    # hand-held phone video, 1920x1080, 1.5 s: played four times
    dog) echo "$forensics/movie1/VID_20191220_170832.mp4 forensics-samples-files video 0 3" ;;
    # screen recording (terminal being typed into, webcam inset), 1280x720 30 fps
    hello) echo "$forensics/movie2/movie-hello.mp4 forensics-samples-files video 2 0" ;;
    # cyclist in front of bare trees, 400x300 25 fps interlaced camcorder, 16 frames
    bike) echo "$mecavideo/g1.avi python3-mecavideo bounce 0 0" ;;
    # grass, dead leaves and trees, 4000x3000 photo
    pan) echo "$forensics/pic2/IMG_20200608_111614.jpg forensics-samples-files pan 0 0" ;;
    # circuit board with printed labels, 4000x3000 photo
    zoom) echo "$forensics/pic1/IMG_20200827_231612.jpg forensics-samples-files zoom 0 0" ;;
    *) return 1 ;;
    esac
}

# make_clip NAME W:H FRAMES OUT: the clip scaled to W:H at 29.97 fps, 4:2:0
# Y4M. FRAMES empty: all the frames a video gives; 90 of the endless ones.
make_clip() {
    local name=$1 size=$2 frames=$3 out=$4 src package kind start loops
    read -r src package kind start loops <<<"$(clip_source "$name")" || return 1
    local w=${size%:*} h=${size#*:} limit=()
    [ -n "$frames" ] && limit=(-frames:v "$frames")
    case $kind in
    video)
        local seek=()
        [ "$start" != 0 ] && seek=(-ss "$start")
        ffmpeg -nostdin -v error -stream_loop "$loops" "${seek[@]}" -i "$src" \
            -vf "scale=$size,fps=30000/1001" -pix_fmt yuv420p "${limit[@]}" -y "$out"
        ;;
    bounce)
        # forth (0..15) and back (14..1) without a cut, at the source's 25 fps
        ffmpeg -nostdin -v error -i "$src" -filter_complex \
            "[0:v]split[f][b];[b]reverse,trim=start_frame=1,setpts=PTS-STARTPTS[r];[r]trim=end_frame=14[rb];\
[f][rb]concat=n=2:v=1:a=0,setpts=N/(25*TB),loop=loop=-1:size=30,scale=$size,fps=30000/1001" \
            -pix_fmt yuv420p -frames:v "${frames:-90}" -y "$out"
        ;;
    pan)
        # a 1800x1200 window over the lower left (grass and leaves) moving right
        # 3 and down 1 photo pixels a frame: 1.2 pixels a frame at 720 wide
        ffmpeg -nostdin -v error -i "$src" -vf "loop=loop=-1:size=1,setpts=N/(30000/1001)/TB,\
crop=1800:1200:'min(3*n,2200)':'min(1700+n,1800)',scale=$size" \
            -r 30000/1001 -pix_fmt yuv420p -frames:v "${frames:-90}" -y "$out"
        ;;
    zoom)
        # from the whole photo into its centre, 0.4 % closer a frame
        ffmpeg -nostdin -v error -i "$src" \
            -vf "zoompan=z='min(1+0.004*on,3)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=${frames:-90}:s=${w}x${h}:fps=30000/1001" \
            -pix_fmt yuv420p -frames:v "${frames:-90}" -y "$out"
        ;;
    esac
}

frame_count() {
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

# ---- Timing -----------------------------------------------------------------
now() { date +%s.%N; }
# Runs "$@" and prints the wall-clock seconds (or "fail").
timed() {
    local t0 t1
    t0=$(now)
    if "$@" >/dev/null 2>"$WORK/last.err"; then
        t1=$(now)
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
    else
        echo fail
    fi
}
# Runs "$@" and prints "wall cpu" seconds (cpu: user + system of the process
# and its children), or "fail fail".
timed_cpu() {
    local TIMEFORMAT='%R %U %S' times
    if times=$({ time "$@" >/dev/null 2>"$WORK/last.err"; } 2>&1); then
        awk '{ printf "%.4f %.4f", $1, $2 + $3 }' <<<"$times"
    else
        echo "fail fail"
    fi
}

# ---- Measures ---------------------------------------------------------------
# Quality of OUT against SRC, frames matched by index: "psnr_y ssim_y frames".
quality() {
    ffmpeg -nostdin -i "$1" -i "$2" -lavfi \
        "[0:v]setpts=N/TB/30[a];[1:v]setpts=N/TB/30[b];[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim" \
        -f null - 2>&1 | awk '
        /PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^y:/) { sub("y:", "", $i); p = $i } }
        /SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^Y:/) { sub("Y:", "", $i); s = $i } }
        /frame=/ { n = $0; sub(/.*frame= */, "", n); sub(/ .*/, "", n) }
        END { printf "%s %s %s", p, s, n }'
}

# Decode checks: "ffmpeg-frames/mpeg2dec" with ok or the failure.
decode_check() {
    local f=$1 n m
    if n=$(ffmpeg -nostdin -v error -xerror -err_detect explode -i "$f" -f framecrc - 2>"$WORK/dec.err" | grep -vc '^#') &&
        [ ! -s "$WORK/dec.err" ]; then :; else n="ERROR"; fi
    if mpeg2dec -o null "$f" >/dev/null 2>"$WORK/m2d.err" && ! grep -qi "error\|warning" "$WORK/m2d.err"; then
        m=ok
    else m=ERROR; fi
    echo "$n/$m"
}

rate_of() { # file frames -> kbit/s at 29.97 fps
    awk -v b="$(stat -c %s "$1")" -v n="$2" 'BEGIN { printf "%.1f", b * 8 / n * 30000 / 1001 / 1000 }'
}

# VBV underflow/overflow lines in an encoder log
vbv_messages() { grep -c "^VBV buffer \(under\|over\)flow" "$1"; }
