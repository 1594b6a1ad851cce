#!/usr/bin/env python3
"""Benchmark 5, peak memory: peak resident memory of Corvalen uploading one 2 GiB photo against the
same program uploading one of 10 MiB.

The peak is what /usr/bin/time -v reports for the Corvalen process (its maximum resident set
size). The large photo is a sparse file: reading it costs no disk, and the program cannot tell.
That the pin arrived whole is checked in the stand-in's database. The tree's memory, helpers
included, is treememory.py's."""

import argparse
import os
import re
import shutil

import benchlib as bl


def fnPeakKiB(folder, photo):
    """One whole run (sign-in, board, one pin, board page); the peak RSS in KiB."""
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        report = os.path.join(folder, "time.txt")
        process = bl.fnStartCorvalen([photo_list], env, folder, ["/usr/bin/time", "-v", "-o", report])
        code = bl.fnFinish(process, 600, "Corvalen")
        if code != 0:
            raise SystemExit(f"Corvalen did not pin the photo (exit {code}); see {folder}/corvalen.log")
        bl.fnCheckArrived(standin.fnStoredPins(), [photo], f"Corvalen ({folder})")
        with open(report) as text:
            return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read()).group(1))
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large-mib", type=int, default=2048)
    parser.add_argument("--small-mib", type=int, default=10)
    parser.add_argument("--runs", type=int, default=2)
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("memory")
    large = bl.fnMakeSparsePhoto(os.path.join(folder, "large.tif"), options.large_mib * bl.kMiB)
    small = bl.fnMakeRandomPhotos(folder, 1, options.small_mib * bl.kMiB)[0]
    peaks = {"large": [], "small": []}
    try:
        for n in range(options.runs):
            for name, photo in (("small", small), ("large", large)):
                peaks[name].append(fnPeakKiB(os.path.join(folder, f"run{n}-{name}"), photo))
    finally:
        os.remove(large)
        os.remove(small)
    rows = []
    for n in range(options.runs):
        rows.append([n + 1, f"{peaks['small'][n] / 1024:.1f}", f"{peaks['large'][n] / 1024:.1f}",
                     f"{(peaks['large'][n] - peaks['small'][n]) / 1024:+.1f}"])
    extra = (max(peaks["large"]) - min(peaks["small"])) / 1024
    rows.append(["worst", f"{min(peaks['small']) / 1024:.1f}", f"{max(peaks['large']) / 1024:.1f}",
                 f"{extra:+.1f}"])
    bl.fnPrintTable(
        f"5. Peak memory: peak RSS of the Corvalen process (/usr/bin/time -v), one photo of {options.large_mib} MiB "
        f"against one of {options.small_mib} MiB — target at most +64 MiB: {bl.fnVerdict(extra, 64)} ({extra:+.1f})",
        ["run", f"{options.small_mib} MiB photo, MiB", f"{options.large_mib} MiB photo, MiB", "difference, MiB"],
        rows, [load.fnLine()])


if __name__ == "__main__":
    main()
