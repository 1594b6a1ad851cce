#!/usr/bin/env bash
# Runs the whole road on this machine: builds if needed, starts the local stand-in for the service
# with a demo account, makes a few sample scans and a photo list, and starts Corvalen with it.
# With a display you sign in yourself (user "demo", password "demo-pass") and end on the board
# page in your browser; without one, Corvalen runs offscreen, the stand-in approves the sign-in,
# and the script prints what was uploaded and the board page's address.
# Corvalen speaks the service's v5 API, as by default, with a demo app the stand-in registers
# (--client); with --v1 it takes the v1 road instead.
#
# It says what it does at each step; apt's and the build's own output goes into run/demo.log (the
# folder is CORVALEN_DEMO_DIR when set), whose last lines are shown when a step fails. The stand-in's
# data starts empty on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

api=v5
case ${1:-} in
--v1) api=v1 ;;
"") ;;
*)
  echo "usage: $0 [--v1]" >&2
  exit 2
  ;;
esac
# The demo app the stand-in registers for the v5 road.
demo_client_id=demo-app demo_client_secret=demo-app-secret

demo=${CORVALEN_DEMO_DIR:-$PWD/run}
mkdir -p "$demo/scans" "$demo/instance"
chmod 700 "$demo/instance"
log=$demo/demo.log

# Shows the end of a log after a failed step, and stops.
fail() { # $1 what failed, $2 its log
  echo "$1 The last lines of $2:" >&2
  tail -n 30 "$2" >&2
  echo "(The whole output is in $2.)" >&2
  exit 1
}

CORVALEN_SETUP_LOG=$log bash scripts/setup.sh
case ${CORVALEN_PRESET:-default} in
release) bin=$PWD/build-release/bin ;;
*) bin=$PWD/build/bin ;;
esac

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=0; else headless=1; fi

# Sample scans of three kinds.
scans=(harbour-01.jpg glacier-02.tif meadow-03.png)
echo "Making sample scans (${scans[*]}) in $demo/scans"
make_scan() { [ -s "$2" ] || convert -size 1600x1000 -seed "$1" "plasma:$3" -blur 0x1 "$2" >>"$log" 2>&1; }
{
  make_scan 11 "$demo/scans/${scans[0]}" "tan-sienna" &&
    make_scan 23 "$demo/scans/${scans[1]}" "steelblue-lightcyan" &&
    make_scan 37 "$demo/scans/${scans[2]}" "olivedrab-khaki"
} || fail "Making the sample scans failed." "$log"
cat >"$demo/photos.ini" <<INI
[Photos]
PhotoNumber=3
PhotoFileName0=$demo/scans/${scans[0]}
PhotoFileName1=$demo/scans/${scans[1]}
PhotoFileName2=$demo/scans/${scans[2]}
INI

# Each run starts the stand-in afresh, so what it lists at the end is what this run stored.
rm -rf "$demo"/service.db* "$demo/images" "$demo/requests.log"
service_args=(--port 0 --db "$demo/service.db" --data "$demo/images" --user demo:demo-pass --log "$demo/requests.log")
((headless)) && service_args+=(--auto-approve demo)
[ "$api" = v5 ] && service_args+=(--client "$demo_client_id:$demo_client_secret")
coproc SERVICE { exec "$bin/corvalen-service" "${service_args[@]}" 2>"$demo/service.log"; }
service_pid=$SERVICE_PID
trap 'kill $service_pid 2>/dev/null || true' EXIT
read -r -t 20 line <&"${SERVICE[0]}" || fail "The stand-in service did not start." "$demo/service.log"
url=${line##* }
echo "Starting the stand-in on port ${url##*:}: $url (user demo, password demo-pass)"

export CORVALEN_API_URL=$url CORVALEN_WEB_URL=$url CORVALEN_REDIRECT_URI=$url/en/
export CORVALEN_API=$api
if [ "$api" = v5 ]; then
  export CORVALEN_CLIENT_ID=$demo_client_id CORVALEN_CLIENT_SECRET=$demo_client_secret
  echo "Corvalen speaks the service's v5 API, with the demo app \"$demo_client_id\" registered with the stand-in (--v1 for the v1 API)"
else
  unset CORVALEN_CLIENT_ID CORVALEN_CLIENT_SECRET
  echo "Corvalen speaks the service's v1 API (--v1)"
fi
export CORVALEN_RUNTIME_DIR=$demo/instance
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# What the stand-in holds, one line a board or pin.
show_stored() {
  echo "Stored on the stand-in:"
  "$bin/corvalen-service" --list --db "$demo/service.db" --data "$demo/images" | sed 's/^/  /'
}

# Tells what the stand-in has seen so far (v1 or v5 API): the sign-in, and each photo pinned.
signed_in=0 pinned=0
report_requests() {
  local requests=$demo/requests.log count
  if ((!signed_in)) && grep -qE 'POST /v[0-9]+/oauth/token status=200' "$requests" 2>/dev/null; then
    signed_in=1
    echo "  signed in as demo"
  fi
  count=$(grep -cE 'POST /v[0-9]+/pins/? status=201' "$requests" 2>/dev/null) || true
  while ((pinned < ${count:-0})); do
    pinned=$((pinned + 1))
    echo "  pinned $pinned of ${#scans[@]} photos"
  done
}
# Runs Corvalen (the command given) in the background, reporting as it goes; sets status.
run_corvalen() {
  "$@" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    report_requests
    sleep 0.2
  done
  status=0
  wait "$pid" || status=$?
  report_requests
  echo "Corvalen has ended (exit status $status)."
}

if ((headless)); then
  # No browser to open here: a stand-in xdg-open writes down the address it was given.
  mkdir -p "$demo/fake-bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$demo/opened-urls.txt" >"$demo/fake-bin/xdg-open"
  chmod +x "$demo/fake-bin/xdg-open"
  rm -f "$demo/opened-urls.txt"
  echo "Running Corvalen offscreen with ${#scans[@]} photos (the stand-in approves the sign-in itself)"
  PATH=$demo/fake-bin:$PATH QT_QPA_PLATFORM=offscreen run_corvalen \
    timeout 300 "$bin/Corvalen" "$demo/photos.ini" 2>"$demo/corvalen.log"
  for _ in $(seq 50); do [ -s "$demo/opened-urls.txt" ] && break; sleep 0.1; done
  show_stored
  [ "$status" = 0 ] || fail "Corvalen ended with exit status $status." "$demo/corvalen.log"
  if [ -s "$demo/opened-urls.txt" ]; then
    echo "Board page opened: $(tail -n 1 "$demo/opened-urls.txt")"
  else
    fail "Corvalen did not open the board page." "$demo/corvalen.log"
  fi
else
  echo "Running Corvalen with ${#scans[@]} photos: sign in as demo, password demo-pass, in its window"
  run_corvalen "$bin/Corvalen" "$demo/photos.ini"
  show_stored
  echo "The stand-in keeps serving the board page at $url until you press Enter."
  read -r _
fi
