#!/usr/bin/env python3
"""Benchmark 1, throughput: 40 photos of 25 MiB, Corvalen against one curl process, on a quiet
machine and beside a fixed background load.

Both upload phases are read from the stand-in's request log, from the start of the first pin
request to the end of the last pin reply; what arrived is counted in the stand-in's database.
Each run starts a fresh stand-in. A round measures both clients without load, then both beside
the load: one busy process the script starts before each run and stops after it, pinned to one
core (the last one this script may use unless --load-core says otherwise). The clients' order
alternates between rounds so that neither always meets a warmer page cache."""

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
        bl.fnCheckArrived(standin.fnStoredPins(), photos, f"Corvalen ({folder})")
        return standin.fnPinEntries(len(photos))
    finally:
        standin.fnStop()


def fnCurlConfig(path, url, token, note, photos):
    """One curl process, one transfer per photo (--next), the same three form fields as Corvalen."""
    with open(path, "w") as config:
        for n, photo in enumerate(photos):
            if n:
                config.write("next\n")
            config.write(f'url = "{url}/v1/pins/?access_token={token}&fields=id,link,note,url"\n')
            config.write(f'form = "board={bl.kBoardPath}"\n')
            config.write(f'form = "note={note}"\n')
            config.write(f'form = "image=@{photo};type=image/tiff;filename={photo}"\n')
            # Corvalen sends no "Expect: 100-continue" either; both go straight to the body.
            config.write('header = "Expect:"\noutput = "/dev/null"\nsilent\nshow-error\n')


def fnPrepareCurl(standin, folder, photos):
    """Sign-in and board made by the script (as Corvalen makes them before its pins); the config."""
    token = standin.fnSignIn()
    standin.fnCreateBoard(token, bl.fnPinNote())
    config = os.path.join(folder, "curl.cfg")
    fnCurlConfig(config, standin.m_strUrl, token, bl.fnPinNote(), photos)
    return config


def fnRunCurl(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        config = fnPrepareCurl(standin, folder, photos)
        result = subprocess.run(["curl", "--config", config], timeout=600)
        if result.returncode != 0:
            raise SystemExit(f"curl failed with exit {result.returncode}")
        bl.fnCheckArrived(standin.fnStoredPins(), photos, f"curl ({folder})")
        return standin.fnPinEntries(len(photos))
    finally:
        standin.fnStop()


def fnMeasure(folder, name, run, photos, load_core):
    """One client's run, beside the busy loop when load_core is not False; seconds and bytes in."""
    os.makedirs(folder)
    load = None if load_core is False else bl.CBusyLoop(load_core)
    try:
        entries = run(folder, photos)
    finally:
        if load:
            load.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)
    seconds, pins = bl.fnPinPhase(entries)
    bad = [e.m_nStatus for e in pins if e.m_nStatus >= 300]
    if len(pins) != len(photos) or bad:
        raise SystemExit(f"{name}: {len(pins)} pin requests in the log for {len(photos)} stored photos, "
                         f"failed statuses {bad}; see {folder}/requests.log")
    return seconds, sum(e.m_nBytesIn for e in pins)


def fnTable(title, target, results, load_line):
    rows, ratios = [], []
    for n, first, (corvalen, corvalen_bytes), (curl, curl_bytes) in results:
        ratio = corvalen / curl
        ratios.append(ratio)
        rows.append([f"{n} ({first} first)", f"{corvalen:.2f}", f"{corvalen_bytes / bl.kMiB / corvalen:.0f}",
                     f"{curl:.2f}", f"{curl_bytes / bl.kMiB / curl:.0f}", f"{ratio:.3f}",
                     f"{corvalen_bytes} / {curl_bytes}"])
    median = bl.fnMedian(ratios)
    rows.append(["median", f"{bl.fnMedian([r[2][0] for r in results]):.2f}", "",
                 f"{bl.fnMedian([r[3][0] for r in results]):.2f}", "", f"**{median:.3f}**", ""])
    bl.fnPrintTable(f"{title} — target ratio <= {target}: {bl.fnVerdict(median, target)} ({median:.3f})",
                    ["round", "Corvalen s", "MiB/s", "curl s", "MiB/s", "ratio", "bytes in (Corvalen / curl)"],
                    rows, [load_line])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--size-mib", type=int, default=25)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--load", choices=["both", "quiet", "loaded"], default="both",
                        help="which of the two tables to measure (default both)")
    parser.add_argument("--load-core", default=str(bl.fnDefaultLoadCore()),
                        help="core the busy loop is pinned to, or 'any' for no pinning (default: the last core)")
    options = parser.parse_args()
    load_core = None if options.load_core == "any" else int(options.load_core)
    conditions = {"quiet": False, "loaded": load_core}
    if options.load != "both":
        conditions = {options.load: conditions[options.load]}

    load = bl.CLoad()
    folder = bl.fnWorkDir("throughput")
    scans = os.path.join(folder, "scans")
    os.makedirs(scans)
    photos = bl.fnMakeRandomPhotos(scans, options.photos, options.size_mib * bl.kMiB)
    results = {name: [] for name in conditions}
    try:
        for n in range(options.rounds):
            clients = [("Corvalen", fnRunCorvalen), ("curl", fnRunCurl)]
            if n % 2:
                clients.reverse()
            for condition, core in conditions.items():
                measured = {name: fnMeasure(os.path.join(folder, f"round{n}-{condition}-{name}"), name, run, photos,
                                            core)
                            for name, run in clients}
                results[condition].append((n + 1, clients[0][0], measured["Corvalen"], measured["curl"]))
    finally:
        shutil.rmtree(scans, ignore_errors=True)
    what = f"{options.photos} photos of {options.size_mib} MiB, upload phase from the stand-in's log"
    if "quiet" in results:
        fnTable(f"1a. Throughput, quiet: {what}", 1.05, results["quiet"], load.fnLine())
    if "loaded" in results:
        where = "any core" if load_core is None else f"core {load_core}"
        fnTable(f"1b. Throughput beside one busy process on {where}: {what}", 1.15, results["loaded"],
                load.fnLine(f"; the load average counts this script's own busy process during the loaded runs"))


if __name__ == "__main__":
    main()
