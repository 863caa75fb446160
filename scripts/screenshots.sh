#!/usr/bin/env bash
# Pictures of the desktop program's windows: the main window idle and during
# an encode, the job preview window, the MPEG destination dialog and the AVI
# save dialog with its compressor chooser, as PNG files in FOLDER. Runs
# under xvfb-run when it is installed, else on Qt's offscreen platform.
# Needs the build (build/larkeen-screenshots, larkeen-cli) and ffmpeg for
# the sample source.
# Usage: scripts/screenshots.sh FOLDER [BUILD_DIR]
set -euo pipefail
folder=${1:?usage: screenshots.sh FOLDER [BUILD_DIR]}
build=${2:-"$(dirname "$0")/../build"}
mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$(dirname "$0")/make-sample.sh" "$work/sample.avi" 20 >/dev/null
"$build/larkeen-cli" project new -o "$work/sample.lkj" --video "$work/sample.avi" -t VideoCD_NTSC >/dev/null
# The program's settings and automatic projects stay in the scratch folder.
export XDG_CONFIG_HOME="$work/config"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a "$build/larkeen-screenshots" "$folder" "$work/sample.lkj"
else
    QT_QPA_PLATFORM=offscreen "$build/larkeen-screenshots" "$folder" "$work/sample.lkj"
fi
