#!/usr/bin/env python3
"""Benchmark 1, throughput: 40 photos of 25 MiB, Corvalen against one curl process.

Both upload phases are read from the stand-in's request log, from the start of the first pin
request to the end of the last pin reply. Each round starts a fresh stand-in for each client;
the order alternates between rounds so that neither always meets a warmer page cache."""

import argparse
import os
import shutil
import subprocess

import benchlib as bl


def fnRunCorvalen(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), photos)
        code = bl.fnFinish(bl.fnStartCorvalen([photo_list], env, folder), 600, "Corvalen")
        if code != 0 or not os.path.exists(os.path.join(folder, "opened-urls.txt")):
            raise SystemExit(f"Corvalen did not finish its batch (exit {code}); see {folder}/corvalen.log")
        return standin.fnEntries()
    finally:
        standin.fnStop()


def fnCurlConfig(path, url, token, note, photos):
    """One curl process, one transfer per photo (--next), the same three form fields as Corvalen."""
    with open(path, "w") as config:
        for n, photo in enumerate(photos):
            if n:
                config.write("next\n")
            config.write(f'url = "{url}/v1/pins/?access_token={token}&fields=id,link,note,url"\n')
            config.write(f'form = "board={bl.kBoardSpec}"\n')
            config.write(f'form = "note={note}"\n')
            config.write(f'form = "image=@{photo};type=image/tiff;filename={photo}"\n')
            # Corvalen sends no "Expect: 100-continue" either; both go straight to the body.
            config.write('header = "Expect:"\noutput = "/dev/null"\nsilent\nshow-error\n')


def fnRunCurl(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        token = standin.fnSignIn()
        standin.fnCreateBoard(token, bl.fnPinNote())
        config = os.path.join(folder, "curl.cfg")
        fnCurlConfig(config, standin.m_strUrl, token, bl.fnPinNote(), photos)
        result = subprocess.run(["curl", "--config", config], timeout=600)
        if result.returncode != 0:
            raise SystemExit(f"curl failed with exit {result.returncode}")
        return standin.fnEntries()
    finally:
        standin.fnStop()


def fnMeasure(folder, name, run, photos):
    entries = run(os.path.join(folder, name), photos)
    seconds, pins = bl.fnPinPhase(entries)
    bad = [e.m_nStatus for e in pins if e.m_nStatus >= 300]
    if len(pins) != len(photos) or bad:
        raise SystemExit(f"{name}: {len(pins)} pin requests for {len(photos)} photos, failed statuses {bad}")
    return seconds, sum(e.m_nBytesIn for e in pins)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--size-mib", type=int, default=25)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    folder = bl.fnWorkDir("throughput")
    scans = os.path.join(folder, "scans")
    os.makedirs(scans)
    photos = bl.fnMakeRandomPhotos(scans, options.photos, options.size_mib * bl.kMiB)
    rows, ratios, times = [], [], {"Corvalen": [], "curl": []}
    try:
        for n in range(options.rounds):
            clients = [("Corvalen", fnRunCorvalen), ("curl", fnRunCurl)]
            if n % 2:
                clients.reverse()
            measured = {}
            for name, run in clients:
                measured[name] = fnMeasure(folder, f"round{n}-{name}", run, photos)
                shutil.rmtree(os.path.join(folder, f"round{n}-{name}", "images"), ignore_errors=True)
            (corvalen, corvalen_bytes), (curl, curl_bytes) = measured["Corvalen"], measured["curl"]
            ratio = corvalen / curl
            ratios.append(ratio)
            times["Corvalen"].append(corvalen)
            times["curl"].append(curl)
            mib = corvalen_bytes / bl.kMiB
            rows.append([n + 1, f"{corvalen:.2f}", f"{mib / corvalen:.0f}", f"{curl:.2f}",
                         f"{curl_bytes / bl.kMiB / curl:.0f}", f"{ratio:.3f}",
                         f"{corvalen_bytes} / {curl_bytes}"])
    finally:
        shutil.rmtree(os.path.join(folder, "scans"), ignore_errors=True)
    median = bl.fnMedian(ratios)
    rows.append(["median", f"{bl.fnMedian(times['Corvalen']):.2f}", "", f"{bl.fnMedian(times['curl']):.2f}", "",
                 f"{median:.3f}", ""])
    bl.fnPrintTable(
        f"1. Throughput: {options.photos} photos of {options.size_mib} MiB, upload phase from the stand-in's log "
        f"(target: ratio <= 1.15; {'met' if median <= 1.15 else 'missed'})",
        ["round", "Corvalen s", "MiB/s", "curl s", "MiB/s", "ratio", "bytes in (Corvalen / curl)"], rows)


if __name__ == "__main__":
    main()
