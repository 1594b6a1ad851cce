#!/usr/bin/env bash
# Installs the Debian packages the project needs (skipping those already there), then configures and builds.
#
# CORVALEN_SETUP_LOG=FILE (set by run-demo.sh) makes it talk instead: one line per step and a
# progress figure for the install and the build on stdout, while apt's and the build's own output
# goes into FILE. Without it, the tools print as they always have (scripts/test.sh, CI).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format cmake-format clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-tools-dev qt6-tools-dev-tools
  libqt6opengl6-dev libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev libssl-dev openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev libvips-dev libvips-tools
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus libsecret-tools
  xvfb xauth curl sqlite3 imagemagick python3-requests-oauthlib
  qt6-l10n-tools qt6-translations-l10n at-spi2-core dbus python3-gi gir1.2-atspi-2.0
  desktop-file-utils appstream lintian dpkg-dev file man-db rofi
)
# The tests' validating proxy runs on Node.js; a machine that has it from elsewhere keeps its own.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# CORVALEN_PRESET picks the configuration of CMakePresets.json: default, or ci (warnings are errors).
preset="${CORVALEN_PRESET:-default}"

if [ -z "${CORVALEN_SETUP_LOG:-}" ]; then
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ "${1:-}" != "--no-build" ]; then
    cmake --preset "$preset"
    cmake --build --preset "$preset"
  fi
  exit 0
fi

# ---- the talking mode ----------------------------------------------------------------------------
log=$CORVALEN_SETUP_LOG
mkdir -p "$(dirname "$log")"
: >"$log"
if [ -t 1 ]; then tty=1; else tty=0; fi
shown=-1 shown_label= # the last percentage shown on a line of its own (without a terminal), and of what

# progress LABEL PERCENT [DETAIL]: on a terminal one line updated in place; elsewhere a line at
# every tenth, and whenever the label changes.
progress() {
  local percent=$2 text
  text=$(printf '%s %3d%%%s' "$1" "$percent" "${3:+ ($3)}")
  [ "$1" = "$shown_label" ] || shown=-1
  shown_label=$1
  if ((tty)); then
    printf '\r\033[K%s' "$text"
  elif ((shown < 0 || percent / 10 > shown / 10)); then
    shown=$percent
    printf '%s\n' "$text"
  fi
}
progress_end() {
  ((tty)) && printf '\n'
  shown=-1 shown_label=
}
failed() {
  echo "$1 failed. The last lines of $log:" >&2
  tail -n 30 "$log" >&2
  echo "(The whole output is in $log.)" >&2
  exit 1
}

if ((${#missing[@]})); then
  list=${missing[*]}
  echo "Installing ${#missing[@]} packages (${list// /, })"
  export DEBIAN_FRONTEND=noninteractive
  echo "  reading the package lists"
  echo "== apt-get update" >>"$log"
  apt-get update -qq >>"$log" 2>&1 || failed "Reading the package lists"
  # apt reports its progress on the status descriptor: "dlstatus:N:PERCENT:..." while it
  # downloads, "pmstatus:PACKAGE:PERCENT:..." while it unpacks and sets up.
  echo "== apt-get install ${missing[*]}" >>"$log"
  set +e
  apt-get install -y -qq --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" 3>&1 >>"$log" 2>&1 |
    while IFS=: read -r kind _ percent _; do
      case $kind in
      dlstatus) progress "  downloading" "${percent%%.*}" ;;
      pmstatus) progress "  installing " "${percent%%.*}" ;;
      esac
    done
  status=${PIPESTATUS[0]}
  set -e
  progress_end
  ((status == 0)) || failed "Installing the packages"
else
  echo "All ${#packages[@]} packages needed are installed."
fi

[ "${1:-}" = "--no-build" ] && exit 0

echo "Configuring (preset $preset)"
echo "== cmake --preset $preset" >>"$log"
cmake --preset "$preset" >>"$log" 2>&1 || failed "Configuring"

echo "== cmake --build --preset $preset" >>"$log"
set +e
# Ninja starts each step's line with "[DONE/TOTAL]" when its output is not a terminal; its own
# check whether CMake must run again counts steps of its own, which are not shown.
cmake --build --preset "$preset" 2>&1 | {
  steps=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]] || continue
    done_steps=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]} what=${BASH_REMATCH[3]}
    [[ $what =~ ^(Re-checking globbed directories|Re-running CMake) ]] && continue
    ((total == steps)) || shown_label=
    steps=$total
    progress "Building" $((done_steps * 100 / steps)) "$done_steps of $steps steps"
  done
  ((steps == 0)) || progress_end
}
status=${PIPESTATUS[0]}
set -e
((status == 0)) || failed "Building"
grep -q "^ninja: no work to do" "$log" && echo "Building: everything is up to date."
exit 0
