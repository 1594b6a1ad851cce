#!/usr/bin/env python3
"""Benchmark 7, responsiveness: while Corvalen uploads a 2 GiB photo, a second start with "q";
the time from that start to the first instance's exit.

The second start is made once the first has read a given share of the photo (its read count in
/proc/PID/io), so each run asks at a different point of the upload. The pins stored are counted
in the stand-in's database."""

import argparse
import os
import shutil
import threading
import time

import benchlib as bl


def fnBytesRead(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def fnWaitForRead(process, target, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if fnBytesRead(process.pid) >= target:
            return True
        time.sleep(0.005)
    return False


def fnQuitDuringUpload(folder, photo, size, share):
    """One run: seconds from the start of "Corvalen q" to the first instance's exit, and how far
    the upload had come."""
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        first = bl.fnStartCorvalen([photo_list], env, folder)
        exited = []
        waiter = threading.Thread(target=lambda: (first.wait(), exited.append(time.monotonic())), daemon=True)
        waiter.start()
        if not fnWaitForRead(first, share * size, 300):
            bl.fnFinish(first, 1, "Corvalen")
            raise SystemExit(f"Corvalen ended before reading {share:.0%} of the photo; see {folder}/corvalen.log")
        done = fnBytesRead(first.pid) / size
        started = time.monotonic()
        second = bl.fnStartCorvalen(["q"], env, folder)
        waiter.join(10)
        bl.fnFinish(second, 10, "The second start")
        if not exited:
            bl.fnFinish(first, 1, "Corvalen after q")
        return exited[0] - started, done, len(standin.fnStoredPins())
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=2048)
    parser.add_argument("--shares", type=float, nargs="+", default=[0.2, 0.4, 0.6, 0.8])
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("responsiveness")
    size = options.size_mib * bl.kMiB
    photo = bl.fnMakeSparsePhoto(os.path.join(folder, "large.tif"), size)
    rows, times = [], []
    try:
        for n, share in enumerate(options.shares):
            seconds, done, pinned = fnQuitDuringUpload(os.path.join(folder, f"run{n}"), photo, size, share)
            times.append(seconds)
            rows.append([n + 1, f"{done:.0%}", f"{seconds * 1000:.0f}", pinned])
    finally:
        os.remove(photo)
    worst = max(times)
    rows.append(["median / worst", "", f"{bl.fnMedian(times) * 1000:.0f} / {worst * 1000:.0f}", ""])
    bl.fnPrintTable(
        f"7. Responsiveness: \"Corvalen q\" during the upload of a {options.size_mib} MiB photo, from its start to "
        f"the first instance's exit — target < 500 ms: {'met' if worst < 0.5 else 'missed'} ({worst * 1000:.0f})",
        ["run", "photo read when asked", "ms to exit", "pins stored"], rows, [load.fnLine()])


if __name__ == "__main__":
    main()
