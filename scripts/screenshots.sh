#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the main window on the stand-in's sign-in page, the
# progress window during the upload of a large (sparse) scan, the same through a throttled link
# once its rate is steady, and during a stall of the service (the stand-in stopped mid-upload); and
# on v5 the window's own pages: the connect page of a run without an app and the page that says the
# service cannot be reached.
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

shoot() { # $1 name, $2 what to wait for in the request log, $3 extra delay, $4 the log, $5 run then
    xvfb-run -a -s "-screen 0 600x720x24" bash -c "
        '$bin/Corvalen' '$work/photos.ini' >/dev/null 2>&1 &
        for _ in \$(seq 300); do grep -q '$2' '$4' 2>/dev/null && break; sleep 0.1; done
        ${5:-true}
        sleep $3
        import -window root '$out/$1.png'
        kill %1"
}

truncate -s 3G "$work/large-scan.tif"
printf '[Photos]\nPhotoNumber=1\nPhotoFileName0=%s\n' "$work/large-scan.tif" >"$work/photos.ini"

start_service signin
shoot main-window "GET /oauth/" 2.5 "$work/requests-signin.log"
kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true

start_service upload --auto-approve demo
shoot progress-window "POST /v1/boards/" 1.5 "$work/requests-upload.log"
kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true

# 200 Mbit/s: the rate is steady and the time left shown after a few seconds.
start_service large --auto-approve demo --throttle-kbps 200000
shoot progress-large-photo "POST /v1/boards/" 6 "$work/requests-large.log"
kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true

# The stand-in stopped a second into the upload: no byte moves, and after 10 s the line says so.
start_service stall --auto-approve demo --throttle-kbps 200000
shoot progress-stall "POST /v1/boards/" 13 "$work/requests-stall.log" "sleep 1; kill -STOP $SVC_PID"
kill -CONT "$SVC_PID"; kill "$SVC_PID"; wait "$SVC_PID" 2>/dev/null || true

# The window's own pages, on v5 with an empty settings folder: no request log to wait for, so a
# fixed while for the window to come up.
shoot_page() { # $1 name, $2 client id (empty: none)
    xvfb-run -a -s "-screen 0 600x720x24" env -u CORVALEN_API -u CORVALEN_REDIRECT_URI XDG_CONFIG_HOME="$work/config-$1" \
        CORVALEN_CLIENT_ID="$2" CORVALEN_CLIENT_SECRET="${2:+secret}" CORVALEN_WEB_URL=http://127.0.0.1:8799 \
        CORVALEN_API_URL=http://127.0.0.1:8799 bash -c "
        '$bin/Corvalen' '$work/photos.ini' >/dev/null 2>&1 &
        sleep 4
        import -window root '$out/$1.png'
        kill %1"
}
shoot_page connect-page ""
shoot_page cannot-reach 1234
echo "Screenshots written to $out"
