#!/usr/bin/env bash
# Fails when a user-visible text of the sources has no finished translation in a .ts file: runs
# lupdate, with the options the build's update_translations target uses, over a copy of the file
# and lists every text it leaves unfinished (new or changed texts, and those not translated yet).
# Usage: check-complete.sh LUPDATE TS_FILE OPTION... -- SOURCE...
set -euo pipefail
lupdate=$1 ts=$2
shift 2
options=()
while [ "$1" != "--" ]; do options+=("$1"); shift; done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
"$lupdate" "${options[@]}" "$@" -ts "$work/check.ts" >"$work/lupdate.log" 2>&1 || { cat "$work/lupdate.log"; exit 1; }
python3 - "$work/check.ts" "$(basename "$ts")" <<'PY'
import sys, xml.etree.ElementTree as ET
missing = []
for context in ET.parse(sys.argv[1]).getroot().iter("context"):
    for message in context.iter("message"):
        translation = message.find("translation")
        if translation is None or translation.get("type") == "unfinished" or not (translation.text or "").strip():
            missing.append(f'{context.findtext("name")}: {message.findtext("source")!r}')
if missing:
    print(f"{len(missing)} text(s) without a finished translation in {sys.argv[2]}:")
    print("\n".join(missing))
    print("Run `cmake --build build --target update_translations`, translate them (Qt Linguist or the .ts file), "
          "and mark them finished.")
    sys.exit(1)
print(f"{sys.argv[2]}: every text is translated.")
PY
