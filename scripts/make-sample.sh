#!/usr/bin/env bash
# Makes a short sample source for a first encode: a moving test picture with a
# 440 Hz tone, as an uncompressed AVI (24-bit video, 16-bit stereo PCM).
# Usage: scripts/make-sample.sh [OUTPUT.avi] [SECONDS]
set -euo pipefail
out=${1:-sample.avi}
seconds=${2:-5}
ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=352x240:rate=30000/1001:duration=${seconds}" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=${seconds}" \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 "$out"
echo "$out"
