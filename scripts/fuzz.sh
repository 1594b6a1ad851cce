#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Findings are written to build-fuzz/findings/<target>/; a crasher worth keeping goes to
# tests/corpus/data/fuzz/<target>/, where the corpus tests feed it to the normal build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini field redirect multipart json base64)

cmake -S "$root/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build-fuzz" -j2 --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
    work="$root/build-fuzz/corpus/$target"
    findings="$root/build-fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    seeds=("$root/fuzz/corpus/$target")
    [ -d "$root/tests/corpus/data/fuzz/$target" ] && seeds+=("$root/tests/corpus/data/fuzz/$target")
    echo "== fuzz_$target for ${seconds}s"
    if ! "$root/build-fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 "$work" "${seeds[@]}" \
        >"$findings/log.txt" 2>&1; then
        echo "   fuzz_$target FOUND A PROBLEM: see $findings/"
        status=1
    fi
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$findings/log.txt" | tail -2 || true
done
exit $status
