#!/usr/bin/env python3
"""Benchmark 3, whole-tree memory: the summed PSS of Corvalen and all its helper processes while
the sign-in pane is shown and while a 2 GiB photo goes out, beside a bare QWebEngineView
(corvalen-bench-minimal-view) showing the same sign-in page.

PSS (Pss of /proc/PID/smaps_rollup) shares each page among the processes that map it, so the sum
over a tree counts the engine's shared libraries and the pages its processes share once. Pages
shared with processes outside the tree lower the tree's figure: no other Qt WebEngine program may
run during this benchmark (the script names any it finds beside the table).

Each program runs under a reaper (proctree.py); a sample is the sum over every process below it.
Sign-in pane: a stand-in without auto-approve, sampled from a settling time after the page's
reply until a fixed span has passed; Corvalen is then ended with "Corvalen q", the bare view with
SIGTERM. Upload: a stand-in with auto-approve and one sparse photo; samples count while the photo
is open in Corvalen and between 2 % and 98 % of it has been read (rchar of /proc/PID/io). Each
round runs the three in one order, the next in the reverse order; the pin is checked in the
stand-in's database."""

import argparse
import os
import shutil
import time

import benchlib as bl
import proctree

kEngineComm = "QtWebEngineProc"  # /proc's comm holds 15 characters of QtWebEngineProcess


class CSamples:
    def __init__(self):
        self.m_values = []  # KiB
        self.m_largest = (0, [])  # (KiB, members)

    def fnAdd(self, total, members):
        self.m_values.append(total)
        if total >= self.m_largest[0]:
            self.m_largest = (total, members)

    def fnMedian(self):
        return bl.fnMedian(self.m_values) / 1024

    def fnMax(self):
        return max(self.m_values) / 1024 if self.m_values else float("nan")

    def fnMembers(self):
        return ", ".join(f"{comm} {pss / 1024:.1f}" for _, comm, pss in sorted(self.m_largest[1]))


def fnForeignEngines(own_roots=()):
    """Qt WebEngine processes on the machine that are not below one of own_roots."""
    own = {pid for root in own_roots for pid in proctree.fnDescendants(root)}
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in own:
            stat = proctree.fnStat(int(name))
            if stat and stat[0] == kEngineComm:
                found.append(int(name))
    return found


def fnWaitForPage(standin, since, reaper, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and reaper.poll() is None:
        for e in standin.fnEntries():
            if e.m_strMethod == "GET" and e.m_strPath.rstrip("/") == "/oauth" and e.m_dStart >= since:
                return e
        time.sleep(0.02)
    return None


def fnSampleSpan(reaper, seconds, interval, foreign):
    samples = CSamples()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and reaper.poll() is None:
        samples.fnAdd(*proctree.fnTreePss(reaper.pid))
        time.sleep(interval)
    foreign.update(fnForeignEngines([reaper.pid]))
    return samples


def fnPaneRun(folder, photo, options, foreign):
    """Corvalen showing its sign-in pane (never approved), then ended by a second start with q."""
    standin = bl.CStandIn(folder, auto_approve=False)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        launched = bl.fnNow()
        with open(os.path.join(folder, "corvalen.log"), "ab") as log:
            reaper = proctree.fnStartReaper([bl.fnProgram("Corvalen"), photo_list],
                                            os.path.join(folder, "tree.json"), log, env)
        try:
            if fnWaitForPage(standin, launched, reaper) is None:
                raise SystemExit(f"Corvalen did not load the sign-in page; see {folder}/corvalen.log")
            time.sleep(options.settle)
            samples = fnSampleSpan(reaper, options.span, options.interval, foreign)
        finally:
            bl.fnFinish(bl.fnStartCorvalen(["q"], env, folder), 30, "Corvalen q")
            bl.fnFinish(reaper, 60, "Corvalen after q")
        return samples
    finally:
        standin.fnStop()


def fnBareRun(folder, options, foreign):
    """The bare view loading the same authorization URL, then ended with SIGTERM."""
    standin = bl.CStandIn(folder, auto_approve=False)
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QTWEBENGINE_DISABLE_SANDBOX="1")
        launched = bl.fnNow()
        with open(os.path.join(folder, "minimal-view.log"), "ab") as log:
            reaper = proctree.fnStartReaper([bl.fnProgram("corvalen-bench-minimal-view"), standin.fnAuthorizeUrl()],
                                            os.path.join(folder, "tree.json"), log, env)
        try:
            if fnWaitForPage(standin, launched, reaper) is None:
                raise SystemExit(f"The minimal view did not load the sign-in page; see {folder}/minimal-view.log")
            time.sleep(options.settle)
            samples = fnSampleSpan(reaper, options.span, options.interval, foreign)
        finally:
            reaper.terminate()
            bl.fnFinish(reaper, 60, "The minimal view after SIGTERM")
        return samples
    finally:
        standin.fnStop()


def fnBytesRead(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            for line in io:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fnHolds(pid, path):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def fnUploadRun(folder, photo, size, options, foreign):
    """A whole run with one large photo; the samples taken while it goes out."""
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), [photo])
        with open(os.path.join(folder, "corvalen.log"), "ab") as log:
            reaper = proctree.fnStartReaper([bl.fnProgram("Corvalen"), photo_list],
                                            os.path.join(folder, "tree.json"), log, env)
        samples, corvalen, deadline = CSamples(), None, time.monotonic() + 900
        while reaper.poll() is None and time.monotonic() < deadline:
            total, members = proctree.fnTreePss(reaper.pid)
            if corvalen is None:
                corvalen = next((pid for pid, comm, _ in members if comm == "Corvalen"), None)
            read = fnBytesRead(corvalen) if corvalen else None
            if read is not None and 0.02 * size <= read <= 0.98 * size and fnHolds(corvalen, photo):
                samples.fnAdd(total, members)
                foreign.update(fnForeignEngines([reaper.pid]))
            time.sleep(options.interval)
        code = bl.fnFinish(reaper, 60, "Corvalen")
        if code != 0:
            raise SystemExit(f"Corvalen ended with {code}; see {folder}/corvalen.log")
        bl.fnCheckArrived(standin.fnStoredPins(), [photo], f"Corvalen ({folder})")
        if not samples.m_values:
            raise SystemExit(f"No sample fell within the upload; see {folder}/corvalen.log")
        return samples
    finally:
        standin.fnStop()
        shutil.rmtree(os.path.join(folder, "images"), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=2048, help="the sparse photo (default 2048)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=1.0, help="s from the page's reply to the first sample")
    parser.add_argument("--span", type=float, default=3.0, help="s of sampling the sign-in page")
    parser.add_argument("--interval", type=float, default=0.1, help="s between samples")
    options = parser.parse_args()

    load = bl.CLoad()
    foreign = set(fnForeignEngines())
    folder = bl.fnWorkDir("treememory")
    size = options.size_mib * bl.kMiB
    photo = bl.fnMakeSparsePhoto(os.path.join(folder, "large.tif"), size)
    bl.fnDigest(photo)
    results = []
    try:
        for n in range(options.rounds):
            runs = [("pane", lambda f: fnPaneRun(f, photo, options, foreign)),
                    ("bare", lambda f: fnBareRun(f, options, foreign)),
                    ("upload", lambda f: fnUploadRun(f, photo, size, options, foreign))]
            if n % 2:
                runs.reverse()
            measured = {}
            for name, run in runs:
                run_folder = os.path.join(folder, f"round{n}-{name}")
                os.makedirs(run_folder)
                measured[name] = run(run_folder)
            results.append((n + 1, runs[0][0], measured))
    finally:
        os.remove(photo)
    foreign.update(fnForeignEngines())

    rows, keys = [], ("pane_med", "pane_max", "bare_med", "bare_max", "ratio", "up_med", "up_max", "up_ratio")
    figures = {key: [] for key in keys}
    for n, first, m in results:
        values = (m["pane"].fnMedian(), m["pane"].fnMax(), m["bare"].fnMedian(), m["bare"].fnMax(),
                  m["pane"].fnMedian() / m["bare"].fnMedian(), m["upload"].fnMedian(), m["upload"].fnMax(),
                  m["upload"].fnMax() / m["bare"].fnMedian())
        for key, value in zip(keys, values):
            figures[key].append(value)
        rows.append([f"{n} ({first} first)", f"{values[0]:.1f} / {values[1]:.1f}", f"{values[2]:.1f} / {values[3]:.1f}",
                     f"{values[4]:.2f}", f"{values[5]:.1f} / {values[6]:.1f}", f"{values[7]:.2f}",
                     f"{len(m['pane'].m_values)} / {len(m['bare'].m_values)} / {len(m['upload'].m_values)}",
                     f"{len(m['pane'].m_largest[1])} / {len(m['bare'].m_largest[1])} / "
                     f"{len(m['upload'].m_largest[1])}"])
    med = {key: bl.fnMedian(values) for key, values in figures.items()}
    rows.append(["median", f"{med['pane_med']:.1f} / {med['pane_max']:.1f}",
                 f"{med['bare_med']:.1f} / {med['bare_max']:.1f}", f"**{med['ratio']:.2f}**",
                 f"{med['up_med']:.1f} / **{med['up_max']:.1f}**", f"**{med['up_ratio']:.2f}**", "", ""])
    last = results[-1][2]
    notes = [
        f"Largest upload sample of all rounds: {max(figures['up_max']):.1f} MiB. Ratios: Corvalen's median over the "
        "bare view's median on the sign-in page; Corvalen's largest upload sample over the bare view's median.",
        "Processes and their PSS in MiB at the largest sample of the last round — sign-in pane: "
        f"{last['pane'].fnMembers()}; bare view: {last['bare'].fnMembers()}; upload: {last['upload'].fnMembers()}.",
        "Other Qt WebEngine processes seen on the machine during the benchmark: "
        + (f"**{len(foreign)} — the figures are disturbed; run again without them**" if foreign else "none") + ".",
        load.fnLine()]
    bl.fnPrintTable(
        f"3. Whole-tree memory: PSS of the program and all its helper processes, MiB — target during the upload of "
        f"a {options.size_mib} MiB photo <= 110 MiB: {bl.fnVerdict(med['up_max'], 110)} ({med['up_max']:.1f}, "
        "median of each round's largest sample)",
        ["round", "Corvalen, sign-in pane (median / max)", "bare view, same page (median / max)", "ratio",
         f"Corvalen, upload of {options.size_mib} MiB (median / max)", "upload / bare view",
         "samples (pane / bare / upload)", "processes (pane / bare / upload)"],
        rows, notes)


if __name__ == "__main__":
    main()
