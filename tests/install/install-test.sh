#!/usr/bin/env bash
# Corvalen as installed. Usage: install-test.sh CASE BUILD_DIR DESTDIR VERSION APP_ID LIBDIR
#   destdir       installs the build tree into DESTDIR (prefix /usr), afresh
#   files         the installed layout; desktop-file-validate, appstreamcli and man find no fault
#   command_line  the installed program's --help and --version, through its links in bin/
#   end_to_end    the installed program pins two photos on the installed stand-in, from a photo
#                 list and given directly
#   bundle_and_quit  the program, started through a link, maps its bundle; "corvalen q" ends it
#   package       cpack makes both Debian packages from the build tree; their contents; lintian
set -euo pipefail
case_name=$1 build=$2 destdir=$3 version=$4 app_id=$5 libdir=$6
usr=$destdir/usr
private=$usr/$libdir/corvalen
work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-install-XXXXXX")
service_pid=
# The processes of this run's program: those with its instance folder in their environment.
our_pids() { grep -lzxF "CORVALEN_RUNTIME_DIR=$work/instance" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }
cleanup() {
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    for pid in $(our_pids); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Everything here talks to loopback or to nothing, never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# $1 what, $2 expected, $3 actual
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }
# $1 text, $2 what it must contain
expect_in() { grep -qF -- "$2" <<<"$1" || fail "[$2] missing from: $1"; }

# The files the corvalen package holds (below /usr) and those of corvalen-service.
program_files=(
    "bin/Corvalen" "bin/corvalen"
    "$libdir/corvalen/Corvalen" "$libdir/corvalen/ZudadAV.rcc" "$libdir/corvalen/Cindral.ini"
    "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
    "share/man/man1/corvalen.1.gz" "share/man/man1/Corvalen.1.gz"
    "share/doc/corvalen/copyright" "share/doc/corvalen/changelog.gz"
)
for size in 16 32 48 64 128 256; do
    program_files+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
service_files=(
    "bin/corvalen-service" "share/man/man1/corvalen-service.1.gz"
    "share/doc/corvalen-service/copyright" "share/doc/corvalen-service/changelog.gz"
)

case_destdir() {
    rm -rf "$destdir"
    DESTDIR=$destdir cmake --install "$build" --prefix /usr
}

case_files() {
    for file in "${program_files[@]}" "${service_files[@]}"; do
        [ -e "$usr/$file" ] || fail "not installed: /usr/$file"
    done
    # The commands are relative links to the program, so the tree works wherever it is unpacked.
    for name in Corvalen corvalen; do
        [ -L "$usr/bin/$name" ] || fail "bin/$name is not a link"
        target=$(readlink "$usr/bin/$name")
        [[ $target != /* ]] || fail "bin/$name points at an absolute path: $target"
        expect_eq "bin/$name leads to" "$(realpath "$private/Corvalen")" "$(realpath "$usr/bin/$name")"
    done
    [ -x "$private/Corvalen" ] && [ ! -L "$private/Corvalen" ] || fail "the program is not a plain executable"
    for size in 16 32 48 64 128 256; do
        icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
        expect_in "$(file -b "$icon")" "PNG image data, $size x $size"
    done
    expect_in "$(file -b "$usr/share/icons/hicolor/scalable/apps/$app_id.svg")" "SVG"

    desktop=$usr/share/applications/$app_id.desktop
    report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate has remarks: $report"
    expect_in "$(cat "$desktop")" "Exec=Corvalen %F"
    expect_in "$(cat "$desktop")" "Icon=$app_id"
    expect_in "$(cat "$desktop")" "MimeType=image/jpeg;image/png;image/tiff;"

    metainfo=$usr/share/metainfo/$app_id.metainfo.xml
    report=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $report"
    echo "$report"
    expect_in "$(cat "$metainfo")" "<id>$app_id</id>"
    expect_in "$(cat "$metainfo")" "<launchable type=\"desktop-id\">$app_id.desktop</launchable>"
    expect_in "$(cat "$metainfo")" "<release version=\"$version\""

    # man reports what groff finds wrong in a page on stderr.
    for page in corvalen Corvalen corvalen-service; do
        report=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$report" ] || fail "man $page: $report"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/corvalen.1.gz" 2>/dev/null)
    for word in SYNOPSIS PhotoNumber CORVALEN_API_URL CORVALEN_WEB_URL CORVALEN_REDIRECT_URI \
        CORVALEN_CA_FILE CORVALEN_STALL_SECONDS CORVALEN_RUNTIME_DIR Cindral.ini "EXIT STATUS" --version \
        CORVALEN_API CORVALEN_CLIENT_ID CORVALEN_CLIENT_SECRET corvalen.conf; do
        expect_in "$text" "$word"
    done
    expect_in "$(zcat "$usr/share/doc/corvalen/changelog.gz" | head -n 1)" "corvalen ($version)"
}

case_command_line() {
    # No screen, no platform: a window system started by mistake would end the program at once.
    # The instance folder is one the program refuses (mode 0755): touched, it would exit with 3.
    mkdir -m 0755 "$work/open-instance"
    run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM CORVALEN_RUNTIME_DIR="$work/open-instance" "$@"; }
    for name in Corvalen corvalen; do
        out=$(run "$usr/bin/$name" --version) || fail "$name --version exited with $?"
        expect_eq "$name --version" "Corvalen $version" "$(head -n 1 <<<"$out")"
        expect_in "$(tail -n +2 <<<"$out")" "Built with"
    done
    out=$(run "$usr/bin/corvalen" --help) || fail "--help exited with $?"
    for word in Usage: PHOTO_LIST "q, Q, /q, /Q" --version CORVALEN_API_URL CORVALEN_WEB_URL \
        CORVALEN_REDIRECT_URI CORVALEN_CA_FILE CORVALEN_STALL_SECONDS CORVALEN_RUNTIME_DIR "Exit status" \
        CORVALEN_API CORVALEN_CLIENT_ID CORVALEN_CLIENT_SECRET corvalen.conf "v5 (the default)" "  5  "; do
        expect_in "$out" "$word"
    done
    [ -z "$(ls -A "$work/open-instance")" ] || fail "--help or --version left files in the instance folder"
    # Not alone, or not exactly, they are an ordinary start: that one reaches the refused folder.
    for args in "--help extra" "./--help" "--version=1" "-platform offscreen --version"; do
        # shellcheck disable=SC2086 # the words are the arguments
        status=0 && run "$usr/bin/corvalen" $args >"$work/out" 2>"$work/err" || status=$?
        expect_eq "exit status of corvalen $args" 3 "$status"
        expect_in "$(cat "$work/err")" "cannot use its instance folder"
        [ ! -s "$work/out" ] || fail "corvalen $args printed: $(cat "$work/out")"
    done
}

# A scratch run: recording xdg-open, private home and instance folder, two photos and their list.
prepare_run() {
    mkdir -p "$work/fake-bin" "$work/home" "$work/scans"
    mkdir -m 0700 "$work/instance"
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$work/opened-urls.txt" >"$work/fake-bin/xdg-open"
    chmod +x "$work/fake-bin/xdg-open"
    # Photos by their first bytes (JPEG, TIFF), noise after that.
    { printf '\xff\xd8\xff\xe0' && head -c 300000 /dev/urandom; } >"$work/scans/harbour-01.jpg"
    { printf 'II*\0' && head -c 500001 /dev/urandom; } >"$work/scans/glacier-02.tif"
    printf '[Photos]\r\nPhotoNumber=2\r\nPhotoFileName0=%s\r\nPhotoFileName1=%s\r\n' \
        "$work/scans/harbour-01.jpg" "$work/scans/glacier-02.tif" >"$work/photos.ini"
    service=("$usr/bin/corvalen-service" --db "$work/service.db" --data "$work/images")
}

# Starts the installed stand-in with a demo account ($@: more options); sets url.
start_service() {
    coproc SERVICE { exec "${service[@]}" --port 0 --user demo:demo-pass --log "$work/requests.log" "$@"; }
    service_pid=$SERVICE_PID
    read -r -t 30 line <&"${SERVICE[0]}" || fail "the installed stand-in did not start"
    url=${line##* }
    expect_in "$line" "Listening on http://127.0.0.1:"
}

# Runs the installed program, offscreen, against the stand-in on its v1 road ($@: command and
# arguments).
run_installed() {
    env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" PATH="$work/fake-bin:$PATH" \
        QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 CORVALEN_API=v1 \
        CORVALEN_API_URL="$url" CORVALEN_WEB_URL="$url" CORVALEN_REDIRECT_URI="$url/en/" \
        CORVALEN_RUNTIME_DIR="$work/instance" timeout 240 "$@"
}

case_end_to_end() {
    prepare_run
    start_service --auto-approve demo
    photos=("$work/scans/harbour-01.jpg" "$work/scans/glacier-02.tif")
    # The photo list, then the photos themselves, as the desktop entry hands them over (Exec=... %F).
    for round in list direct; do
        if [ $round = list ]; then args=("$work/photos.ini"); else args=("${photos[@]}"); fi
        rm -f "$work/opened-urls.txt"
        status=0
        run_installed "$usr/bin/corvalen" "${args[@]}" 2>"$work/corvalen.log" || status=$?
        [ "$status" = 0 ] || fail "corvalen ($round) exited with $status: $(cat "$work/corvalen.log")"
        # The board page is opened by a process the program starts and leaves: it may come a moment later.
        for _ in $(seq 100); do [ -s "$work/opened-urls.txt" ] && break; sleep 0.1; done
        expect_eq "board page opened" "$url/demo/brevan-quillo/" "$(cat "$work/opened-urls.txt" 2>/dev/null)"

        listing=$("${service[@]}" --list)
        echo "$listing"
        pins=$(grep '^pin ' <<<"$listing" | tail -n 2)
        expect_eq "pins stored" "$([ $round = list ] && echo 2 || echo 4)" "$(grep -c '^pin ' <<<"$listing")"
        for photo in "${photos[@]}"; do
            pin=$(grep -F "file=\"$photo\"" <<<"$pins") || fail "no pin of $photo ($round)"
            expect_in "$pin" "board=demo/brevan-quillo"
            expect_in "$pin" "sha256=$(sha256sum "$photo" | cut -d' ' -f1)"
            # The note comes from the Cindral.ini beside the real program, found through the link.
            expect_in "$pin" 'note="created by Halvard Optics FS-9600"'
        done
    done
}

# Started through its link, the program maps the bundle from its real folder (it waits on the
# sign-in page meanwhile: nobody approves); "corvalen q" through the other link then ends it.
case_bundle_and_quit() {
    prepare_run
    start_service
    run_installed "$usr/bin/Corvalen" "$work/photos.ini" 2>"$work/corvalen.log" &
    corvalen_pid=$!
    bundle=$(realpath "$private/ZudadAV.rcc")
    mapped() { for pid in $(our_pids); do cat "/proc/$pid/maps" 2>/dev/null || true; done; }
    for _ in $(seq 600); do grep -qF " $bundle" <<<"$(mapped)" && break; sleep 0.1; done
    grep -qF " $bundle" <<<"$(mapped)" || fail "the program did not map $bundle: $(cat "$work/corvalen.log")"
    # The quit switch reaches the first instance once its window listens; until then it does nothing.
    for _ in $(seq 600); do
        run_installed "$usr/bin/corvalen" q || fail "corvalen q exited with $?"
        kill -0 "$corvalen_pid" 2>/dev/null || break
        sleep 0.1
    done
    status=0 && wait "$corvalen_pid" || status=$?
    expect_eq "exit status of the quit instance" 0 "$status"
    expect_eq "board pages opened" "" "$(cat "$work/opened-urls.txt" 2>/dev/null)"
}

case_package() {
    out=$(dirname "$destdir")/package
    rm -rf "$out"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 ||
        fail "cpack: $(cat "$work/cpack.log")"
    arch=$(dpkg --print-architecture)
    program_deb=$out/corvalen_${version}_$arch.deb
    service_deb=$out/corvalen-service_${version}_$arch.deb
    [ -f "$program_deb" ] && [ -f "$service_deb" ] || fail "packages missing: $(ls "$out")"

    for deb in "$program_deb" "$service_deb"; do
        listing=$(dpkg-deb -c "$deb")
        if [ "$deb" = "$program_deb" ]; then files=("${program_files[@]}"); else files=("${service_files[@]}"); fi
        for file in "${files[@]}"; do
            grep -qE " \./usr/$file( -> |\$)" <<<"$listing" || fail "$(basename "$deb") lacks /usr/$file"
        done
        expect_eq "files in $(basename "$deb")" "${#files[@]}" "$(grep -vc '/$' <<<"$listing")"
    done
    expect_in "$(dpkg-deb -c "$program_deb")" "./usr/bin/Corvalen -> ../$libdir/corvalen/Corvalen"
    expect_eq "section" graphics "$(dpkg-deb -f "$program_deb" Section)"
    depends=$(dpkg-deb -f "$program_deb" Depends)
    for dep in libc6 libqt6webenginewidgets6 libqt6webenginecore6 libqt6webenginecore6-bin libcurl4; do
        grep -qE "(^|, )$dep( |,|\$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
    done
    grep -qE "(^|, )libsqlite3-0( |,|\$)" <<<"$(dpkg-deb -f "$service_deb" Depends)" ||
        fail "corvalen-service does not depend on libsqlite3-0"
    # What apt-get install ./corvalen_….deb would do: every dependency can be had.
    apt-get install -s -q "$program_deb" "$service_deb" >"$work/apt.log" 2>&1 || fail "apt-get: $(cat "$work/apt.log")"
    # Errors fail; warnings and lesser remarks are printed.
    for deb in "$program_deb" "$service_deb"; do
        status=0
        lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
        cat "$work/lintian.log"
        [ "$status" = 0 ] || fail "lintian finds errors in $(basename "$deb")"
    done
}

"case_$case_name"
echo "install.$case_name: passed"
