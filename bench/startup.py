#!/usr/bin/env python3
"""Benchmark 4, start-up: from launch to the sign-in page loaded, Corvalen against a bare Qt
WebEngine view (corvalen-bench-minimal-view) loading the same page.

"Loaded" is the end of the stand-in's reply to GET /oauth/, from its request log; the stand-in
runs without auto-approve, so the page is shown and stays. Launch time is taken right before
each process is started. Runs alternate between the two programs after one warm-up of each, and
which of the two starts a pair alternates too. The figure is the ratio of the two medians."""

import argparse
import os
import subprocess
import time

import benchlib as bl


def fnWaitForPage(standin, since, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pages = [e for e in standin.fnEntries()
                 if e.m_strMethod == "GET" and e.m_strPath.rstrip("/") == "/oauth" and e.m_dStart >= since]
        if pages:
            return pages[0]
        time.sleep(0.01)
    return None


def fnCorvalenRun(standin, folder):
    env = bl.fnCorvalenEnv(standin, folder)
    photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [])
    launched = bl.fnNow()
    process = bl.fnStartCorvalen([photo_list], env, folder)
    page = fnWaitForPage(standin, launched, 60)
    bl.fnFinish(bl.fnStartCorvalen(["q"], env, folder), 10, "Corvalen q")
    bl.fnFinish(process, 10, "Corvalen after q")
    if page is None or page.m_nStatus != 200:
        raise SystemExit(f"Corvalen did not load the sign-in page; see {folder}/corvalen.log")
    return page.m_dEnd - launched


def fnMinimalRun(standin, folder):
    launched = bl.fnNow()
    process = subprocess.Popen(
        [bl.fnProgram("corvalen-bench-minimal-view"), standin.fnAuthorizeUrl(), "--quit-on-load"],
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen", QTWEBENGINE_DISABLE_SANDBOX="1"),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bl.fnFinish(process, 60, "The minimal view")
    page = fnWaitForPage(standin, launched, 1)
    if page is None or page.m_nStatus != 200:
        raise SystemExit("The minimal view did not load the sign-in page.")
    return page.m_dEnd - launched


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("startup")
    standin = bl.CStandIn(folder, auto_approve=False)
    times = {"Corvalen": [], "minimal": []}
    try:
        for n in range(options.runs + 1):
            run_folder = os.path.join(folder, f"run{n}")
            os.makedirs(run_folder)
            if n % 2:
                minimal = fnMinimalRun(standin, run_folder)
                corvalen = fnCorvalenRun(standin, run_folder)
            else:
                corvalen = fnCorvalenRun(standin, run_folder)
                minimal = fnMinimalRun(standin, run_folder)
            if n:  # the first pair only warms the page cache
                times["Corvalen"].append(corvalen)
                times["minimal"].append(minimal)
    finally:
        standin.fnStop()
    rows = [[f"{n + 1} ({'minimal view' if (n + 1) % 2 else 'Corvalen'} first)", f"{c * 1000:.0f}",
             f"{m * 1000:.0f}", f"{c / m:.2f}"]
            for n, (c, m) in enumerate(zip(times["Corvalen"], times["minimal"]))]
    corvalen, minimal = bl.fnMedian(times["Corvalen"]), bl.fnMedian(times["minimal"])
    ratio = corvalen / minimal
    rows.append(["median", f"{corvalen * 1000:.0f}", f"{minimal * 1000:.0f}", f"**{ratio:.2f}**"])
    bl.fnPrintTable(
        f"4. Start-up: launch to the sign-in page's reply end in the stand-in's log, {options.runs} pairs after one "
        f"warm-up pair — target ratio of the medians <= 1.1: {bl.fnVerdict(ratio, 1.1)} ({ratio:.2f})",
        ["pair", "Corvalen ms", "minimal view ms", "ratio"], rows, [load.fnLine()])


if __name__ == "__main__":
    main()
