#!/usr/bin/env bash
# Runs the benchmarks one after the other against fresh local stand-ins and prints their tables
# as Markdown, ready to paste into bench/README.md; the same text goes to
# $CORVALEN_BENCH_DIR/figures.md. Needs Corvalen, corvalen-service and corvalen-bench-minimal-view
# built in $CORVALEN_BUILD (default: the repository's build/). Scratch files go to
# $CORVALEN_BENCH_DIR (default /tmp/corvalen-bench); the photos are deleted after each benchmark.
# The v5 rows (v5tiff, v5responsiveness, v5photos, v5batch) make their photos with the vips command (libvips-tools).
#
#   bench/run-all.sh                      all eleven rows at full size (the figures)
#   bench/run-all.sh --quick              the same scripts with small photos and few rounds, to
#                                         see that they work; its figures mean nothing
#   bench/run-all.sh --only cpu,startup   some of them (names of the scripts, without .py)
#
# A benchmark that fails is named at the end and the others still run; the exit status is then 1.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${CORVALEN_BUILD:-$here/../build}
all="throughput cpu treememory startup memory connections responsiveness v5tiff v5responsiveness v5photos keptsignin v5batch"
only=$all
quick=0
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --only) only=${2//,/ }; shift ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done
for script in $only; do
    case " $all " in *" $script "*) ;; *) echo "no benchmark named $script; there are: $all" >&2; exit 2 ;; esac
done
for program in Corvalen corvalen-service corvalen-bench-minimal-view; do
    if [ ! -x "$build/bin/$program" ]; then
        echo "$build/bin/$program is missing; build it first:" >&2
        echo "  cmake --build $build --target Corvalen corvalen-service corvalen-bench-minimal-view" >&2
        exit 1
    fi
done
export CORVALEN_BUILD=$build
scratch=${CORVALEN_BENCH_DIR:-${TMPDIR:-/tmp}/corvalen-bench}
mkdir -p "$scratch"

declare -A small=(
    [throughput]="--photos 4 --size-mib 4 --rounds 2"
    [cpu]="--photos 4 --size-mib 4 --rounds 2"
    [treememory]="--size-mib 128 --rounds 1 --settle 0.5 --span 1"
    [startup]="--runs 2"
    [memory]="--large-mib 128 --small-mib 4 --runs 1"
    [connections]="--photos 4 --size-mib 2"
    [responsiveness]="--size-mib 256 --shares 0.5"
    [v5tiff]="--side 1500 --rounds 1"
    [v5responsiveness]="--side 3000 --shares 0.5"
    [v5photos]="--side 8000 --sigma 80 --pages 1000 --runs 1"
    [keptsignin]="--rounds 1 --upload-mib 4"
    [v5batch]="--side 1500 --photos 3"
)

fnVersion() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

fnRun() {
    if [ $quick = 1 ]; then
        echo "**Quick try with small photos and few rounds (\`--quick\`): these figures mean nothing.**"
        echo
    fi
    local type
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
    local flag=""
    [ $quick = 1 ] && flag=" --quick"
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bench/run-all.sh$flag\`," \
        "${type:-unknown} build, on $(nproc) cores," \
        "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
        "Linux $(uname -r), Debian $(cat /etc/debian_version 2>/dev/null) (Qt $(fnVersion libqt6core6)," \
        "Qt WebEngine $(fnVersion libqt6webenginecore6), libcurl $(fnVersion libcurl4)," \
        "libvips $(fnVersion libvips42))." \
        "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
    local engines
    engines=$(pgrep -c -x QtWebEngineProc || true)
    if [ "${engines:-0}" != 0 ]; then
        echo
        echo "**Warning: $engines Qt WebEngine processes of other programs were running at the start;" \
            "the whole-tree memory (3) is disturbed by them, and the timings by their CPU.**"
    fi
    local failed="" script args
    for script in $only; do
        args=""
        [ $quick = 1 ] && args=${small[$script]}
        # shellcheck disable=SC2086
        if ! python3 "$here/$script.py" $args; then
            failed="$failed $script"
            echo
            echo "**$script.py failed; see its message above.**"
        fi
    done
    echo
    echo "All done $(date -u '+%Y-%m-%d %H:%M UTC'); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    if [ -n "$failed" ]; then
        echo "Failed:$failed" >&2
        return 1
    fi
}

fnRun 2>&1 | tee "$scratch/figures.md"
status=${PIPESTATUS[0]}
echo "(This text is also in $scratch/figures.md.)" >&2
exit "$status"
