#!/usr/bin/env python3
"""Benchmark 6, connections: how many TCP connections the stand-in accepted during one whole run
of 40 photos, told apart by what came over them.

Each distinct peer port in the request log is one connection. Requests under /v1/ are the
program's own (token, user, board, pins); everything else (/oauth/, /en/, the favicon) is the
browser pane's, which opens connections of its own. What arrived is counted in the stand-in's
database first; the log is read once it holds a line for every stored pin."""

import argparse
import os
import shutil

import benchlib as bl


def fnRun(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), photos)
        code = bl.fnFinish(bl.fnStartCorvalen([photo_list], env, folder), 600, "Corvalen")
        if code != 0:
            raise SystemExit(f"Corvalen ended with {code}; see {folder}/corvalen.log")
        bl.fnCheckArrived(standin.fnStoredPins(), photos, f"Corvalen ({folder})")
        return standin.fnPinEntries(len(photos))
    finally:
        standin.fnStop()


def fnRow(name, entries):
    peers = sorted({e.m_strPeer for e in entries})
    return [name, len(entries), len(peers)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--size-mib", type=int, default=25)
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("connections")
    scans = os.path.join(folder, "scans")
    os.makedirs(scans)
    photos = bl.fnMakeRandomPhotos(scans, options.photos, options.size_mib * bl.kMiB)
    try:
        entries = fnRun(folder, photos)
    finally:
        shutil.rmtree(scans, ignore_errors=True)
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)
    api = [e for e in entries if e.m_strPath.startswith("/v1/")]
    pins = [e for e in api if e.fnIsPin()]
    if len(pins) != options.photos:
        raise SystemExit(f"{len(pins)} pin requests in the log for {options.photos} stored photos; "
                         f"see {folder}/requests.log")
    pane = [e for e in entries if not e.m_strPath.startswith("/v1/")]
    api_connections = len({e.m_strPeer for e in api})
    bl.fnPrintTable(
        f"6. Connections: one run of {options.photos} photos of {options.size_mib} MiB, distinct peer ports in the "
        f"stand-in's log — target 1 for the API: {bl.fnVerdict(api_connections, 1)} ({api_connections})",
        ["requests", "count", "connections"],
        [fnRow("program's API requests (/v1/)", api), fnRow("  of these, pins", pins),
         fnRow("browser pane (/oauth/, /en/, ...)", pane)], [load.fnLine()])


if __name__ == "__main__":
    main()
