#!/usr/bin/env python3
"""Benchmark 11, a batch of 16-bit TIFF scans on v5 over a link throttled by the stand-in:
Corvalen (conversion beside upload) against the conversion alone and the upload alone.

Corvalen runs the batch on v5 under /usr/bin/time -v (wall time from launch to exit: sign-in,
board, the scans converted and sent, board page) with the stand-in reading pin uploads no faster
than --kbps (--throttle-kbps). Its batch phase is also given: from the end of its last request
before the first pin to the end of the last pin reply (stand-in's log). Peers, in the same run:
the conversion alone (`vips thumbnail` of each scan, one after the other, to the longest side
and the quality Corvalen's JPEGs came out with) and the upload alone (curl posting the JSON
bodies of those JPEGs, written beforehand, one after the other, through the same throttle).
Target: Corvalen's wall time <= 1.1 x the larger of the two; its peak RSS within the one-photo
bound of row 8 (256 MiB). Every pin is checked in the stand-in's database (count, order by
title)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import benchlib as bl
import v5tiff


def fnCorvalenRun(folder, photos, kbps):
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True, extra=["--throttle-kbps", str(kbps)])
    try:
        env = bl.fnV5Env(bl.fnCorvalenEnv(standin, folder), folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), photos)
        report = os.path.join(folder, "time.txt")
        launched = bl.fnNow()
        process = bl.fnStartCorvalen([photo_list], env, folder, ["/usr/bin/time", "-v", "-o", report])
        code = bl.fnFinish(process, 3600, "Corvalen")
        ended = bl.fnNow()
        if code != 0:
            sys.exit(f"Corvalen did not pin the batch (exit {code}); see {folder}/corvalen.log")
        entries = standin.fnEntries()
        pins = [e for e in entries if e.m_strMethod == "POST" and e.m_strPath.rstrip("/") == "/v5/pins"]
        stored = [p for p in standin.fnStoredPins() if p.m_strBoard == bl.kBoardPath]
        if len(pins) != len(photos) or len(stored) != len(photos):
            sys.exit(f"Corvalen: {len(pins)} pin requests and {len(stored)} pins for {len(photos)} photos")
        before = max(e.m_dEnd for e in entries if e.m_strPath.startswith("/v5/") and e.m_dEnd <= pins[0].m_dStart)
        quality = v5tiff.fnJpegQuality(os.path.join(standin.m_strImages, stored[0].m_strSha256))
        return {"wall": ended - launched, "batch": max(p.m_dEnd for p in pins) - before,
                "upload": sum(p.m_dEnd - p.m_dStart for p in pins), "rss": v5tiff.fnPeakMiB(report),
                "quality": quality, "left": bl.fnLeftovers(env)}
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def fnConvertAlone(folder, photos, quality):
    """vips thumbnail of each scan, one after the other; the JPEGs it made."""
    jpegs = []
    started = bl.fnNow()
    for n, photo in enumerate(photos):
        jpeg = os.path.join(folder, f"peer-{n}.jpg")
        subprocess.run(["vips", "thumbnail", photo, f"{jpeg}[Q={quality},strip]", str(v5tiff.kMaxEdge),
                        "--height", str(v5tiff.kMaxEdge), "--size", "down", "--export-profile", "srgb"],
                       check=True, stdin=subprocess.DEVNULL)
        jpegs.append(jpeg)
    return bl.fnNow() - started, jpegs


def fnUploadAlone(folder, jpegs, kbps):
    """curl posting each JPEG's JSON body (written before the clock starts) through the throttle."""
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True, extra=["--throttle-kbps", str(kbps)])
    try:
        token, board = v5tiff.fnV5SignIn(standin)
        bodies = []
        for n, jpeg in enumerate(jpegs):
            head = json.dumps({"board_id": board, "title": f"peer-{n}", "description": bl.fnPinNote()[:800]},
                              separators=(",", ":"))
            head = head[:-1] + ',"media_source":{"source_type":"image_base64","content_type":"image/jpeg","data":"'
            body = os.path.join(folder, f"body-{n}.json")
            with open(body, "wb") as out:
                out.write(head.encode())
                out.flush()
                subprocess.run(["base64", "-w", "0", jpeg], stdout=out, check=True)
                out.write(b'"}}')
            bodies.append(body)
        started = bl.fnNow()
        for body in bodies:
            answer = subprocess.run(["curl", "-sS", "-o", os.devnull, "-w", "%{http_code}", "-X", "POST",
                                     "-H", "Authorization: Bearer " + token, "-H", "Content-Type: application/json",
                                     "-H", "Expect:", "--data-binary", "@" + body, standin.m_strUrl + "/v5/pins"],
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if answer.stdout != "201":
                sys.exit(f"curl's pin was not taken: HTTP {answer.stdout} {answer.stderr.strip()}")
        elapsed = bl.fnNow() - started
        for body in bodies:
            os.remove(body)
        return elapsed
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=5000,
                        help="each scan's width and height (default 5000: 143 MiB of 16-bit RGB)")
    parser.add_argument("--photos", type=int, default=8)
    parser.add_argument("--kbps", type=int, default=20000, help="the stand-in's throttle (default 20 Mbit/s)")
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("v5batch")
    scan = bl.fnMakeTiff(os.path.join(folder, "scan.tif"), options.side, folder)
    # The same pixels under each name (hard links): every scan costs its conversion, no more disk.
    photos = [scan]
    for n in range(1, options.photos):
        photos.append(os.path.join(folder, f"scan-{n}.tif"))
        if os.path.exists(photos[-1]):
            os.remove(photos[-1])
        os.link(scan, photos[-1])
    jpegs = []
    try:
        corvalen = fnCorvalenRun(os.path.join(folder, "corvalen"), photos, options.kbps)
        convert, jpegs = fnConvertAlone(folder, photos, corvalen["quality"] or 90)
        upload = fnUploadAlone(os.path.join(folder, "upload"), jpegs, options.kbps)
    finally:
        for path in photos + jpegs:
            if os.path.exists(path):
                os.remove(path)
    larger = max(convert, upload)
    ratio = corvalen["wall"] / larger
    mib = options.side * options.side * 6 / bl.kMiB
    bl.fnPrintTable(
        f"11. A batch of {options.photos} scans ({options.side} x {options.side}, 16-bit RGB, {mib:.0f} MiB each) on "
        f"v5 through {options.kbps / 1000:g} Mbit/s: Corvalen against the conversion alone and the upload alone — "
        f"targets wall time <= 1.1 x the larger: {bl.fnVerdict(ratio, 1.1)} ({ratio:.2f}); peak RSS <= 256 MiB: "
        f"{bl.fnVerdict(corvalen['rss'], 256)} ({corvalen['rss']:.1f})",
        ["Corvalen launch to exit, s", "of which the batch, s", "pin requests in all, s", "conversion alone, s",
         "upload alone, s", "ratio to the larger", "Corvalen peak RSS, MiB", "left in Corvalen's TMPDIR"],
        [[f"{corvalen['wall']:.1f}", f"{corvalen['batch']:.1f}", f"{corvalen['upload']:.1f}", f"{convert:.1f}",
          f"{upload:.1f}", f"**{ratio:.2f}**", f"**{corvalen['rss']:.1f}**", ", ".join(corvalen["left"]) or "none"]],
        [f"The batch: from the end of Corvalen's last request before its first pin to the end of its last pin "
         f"reply (stand-in's log); launch to exit adds start-up, sign-in, board and board page. The peers' JPEGs "
         f"have Corvalen's quality ({corvalen['quality']}) and longest side; their JSON bodies are written before "
         f"the upload's clock starts. The scans are hard links to one TIFF.", load.fnLine()])


if __name__ == "__main__":
    main()
