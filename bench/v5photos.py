#!/usr/bin/env python3
"""Benchmark 10, photos that are costly to decode on v5: Corvalen's peak RSS with each, and
whether it was pinned or refused (with its reason).

Each photo is pinned alone by Corvalen on v5 (CORVALEN_API=v5, an app registered with the stand-in
by --client) under /usr/bin/time -v. The photos, made with the vips command: a baseline and a
progressive JPEG of side x side pixels (noise, over the 20 MB v5 takes as it is, so both are
converted; libjpeg holds a progressive JPEG's whole coefficient buffer while it decodes, which
Corvalen refuses above 64 MiB), a progressive JPEG just within that (3328 x 3328 at 4:4:4,
63.4 MiB of coefficients), and a TIFF of 100,000 grey pages of 8 x 8 pixels after a first page
of 16 x 16 (libtiff walks every directory when libvips counts the pages; Corvalen reads the first
only). Beside them the peer's figure: `vipsheader` of the same TIFF, which counts its pages."""

import argparse
import os
import shutil
import struct
import subprocess
import sys

import benchlib as bl

kBound = 256  # MiB: Corvalen's peak RSS on v5 (row 8's target, README)
kMostHeldMiB = 64  # convert/PhotoPreparer.h: kMostHeldJpegBytes


def fnJpeg(path, side, progressive, folder, quality, sigma):
    """Noise of side x side pixels saved as a JPEG (4:4:4 at quality 90 and over, as vips does)."""
    noise = os.path.join(folder, "noise.v")
    try:
        subprocess.run(["vips", "gaussnoise", noise, str(side), str(side), "--sigma", str(sigma), "--mean", "128"],
                       check=True, stdin=subprocess.DEVNULL)
        subprocess.run(["vips", "bandjoin_const", noise, noise + ".f.v", "100 150"], check=True)
        subprocess.run(["vips", "cast", noise + ".f.v", noise + ".rgb.v", "uchar"], check=True)
        subprocess.run(["vips", "jpegsave", noise + ".rgb.v", path, "--Q", str(quality)]
                       + (["--interlace"] if progressive else []), check=True, stdin=subprocess.DEVNULL)
    finally:
        for name in (noise, noise + ".f.v", noise + ".rgb.v"):
            if os.path.exists(name):
                os.remove(name)
    if os.path.getsize(path) <= 20_000_000:
        sys.exit(f"{path} is {os.path.getsize(path)} bytes, not over the 20 MB v5 takes as it is; "
                 f"raise --sigma")
    return path


def fnManyPages(path, pages):
    """A grey TIFF of that many pages, the first 16 x 16, the others 8 x 8, directories first."""
    directory = 2 + 9 * 12 + 4
    sizes = [16] + [8] * (pages - 1)
    data, offsets = 8 + pages * directory, []
    for side in sizes:
        offsets.append(data)
        data += side * side
    with open(path, "wb") as tiff:
        tiff.write(b"II*\0" + struct.pack("<I", 8))
        for n, side in enumerate(sizes):
            entries = [(256, 4, side), (257, 4, side), (258, 3, 8), (259, 3, 1), (262, 3, 1),
                       (273, 4, offsets[n]), (277, 3, 1), (278, 4, side), (279, 4, side * side)]
            tiff.write(struct.pack("<H", len(entries)))
            for tag, kind, value in entries:
                tiff.write(struct.pack("<HHI", tag, kind, 1)
                           + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)))
            tiff.write(struct.pack("<I", 8 + (n + 1) * directory if n + 1 < pages else 0))
        for side in sizes:
            tiff.write(b"\x80" * (side * side))
    return path


def fnPeakMiB(report):
    with open(report) as text:
        for line in text:
            if "Maximum resident set size" in line:
                return int(line.split(":")[1]) / 1024
    return float("nan")


def fnCorvalenRun(folder, photo):
    """One run of Corvalen on v5 with the photo: peak RSS, exit status, and what came of it."""
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True)
    try:
        env = bl.fnV5Env(bl.fnCorvalenEnv(standin, folder), folder)
        report = os.path.join(folder, "time.txt")
        process = bl.fnStartCorvalen([bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])], env,
                                     folder, ["/usr/bin/time", "-v", "-o", report])
        code = bl.fnFinish(process, 600, "Corvalen")
        pins = [pin for pin in standin.fnStoredPins() if pin.m_strBoard == bl.kBoardPath]
        with open(os.path.join(folder, "corvalen.log"), errors="replace") as log:
            reason = next((line.split(" \u2014 ", 1)[1].strip() for line in log if " \u2014 " in line), "")
        outcome = f"pinned ({pins[0].m_nBytes} bytes of JPEG)" if len(pins) == 1 and code == 0 else \
            f"not pinned, exit {code}: {reason or 'no reason found in corvalen.log'}"
        return fnPeakMiB(report), outcome
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=14000, help="the large JPEGs' width and height")
    parser.add_argument("--sigma", type=float, default=14, help="their noise (enough to be over 20 MB)")
    parser.add_argument("--pages", type=int, default=100_000, help="the TIFF's pages")
    parser.add_argument("--runs", type=int, default=2)
    options = parser.parse_args()
    if not shutil.which("vips"):
        sys.exit("The vips command is missing: apt-get install libvips-tools")

    load = bl.CLoad()
    folder = bl.fnWorkDir("v5photos")
    photos = [
        (f"baseline JPEG {options.side} x {options.side}",
         lambda path: fnJpeg(path, options.side, False, folder, 85, options.sigma), "baseline.jpg"),
        (f"progressive JPEG {options.side} x {options.side}",
         lambda path: fnJpeg(path, options.side, True, folder, 85, options.sigma), "progressive.jpg"),
        ("progressive JPEG 3328 x 3328, 4:4:4 (63.4 MiB of coefficients)",
         lambda path: fnJpeg(path, 3328, True, folder, 100, 60), "progressive-within.jpg"),
        (f"TIFF of {options.pages} pages", lambda path: fnManyPages(path, options.pages), "pages.tif"),
    ]
    rows, peaks = [], []
    for what, make, name in photos:
        photo = make(os.path.join(folder, name))
        try:
            runs = [fnCorvalenRun(os.path.join(folder, f"{name}-{n + 1}"), photo) for n in range(options.runs)]
            peer = ""
            if name == "pages.tif":
                report = os.path.join(folder, "vipsheader-time.txt")
                subprocess.run(["/usr/bin/time", "-v", "-o", report, "vipsheader", photo], check=True,
                               stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                peer = f"vipsheader: {fnPeakMiB(report):.1f}"
            peaks += [peak for peak, _ in runs]
            rows.append([what, f"{os.path.getsize(photo) / 1e6:.1f}",
                         " / ".join(f"{peak:.1f}" for peak, _ in runs), runs[-1][1], peer])
        finally:
            os.remove(photo)
    worst = max(peaks)
    bl.fnPrintTable(
        f"10. Photos costly to decode, on v5: Corvalen's peak RSS, each photo pinned alone — target at most "
        f"{kBound} MiB with every photo: {bl.fnVerdict(worst, kBound)} ({worst:.1f})",
        ["photo", "MB", "Corvalen peak RSS per run, MiB", "outcome (last run)", "peer, MiB"], rows,
        [f"Progressive JPEGs whose coefficients take more than {kMostHeldMiB} MiB are refused before any "
         f"decoding; the reason is the one Corvalen prints.", load.fnLine()])


if __name__ == "__main__":
    main()
