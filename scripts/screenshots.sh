#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the main window on the stand-in's sign-in page, and
# the progress window during the upload of a large (sparse) scan; and each window again at scale 2
# (QT_SCALE_FACTOR=2, "@2x" files), with a message box (a photo that is missing) besides.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
out=$PWD/docs/screenshots
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/instance" "$work/bin"
chmod 700 "$work/instance"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open" && chmod +x "$work/bin/xdg-open"
# The v1 road: its sign-in page and its upload, as the screenshots have always shown.
export CORVALEN_API=v1 CORVALEN_RUNTIME_DIR=$work/instance QTWEBENGINE_DISABLE_SANDBOX=1 PATH=$work/bin:$PATH

start_service() { # $@: extra options; sets url
    coproc SVC { exec "$bin/corvalen-service" --port 0 --db "$work/db-$1.sqlite" --data "$work/images" \
        --user demo:demo-pass --log "$work/requests-$1.log" "${@:2}"; }
    read -r line <&"${SVC[0]}"
    url=${line##* }
    export CORVALEN_API_URL=$url CORVALEN_WEB_URL=$url CORVALEN_REDIRECT_URI=$url/en/
}

wait_for() { for _ in $(seq 300); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

scale=1 screen=600x720 suffix=
shoot() { # $1 name, $2 what to wait for in the request log, $3 extra delay, $4 the log, $5 the argument
    xvfb-run -a -s "-screen 0 ${screen}x24" env QT_SCALE_FACTOR=$scale bash -c "
        '$bin/Corvalen' '${5:-$work/photos.ini}' >/dev/null 2>&1 &
        [ -z '$2' ] || for _ in \$(seq 300); do grep -q '$2' '$4' 2>/dev/null && break; sleep 0.1; done
        sleep $3
        import -window root '$out/$1$suffix.png'
        kill %1"
}

truncate -s 3G "$work/large-scan.tif"
printf '[Photos]\nPhotoNumber=1\nPhotoFileName0=%s\n' "$work/large-scan.tif" >"$work/photos.ini"

for scale in 1 2; do
    screen=$((600 * scale))x$((720 * scale)) suffix=$([ "$scale" = 2 ] && echo @2x || true)
    start_service signin-$scale
    shoot main-window "GET /oauth/" 2.5 "$work/requests-signin-$scale.log"
    kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true

    start_service upload-$scale --auto-approve demo
    shoot progress-window "POST /v1/boards/" 1.5 "$work/requests-upload-$scale.log"
    kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true
done
# A message box at scale 2: a photo given that is not there (the window never comes up).
screen=1200x600 scale=2 suffix=@2x
shoot message-box "" 2 /dev/null "$work/missing-scan.jpg"
echo "Screenshots written to $out"
