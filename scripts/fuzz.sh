#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) on its
# kept corpus: build-fuzz/corpus/NAME, seeded from tests/fuzz/corpus/NAME and
# kept between runs, so each run goes on where the last one stopped.
# Fails on the first crash, leak, sanitizer report or timeout; the input that
# caused it is left in build-fuzz/crashes/. FUZZ_BUILD_DIR may be set.
#   scripts/fuzz.sh        one minute per target
#   scripts/fuzz.sh 600    ten minutes per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

targets=()
for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
done

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLARKEEN_FUZZ=ON -DLARKEEN_BUILD_TESTS=OFF -DLARKEEN_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build_dir/crashes"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
printf '%-14s %8s %12s %10s %8s %8s\n' target seconds runs "runs/s" cover corpus
for name in "${targets[@]}"; do
    kind=${name#fuzz_}
    corpus="$build_dir/corpus/$kind"
    mkdir -p "$corpus"
    log="$build_dir/$name.log"
    seeds=()
    [ -d "tests/fuzz/corpus/$kind" ] && seeds=("tests/fuzz/corpus/$kind")
    if ! "$build_dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build_dir/crashes/$name-" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz.sh: $name failed; the input is in $build_dir/crashes/, the log in $log" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cover=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    files=$(find "$corpus" -type f | wc -l)
    printf '%-14s %8s %12s %10s %8s %8s\n' "$name" "$seconds" "${runs:-?}" "${rate:-?}" "${cover:-?}" "$files"
done
echo "fuzz.sh: every target ran ${seconds} s clean"
