#!/usr/bin/env bash
# Runs the five benchmarks one after the other against fresh local stand-ins and prints their
# tables. Needs Corvalen, corvalen-service and corvalen-bench-minimal-view built in
# $CORVALEN_BUILD (default: the repository's build/). Scratch files go to $CORVALEN_BENCH_DIR
# (default /tmp/corvalen-bench); the photos (about 1 GiB of random data, a 2 GiB sparse file)
# are deleted after each benchmark. Extra arguments are passed to every benchmark's script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${CORVALEN_BUILD:-$here/../build}
for program in Corvalen corvalen-service corvalen-bench-minimal-view; do
    if [ ! -x "$build/bin/$program" ]; then
        echo "$build/bin/$program is missing; build it first:" >&2
        echo "  cmake --build $build --target Corvalen corvalen-service corvalen-bench-minimal-view" >&2
        exit 1
    fi
done
export CORVALEN_BUILD=$build
echo "Corvalen benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)"
for script in throughput memory connections responsiveness startup; do
    python3 "$here/$script.py"
done
