#!/usr/bin/env bash
# Takes docs/screenshots/launcher.png under Xvfb: a real application launcher (rofi, in its
# desktop-entry mode) showing Corvalen's installed desktop entry and icon among the programs of
# this machine, the search narrowed to the photo programs. Needs a build (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/docs/screenshots/launcher.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install build --prefix /usr >/dev/null
mkdir -p "$work/home"

# The launcher finds entries and icons through XDG_DATA_DIRS and runs TryExec= against PATH.
HOME=$work/home XDG_DATA_DIRS=$work/root/usr/share:/usr/share PATH=$work/root/usr/bin:$PATH \
    xvfb-run -a -s "-screen 0 600x220x24" bash -c '
        look="window { width: 520px; } listview { lines: 2; } element-icon { size: 2em; }"
        look+=" element-text { vertical-align: 0.5; }"
        rofi -no-config -theme Arc -theme-str "$look" -show drun -show-icons -drun-show-actions -filter pho &
        for _ in $(seq 100); do xwininfo -root -children | grep -q "\"rofi\"" && break; sleep 0.1; done
        sleep 1
        import -window root "$1"
        kill %1' _ "$out"
echo "Screenshot written to $out"
