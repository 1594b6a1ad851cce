#!/usr/bin/env python3
"""Benchmark 2, memory: peak resident memory of Corvalen uploading one 2 GiB photo against the
same program uploading one of 10 MiB.

The peak is what /usr/bin/time -v reports for the Corvalen process (its maximum resident set
size). The large photo is a sparse file: reading it costs no disk, and the program cannot tell."""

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
        pins = [e for e in standin.fnEntries() if e.fnIsPin()]
        if code != 0 or len(pins) != 1 or pins[0].m_nStatus >= 300:
            raise SystemExit(f"Corvalen did not pin the photo (exit {code}); see {folder}/corvalen.log")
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
    rows = []
    for n in range(options.runs):
        rows.append([n + 1, f"{peaks['small'][n] / 1024:.1f}", f"{peaks['large'][n] / 1024:.1f}",
                     f"{(peaks['large'][n] - peaks['small'][n]) / 1024:+.1f}"])
    extra = (max(peaks["large"]) - min(peaks["small"])) / 1024
    rows.append(["worst", f"{min(peaks['small']) / 1024:.1f}", f"{max(peaks['large']) / 1024:.1f}",
                 f"{extra:+.1f}"])
    bl.fnPrintTable(
        f"2. Memory: peak RSS of Corvalen (/usr/bin/time -v), one photo of {options.large_mib} MiB against one of "
        f"{options.small_mib} MiB (target: at most +64 MiB; {'met' if extra <= 64 else 'missed'})",
        ["run", f"{options.small_mib} MiB photo, MiB", f"{options.large_mib} MiB photo, MiB", "difference, MiB"],
        rows)


if __name__ == "__main__":
    main()
