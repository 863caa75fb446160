#!/usr/bin/env bash
# Checks that every #include in src/ points down the module layers (or stays
# inside its own module). Prints each upward or sideways include and exits 1
# when there is one. Usage: check-layers.sh [SRC_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
cd "$src"

# Lowest first. Modules on one line are peers: neither may include the other.
layers=(
    "platform"
    "MPEGEncoder/dsp"
    "MPEGEncoder/stream"
    "MPEGEncoder"
    "MPEGEncoder/video MPEGEncoder/audio"
    "MPEGEncoder/system"
    "source"
    "filter"
    "tools output"
    "app/persist"
    "app/config"
    "app/job"
    "app/driver"
    "network"
    "app/cli"
    "ui"
)

declare -A rank
for i in "${!layers[@]}"; do
    for m in ${layers[$i]}; do rank[$m]=$i; done
done

# The module of a path below src/: the longest listed prefix.
module_of() {
    local p=$1 best="" m
    for m in "${!rank[@]}"; do
        if [[ $p == "$m"/* && ${#m} -gt ${#best} ]]; then best=$m; fi
    done
    printf '%s' "$best"
}

status=0
while IFS= read -r file; do
    from=$(module_of "$file")
    if [ -z "$from" ]; then
        echo "$file: not in any module layer"
        status=1
        continue
    fi
    while IFS= read -r inc; do
        to=$(module_of "$inc")
        [ -n "$to" ] || continue # system and library headers
        [ "$to" = "$from" ] && continue
        if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
            echo "$file: includes $inc ($from must not use $to)"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sed 's|^\./||' | sort)

[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
