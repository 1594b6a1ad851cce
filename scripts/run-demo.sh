#!/usr/bin/env bash
# Runs the whole road on this machine: builds if needed, starts the local stand-in for the service
# with a demo account, makes a few sample scans and a photo list, and starts Corvalen with it.
# With a display you sign in yourself (user "demo", password "demo-pass") and end on the board
# page in your browser; without one, Corvalen runs offscreen, the stand-in approves the sign-in,
# and the script prints what was uploaded and the board page's address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null

bin=$PWD/build/bin
demo=${CORVALEN_DEMO_DIR:-$PWD/run}
mkdir -p "$demo/scans" "$demo/instance"
chmod 700 "$demo/instance"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=0; else headless=1; fi

# Sample scans of three kinds.
make_scan() { [ -s "$2" ] || convert -size 1600x1000 -seed "$1" "plasma:$3" -blur 0x1 "$2"; }
make_scan 11 "$demo/scans/harbour-01.jpg" "tan-sienna"
make_scan 23 "$demo/scans/glacier-02.tif" "steelblue-lightcyan"
make_scan 37 "$demo/scans/meadow-03.png" "olivedrab-khaki"
cat >"$demo/photos.ini" <<INI
[Photos]
PhotoNumber=3
PhotoFileName0=$demo/scans/harbour-01.jpg
PhotoFileName1=$demo/scans/glacier-02.tif
PhotoFileName2=$demo/scans/meadow-03.png
INI

service_args=(--port 0 --db "$demo/service.db" --data "$demo/images" --user demo:demo-pass --log "$demo/requests.log")
((headless)) && service_args+=(--auto-approve demo)
coproc SERVICE { exec "$bin/corvalen-service" "${service_args[@]}"; }
service_pid=$SERVICE_PID
trap 'kill $service_pid 2>/dev/null || true' EXIT
read -r -t 20 line <&"${SERVICE[0]}" || { echo "The stand-in service did not start." >&2; exit 1; }
url=${line##* }
echo "Stand-in service: $url (user demo, password demo-pass)"

export CORVALEN_API_URL=$url CORVALEN_WEB_URL=$url CORVALEN_REDIRECT_URI=$url/en/
export CORVALEN_RUNTIME_DIR=$demo/instance
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if ((headless)); then
    # No browser to open here: a stand-in xdg-open writes down the address it was given.
    mkdir -p "$demo/fake-bin"
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$demo/opened-urls.txt" >"$demo/fake-bin/xdg-open"
    chmod +x "$demo/fake-bin/xdg-open"
    rm -f "$demo/opened-urls.txt"
    PATH=$demo/fake-bin:$PATH QT_QPA_PLATFORM=offscreen timeout 300 "$bin/Corvalen" "$demo/photos.ini" 2>"$demo/corvalen.log" || true
    for _ in $(seq 50); do [ -s "$demo/opened-urls.txt" ] && break; sleep 0.1; done
    echo
    echo "Stored on the stand-in:"
    "$bin/corvalen-service" --list --db "$demo/service.db" --data "$demo/images"
    echo
    if [ -s "$demo/opened-urls.txt" ]; then
        echo "Board page opened: $(tail -n 1 "$demo/opened-urls.txt")"
    else
        echo "Corvalen did not open the board page; its log is in $demo/corvalen.log" >&2
        exit 1
    fi
else
    "$bin/Corvalen" "$demo/photos.ini"
    echo "Corvalen has ended. The stand-in keeps serving the board page until you press Enter."
    read -r _
fi
