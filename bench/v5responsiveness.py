#!/usr/bin/env python3
"""Benchmark 9, responsiveness during a conversion: while Corvalen on v5 converts a 16-bit TIFF
of about 1 GiB to JPEG, a second start with "q"; the time from that start to the first
instance's exit, and what the run left in the temporary folder it was given.

The second start is made once the first has read a given share of the TIFF (its read count in
/proc/PID/io, as responsiveness.py does; the offset of its descriptor on the TIFF is shown
beside it) while no pin request has reached the stand-in (its
request log and database are looked at when q is sent and after the run). Each run gets a fresh
private TMPDIR, which must be empty afterwards."""

import argparse
import os
import shutil
import threading
import time

import benchlib as bl
from responsiveness import fnBytesRead, fnWaitForRead


def fnPosition(pid, path):
    """How far the process has read the file at path: the largest offset of its descriptors on it."""
    at = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    at = max(at, int(info.readline().split()[1]))
        except OSError:
            pass
    return at


def fnPinLines(standin):
    return sum(1 for e in standin.fnEntries() if e.m_strPath.split("?")[0].rstrip("/") == "/v5/pins")


def fnQuitDuringConversion(folder, photo, size, share):
    """One run: seconds from the start of "Corvalen q" to the first instance's exit; the share of
    the TIFF read when asked; pins seen (log lines when asked, log lines and stored pins after);
    the TMPDIR's leftovers."""
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True)
    try:
        env = bl.fnV5Env(bl.fnCorvalenEnv(standin, folder), folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        first = bl.fnStartCorvalen([photo_list], env, folder)
        exited = []
        waiter = threading.Thread(target=lambda: (first.wait(), exited.append(time.monotonic())), daemon=True)
        waiter.start()
        if not fnWaitForRead(first, share * size, 600):
            bl.fnFinish(first, 1, "Corvalen")
            raise SystemExit(f"Corvalen ended before reading {share:.0%} of the TIFF; see {folder}/corvalen.log")
        done = fnBytesRead(first.pid) / size, fnPosition(first.pid, os.path.realpath(photo)) / size
        started = time.monotonic()
        second = bl.fnStartCorvalen(["q"], env, folder)
        pins_when_asked = fnPinLines(standin)
        waiter.join(10)
        bl.fnFinish(second, 10, "The second start")
        if not exited:
            bl.fnFinish(first, 1, "Corvalen after q")
        time.sleep(0.5)  # a request cut off by the exit would be logged by now
        pins_after = f"{pins_when_asked} / {fnPinLines(standin)} / {len(standin.fnStoredPins())}"
        return exited[0] - started, done, pins_after, first.returncode, bl.fnLeftovers(env)
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    bl.fnAddTiffSide(parser)
    parser.add_argument("--shares", type=float, nargs="+", default=[0.2, 0.4, 0.6, 0.8])
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("v5responsiveness")
    photo = bl.fnMakeTiff(os.path.join(folder, "scan.tif"), options.side, folder)
    size = os.path.getsize(photo)
    rows, times = [], []
    try:
        for n, share in enumerate(options.shares):
            seconds, done, pins, code, left = fnQuitDuringConversion(os.path.join(folder, f"run{n + 1}"), photo,
                                                                    size, share)
            times.append(seconds)
            rows.append([n + 1, f"{done[0]:.0%} / {done[1]:.0%}", f"{seconds * 1000:.0f}", code, pins, ", ".join(left) or "nothing"])
    finally:
        os.remove(photo)
    worst = max(times)
    litter = sorted({item for row in rows for item in row[5].split(", ") if row[5] != "nothing"})
    rows.append(["median / worst", "", f"{bl.fnMedian(times) * 1000:.0f} / {worst * 1000:.0f}", "", "", ""])
    bl.fnPrintTable(
        f"9. Responsiveness on v5: \"Corvalen q\" while a {options.side} x {options.side} 16-bit TIFF "
        f"({size / bl.kMiB:.0f} MiB) is converted, from its start to the first instance's exit — target < 500 ms: "
        f"{'met' if worst < 0.5 else 'missed'} ({worst * 1000:.0f}); its TMPDIR empty after every run: "
        f"{'yes' if not litter else 'no (' + ', '.join(litter) + ')'}",
        ["run", "TIFF read when asked (rchar / file offset)", "ms to exit", "first's exit status",
         "pin requests (log when asked / log after / stored)", "left in its TMPDIR"], rows, [load.fnLine()])


if __name__ == "__main__":
    main()
