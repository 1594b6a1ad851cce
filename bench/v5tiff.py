#!/usr/bin/env python3
"""Benchmark 8, a 16-bit TIFF of about 1 GiB on v5: Corvalen converts it to JPEG and pins it,
against vips thumbnail and curl doing the same; wall time and Corvalen's peak memory.

Corvalen runs on the v5 dialect (CORVALEN_API=v5 with an app the stand-in registers by --client)
under /usr/bin/time -v: wall time from its launch to its exit (sign-in, board, conversion, upload,
board page) and its peak RSS. The peer, timed from the start of its first command to the end of
its last: `vips thumbnail` makes the JPEG (same longest side, same quality as Corvalen's JPEG
came out with, strip, sRGB), `base64` writes the JSON body Corvalen sends around it to a file,
and one curl posts that file to /v5/pins; the script signs the peer in and makes its board
beforehand, outside its time. Every upload is checked in the stand-in's database (size and
SHA-256), and the stored JPEG with vipsheader (loader, size) and a whole decode (vips avg).
Corvalen's phases come from the stand-in's request log."""

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

import benchlib as bl

kMaxEdge = 4096  # the longest side Corvalen converts to (convert/PhotoPreparer.h)
kScope = "boards:read,boards:write,pins:read,pins:write,user_accounts:read"

# libjpeg's base luminance table (ITU T.81 Annex K) in the zigzag order a DQT segment holds it.
kLuminance = [16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49, 35, 37,
              29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
              95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99]


def fnJpegQuality(path):
    """The quality a libjpeg encoder was given, read back from the JPEG's first quantization
    table (jpeg_set_quality's scaling of the base table); None when no quality gives it."""
    with open(path, "rb") as jpeg:
        data = jpeg.read(1 << 16)
    at = data.find(b"\xff\xdb")
    if at < 0 or data[at + 4] >> 4 != 0:
        return None
    table = list(data[at + 5:at + 5 + 64])
    for quality in range(1, 101):
        scale = 5000 // quality if quality < 50 else 200 - 2 * quality
        if table == [min(max((base * scale + 50) // 100, 1), 255) for base in kLuminance]:
            return quality
    return None


def fnHeader(path, field):
    return subprocess.run(["vipsheader", "-f", field, path], capture_output=True, text=True,
                          check=True).stdout.strip()


def fnCheckJpeg(path, side):
    """A whole JPEG whose longest side is side: its loader, width and height by vipsheader and a
    decode of every pixel (vips avg). Returns "W x H"."""
    loader = fnHeader(path, "vips-loader")
    width, height = int(fnHeader(path, "width")), int(fnHeader(path, "height"))
    decoded = subprocess.run(["vips", "avg", path], capture_output=True, text=True)
    if loader != "jpegload" or max(width, height) != side or decoded.returncode != 0:
        sys.exit(f"{path}: {loader}, {width} x {height}, decode {'failed' if decoded.returncode else 'ok'}; "
                 f"a JPEG with longest side {side} was expected")
    return f"{width} x {height}"


def fnOnePin(standin, what):
    """The one pin on the board: its row in the stand-in's database, its stored file checked
    against that row's size and SHA-256."""
    pins = [pin for pin in standin.fnStoredPins() if pin.m_strBoard == bl.kBoardPath]
    if len(pins) != 1:
        sys.exit(f"{what}: {len(pins)} pins on {bl.kBoardPath} in the stand-in's database, 1 expected")
    stored = os.path.join(standin.m_strImages, pins[0].m_strSha256)
    if os.path.getsize(stored) != pins[0].m_nBytes or bl.fnDigest(stored) != pins[0].m_strSha256:
        sys.exit(f"{what}: the stored image {stored} is not the size and SHA-256 the database says")
    return pins[0], stored


def fnPinEntry(standin, seconds=10):
    """The stand-in's log once it holds the line of the /v5/pins request (written after its reply)."""
    deadline = time.monotonic() + seconds
    while True:
        entries = standin.fnEntries()
        pins = [e for e in entries if e.m_strMethod == "POST" and e.m_strPath.split("?")[0].rstrip("/") == "/v5/pins"]
        if pins or time.monotonic() > deadline:
            return entries, pins
        time.sleep(0.02)


def fnPeakMiB(report):
    with open(report) as text:
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read()).group(1)) / 1024


def fnCorvalenRun(folder, photo, side):
    """One whole run of Corvalen on v5 with the TIFF; its times, peak RSS and what it sent."""
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True)
    try:
        env = bl.fnV5Env(bl.fnCorvalenEnv(standin, folder), folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        report = os.path.join(folder, "time.txt")
        launched = bl.fnNow()
        process = bl.fnStartCorvalen([photo_list], env, folder, ["/usr/bin/time", "-v", "-o", report])
        code = bl.fnFinish(process, 1200, "Corvalen")
        ended = bl.fnNow()
        if code != 0:
            sys.exit(f"Corvalen did not pin the photo (exit {code}); see {folder}/corvalen.log")
        pin, stored = fnOnePin(standin, f"Corvalen ({folder})")
        entries, pins = fnPinEntry(standin)
        if len(pins) != 1 or pins[0].m_nStatus != 201:
            sys.exit(f"Corvalen: {len(pins)} /v5/pins lines in {standin.m_strLog}, one of status 201 expected")
        before = [e for e in entries if e.m_strPath.startswith("/v5/") and e.m_dEnd <= pins[0].m_dStart]
        return {"wall": ended - launched, "rss": fnPeakMiB(report),
                "signin": max(e.m_dEnd for e in before) - launched,
                "convert": pins[0].m_dStart - max(e.m_dEnd for e in before),
                "upload": pins[0].m_dEnd - pins[0].m_dStart, "close": ended - pins[0].m_dEnd,
                "bytes": pin.m_nBytes, "sha": pin.m_strSha256, "body": pins[0].m_nBytesIn,
                "quality": fnJpegQuality(stored), "size": fnCheckJpeg(stored, side),
                "left": bl.fnLeftovers(env)}
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def fnV5SignIn(standin):
    """The v5 OAuth round Corvalen makes (auto-approve, HTTP Basic at the token endpoint), then the
    board made as Corvalen makes it; returns the token and the board's id."""
    redirect = standin.m_strUrl + "/en/"
    query = urllib.parse.urlencode({"response_type": "code", "redirect_uri": redirect, "client_id": bl.kV5ClientId,
                                    "scope": kScope, "state": "bench"})
    _, location, _ = standin.fnRequest("GET", "/oauth/?" + query)
    code = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"][0]
    basic = base64.b64encode(f"{bl.kV5ClientId}:{bl.kV5ClientSecret}".encode()).decode()
    form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": code, "redirect_uri": redirect})
    status, _, text = standin.fnRequest("POST", "/v5/oauth/token", form,
                                        {"Content-Type": "application/x-www-form-urlencoded",
                                         "Authorization": "Basic " + basic})
    if status != 200:
        sys.exit(f"The peer's sign-in failed: HTTP {status} {text}")
    token = json.loads(text)["access_token"]
    board = json.dumps({"name": "Brevan Quillo", "description": bl.fnPinNote(), "privacy": "PUBLIC"})
    status, _, text = standin.fnRequest("POST", "/v5/boards", board.encode(),
                                        {"Content-Type": "application/json", "Authorization": "Bearer " + token})
    if status >= 300:
        sys.exit(f"The peer's board could not be made: HTTP {status} {text}")
    return token, json.loads(text)["id"]


def fnPeerRun(folder, photo, side, quality):
    """vips thumbnail, base64 into the JSON body, curl: each timed, and the whole."""
    os.makedirs(folder, exist_ok=True)
    standin = bl.CStandIn(folder, v5_client=True)
    try:
        token, board = fnV5SignIn(standin)
        # The JSON around the image, as Corvalen makes it: fixed text written before the clock starts.
        head = json.dumps({"board_id": board, "description": bl.fnPinNote()[:800]}, separators=(",", ":"))
        head = head[:-1] + ',"media_source":{"source_type":"image_base64","content_type":"image/jpeg","data":"'
        parts = {"head": head, "tail": '"}}'}
        for name, text in parts.items():
            with open(os.path.join(folder, name + ".txt"), "w") as out:
                out.write(text)
        jpeg, body = os.path.join(folder, "peer.jpg"), os.path.join(folder, "body.json")
        report = os.path.join(folder, "time.txt")
        started = bl.fnNow()
        subprocess.run(["/usr/bin/time", "-v", "-o", report, "vips", "thumbnail", photo,
                        f"{jpeg}[Q={quality},strip]", str(kMaxEdge), "--height", str(kMaxEdge), "--size", "down",
                        "--export-profile", "srgb"], check=True, stdin=subprocess.DEVNULL)
        converted = bl.fnNow()
        with open(body, "wb") as out:
            subprocess.run(["sh", "-c", 'cat "$1" && base64 -w 0 "$2" && cat "$3"', "sh",
                           os.path.join(folder, "head.txt"), jpeg, os.path.join(folder, "tail.txt")],
                           stdout=out, check=True, stdin=subprocess.DEVNULL)
        encoded = bl.fnNow()
        answer = subprocess.run(["curl", "-sS", "-o", os.path.join(folder, "reply.json"), "-w", "%{http_code}",
                                 "-X", "POST", "-H", "Authorization: Bearer " + token,
                                 "-H", "Content-Type: application/json", "-H", "Expect:",
                                 "--data-binary", "@" + body, standin.m_strUrl + "/v5/pins"],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        ended = bl.fnNow()
        if answer.stdout != "201":
            sys.exit(f"curl's pin was not taken: HTTP {answer.stdout} {answer.stderr.strip()}")
        pin, stored = fnOnePin(standin, f"The peer ({folder})")
        if (pin.m_nBytes, pin.m_strSha256) != (os.path.getsize(jpeg), bl.fnDigest(jpeg)):
            sys.exit(f"The peer: the stored pin is not {jpeg} (size or SHA-256)")
        _, pins = fnPinEntry(standin)
        result = {"wall": ended - started, "convert": converted - started, "encode": encoded - converted,
                  "curl": ended - encoded, "upload": pins[0].m_dEnd - pins[0].m_dStart if pins else float("nan"),
                  "rss": fnPeakMiB(report), "bytes": pin.m_nBytes, "sha": pin.m_strSha256, "body": os.path.getsize(body),
                  "quality": fnJpegQuality(jpeg), "size": fnCheckJpeg(stored, side)}
        os.remove(body)
        os.remove(jpeg)
        return result
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    bl.fnAddTiffSide(parser)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("v5tiff")
    mib = options.side * options.side * 6 / bl.kMiB
    side = min(options.side, kMaxEdge)
    made = bl.fnNow()
    photo = bl.fnMakeTiff(os.path.join(folder, "scan.tif"), options.side, folder)
    made = bl.fnNow() - made
    runs = {"corvalen": [], "peer": []}
    try:
        for n in range(options.rounds):
            order = ("corvalen", "peer") if n % 2 == 0 else ("peer", "corvalen")
            for who in order:
                here = os.path.join(folder, f"round{n + 1}-{who}")
                if who == "corvalen":
                    runs[who].append(fnCorvalenRun(here, photo, side))
                else:
                    # Round 1 runs Corvalen first, so its quality is known before the peer's first run.
                    runs[who].append(fnPeerRun(here, photo, side, runs["corvalen"][0]["quality"] or 90))
            runs.setdefault("order", []).append(order[0])
    finally:
        os.remove(photo)
    rows, ratios = [], []
    for n in range(options.rounds):
        c, p = runs["corvalen"][n], runs["peer"][n]
        ratios.append(c["wall"] / p["wall"])
        first = "Corvalen" if runs["order"][n] == "corvalen" else "peer"
        rows.append([f"{n + 1} ({first} first)", f"{c['wall']:.2f}",
                     f"{c['signin']:.2f} / {c['convert']:.2f} / {c['upload']:.3f} / {c['close']:.2f}",
                     f"{p['wall']:.2f}", f"{p['convert']:.2f} / {p['encode']:.3f} / {p['curl']:.3f} ({p['upload']:.3f})",
                     f"{ratios[-1]:.2f}", f"{c['rss']:.1f}", f"{p['rss']:.1f}",
                     ", ".join(c["left"]) or "none"])
    med = lambda who, key: bl.fnMedian([r[key] for r in runs[who]])
    ratio = bl.fnMedian(ratios)
    peak = max(r["rss"] for r in runs["corvalen"])
    rows.append(["median", f"{med('corvalen', 'wall'):.2f}",
                 f"{med('corvalen', 'signin'):.2f} / {med('corvalen', 'convert'):.2f} / "
                 f"{med('corvalen', 'upload'):.3f} / {med('corvalen', 'close'):.2f}",
                 f"{med('peer', 'wall'):.2f}",
                 f"{med('peer', 'convert'):.2f} / {med('peer', 'encode'):.3f} / {med('peer', 'curl'):.3f} "
                 f"({med('peer', 'upload'):.3f})", f"**{ratio:.2f}**", f"**{peak:.1f}** (largest)",
                 f"{max(r['rss'] for r in runs['peer']):.1f} (largest)", ""])
    c, p = runs["corvalen"], runs["peer"]
    arrived = [f"Every run's pin arrived whole (stand-in's database: size and SHA-256 of the stored file; "
               f"Corvalen's checked by vipsheader and a full decode): Corvalen "
               + "; ".join(f"{r['size']}, {r['bytes']} bytes, quality {r['quality']}, JSON body {r['body']} bytes"
                           for r in c)
               + "; peer " + "; ".join(f"{r['size']}, {r['bytes']} bytes, quality {r['quality']}, JSON body "
                                       f"{r['body']} bytes" for r in p) + ". "
               + ("Corvalen's JPEG and the peer's are byte for byte the same in every round (same SHA-256)."
                  if len({r["sha"] for r in c + p}) == 1 else
                  f"Distinct JPEGs (SHA-256) among the runs: {len({r['sha'] for r in c + p})}.")]
    bl.fnPrintTable(
        f"8. A {options.side} x {options.side} 16-bit RGB TIFF ({mib:.0f} MiB) on v5: Corvalen (launch to exit) "
        f"against vips thumbnail + base64 + curl — targets Corvalen's peak RSS <= 256 MiB: "
        f"{bl.fnVerdict(peak, 256)} ({peak:.1f}); wall time ratio <= 1.2: {bl.fnVerdict(ratio, 1.2)} ({ratio:.2f})",
        ["round", "Corvalen s", "of which sign-in+board / conversion / upload / to exit, s", "peer s",
         "of which vips / base64 / curl (upload in log), s", "ratio", "Corvalen peak RSS, MiB",
         "vips peak RSS, MiB", "left in Corvalen's TMPDIR"],
        rows,
        arrived + [f"Corvalen's phases from the stand-in's log: sign-in+board = launch to the end of its last "
                   f"request before the pin; conversion = from there to the pin request's start; upload = the "
                   f"pin request in the log; to exit = from the pin reply to the process's exit (board page "
                   f"opened, window closed). The peer's JPEG is made with the quality Corvalen's came out with "
                   f"(read from its quantization table); its JSON body is written to a file by base64 inside its "
                   f"time and sent by one curl; its sign-in and board are made before its clock starts. "
                   f"The TIFF took {made:.0f} s to make (not in any figure).",
                   load.fnLine()])


if __name__ == "__main__":
    main()
