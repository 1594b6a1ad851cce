#!/usr/bin/env python3
"""Benchmark 2, CPU per GiB: user + system CPU of the whole process tree per GiB of photos sent,
Corvalen (with its browser engine's helper processes) against curl sending the same photos to the
same stand-in.

Each client runs under a reaper (proctree.py): a child subreaper that reaps every process of the
tree with wait4 (helpers that outlive Corvalen included) and sums their rusage. Each client is run
with one photo and with the whole batch; the batch's cost less the one-photo run's, over the
bytes between them, is the cost per byte, free of the fixed cost (start, sign-in, browser pane,
board, exit) that the one-photo run's intercept shows. What arrived is counted in the stand-in's
database. The stand-in's own CPU is not counted for either client. A round runs the four in
one order, the next round in the reverse order."""

import argparse
import os
import shutil

import benchlib as bl
import proctree
import throughput

kGiB = 1 << 30


class CTreeRun:
    """One client run's CPU: the whole tree, and the root program's own share (from its zombie's
    /proc stat, so in clock ticks)."""

    def __init__(self, report, nbytes):
        self.m_nBytes = nbytes
        self.m_dTotal = proctree.fnTreeCpu(report)
        roots = [p for p in report["processes"] if p["root"]]
        self.m_dRootSelf = roots[0]["self"] if roots and roots[0]["self"] is not None else float("nan")
        self.m_nProcesses = len(report["processes"])
        self.m_nKilled = report["killed_lingering"]

    def fnHelpers(self):
        return self.m_dTotal - self.m_dRootSelf


def fnUnderReaper(folder, argv, env, what):
    report = os.path.join(folder, "tree.json")
    with open(os.path.join(folder, "client.log"), "ab") as log:
        reaper = proctree.fnStartReaper(argv, report, log, env)
    code = bl.fnFinish(reaper, 900, what)
    return code, proctree.fnReadReport(report)


def fnRunCorvalen(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        env = bl.fnCorvalenEnv(standin, folder)
        photo_list = bl.fnWritePhotoList(os.path.join(folder, "photos.ini"), photos)
        code, report = fnUnderReaper(folder, [bl.fnProgram("Corvalen"), photo_list], env, "Corvalen")
        if code != 0 or not os.path.exists(os.path.join(folder, "opened-urls.txt")):
            raise SystemExit(f"Corvalen did not finish its batch (exit {code}); see {folder}/client.log")
        return CTreeRun(report, bl.fnCheckArrived(standin.fnStoredPins(), photos, f"Corvalen ({folder})"))
    finally:
        standin.fnStop()


def fnRunCurl(folder, photos):
    standin = bl.CStandIn(folder)
    try:
        config = throughput.fnPrepareCurl(standin, folder, photos)
        code, report = fnUnderReaper(folder, ["curl", "--config", config], None, "curl")
        if code != 0:
            raise SystemExit(f"curl failed with exit {code}; see {folder}/client.log")
        return CTreeRun(report, bl.fnCheckArrived(standin.fnStoredPins(), photos, f"curl ({folder})"))
    finally:
        standin.fnStop()


def fnPerByte(one, batch):
    """(CPU s per GiB, fixed CPU s) from a one-photo run and a batch run."""
    per_byte = (batch.m_dTotal - one.m_dTotal) / (batch.m_nBytes - one.m_nBytes)
    return per_byte * kGiB, one.m_dTotal - per_byte * one.m_nBytes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--size-mib", type=int, default=25)
    parser.add_argument("--rounds", type=int, default=7,
                        help="default 7: the fixed cost scatters by a few hundredths of a second per run")
    options = parser.parse_args()
    if options.photos < 2:
        parser.error("--photos must be at least 2 (the batch is set against one photo)")

    load = bl.CLoad()
    folder = bl.fnWorkDir("cpu")
    scans = os.path.join(folder, "scans")
    os.makedirs(scans)
    photos = bl.fnMakeRandomPhotos(scans, options.photos, options.size_mib * bl.kMiB)
    runs = [("Corvalen", 1, fnRunCorvalen), ("Corvalen", options.photos, fnRunCorvalen),
            ("curl", 1, fnRunCurl), ("curl", options.photos, fnRunCurl)]
    results = []
    try:
        for n in range(options.rounds):
            order = runs if n % 2 == 0 else runs[::-1]
            measured = {}
            for name, count, run in order:
                run_folder = os.path.join(folder, f"round{n}-{name}-{count}")
                os.makedirs(run_folder)
                measured[(name, count)] = run(run_folder, photos[:count])
                shutil.rmtree(os.path.join(run_folder, "images"), ignore_errors=True)
            results.append((n + 1, order[0][0], measured))
    finally:
        shutil.rmtree(scans, ignore_errors=True)

    rows, figures = [], {k: [] for k in ("c1", "cn", "h1", "hn", "cgib", "cfix", "u1", "un", "ugib", "ufix",
                                         "ratio")}
    batch = options.photos
    for n, first, m in results:
        c1, cn, u1, un = m[("Corvalen", 1)], m[("Corvalen", batch)], m[("curl", 1)], m[("curl", batch)]
        cgib, cfix = fnPerByte(c1, cn)
        ugib, ufix = fnPerByte(u1, un)
        ratio = cgib / ugib
        for key, value in (("c1", c1.m_dTotal), ("cn", cn.m_dTotal), ("h1", c1.fnHelpers()),
                           ("hn", cn.fnHelpers()), ("cgib", cgib), ("cfix", cfix), ("u1", u1.m_dTotal),
                           ("un", un.m_dTotal), ("ugib", ugib), ("ufix", ufix), ("ratio", ratio)):
            figures[key].append(value)
        rows.append([f"{n} ({first} first)", f"{c1.m_dTotal:.2f}", f"{cn.m_dTotal:.2f}",
                     f"{c1.fnHelpers():.2f} / {cn.fnHelpers():.2f}", f"{cgib:.3f}", f"{cfix:.2f}",
                     f"{u1.m_dTotal:.3f}", f"{un.m_dTotal:.3f}", f"{ugib:.3f}", f"{ufix:.3f}", f"{ratio:.2f}"])
    med = {key: bl.fnMedian(values) for key, values in figures.items()}
    rows.append(["median", f"{med['c1']:.2f}", f"{med['cn']:.2f}", f"{med['h1']:.2f} / {med['hn']:.2f}",
                 f"**{med['cgib']:.3f}**", f"**{med['cfix']:.2f}**", f"{med['u1']:.3f}", f"{med['un']:.3f}",
                 f"**{med['ugib']:.3f}**", f"{med['ufix']:.3f}", f"**{med['ratio']:.2f}**"])
    batch_mib = batch * options.size_mib
    last = results[-1][2]
    killed = sum(r.m_nKilled for _, _, m in results for r in m.values())
    processes = (f"Processes the reaper reaped in the last round (those reaped inside the tree count in their "
                 f"parent's figure): Corvalen {last[('Corvalen', 1)].m_nProcesses} with 1 photo and "
                 f"{last[('Corvalen', batch)].m_nProcesses} with {batch}, curl {last[('curl', batch)].m_nProcesses}. "
                 f"Helpers killed because they outlived their program by {proctree.kLinger} s: {killed} in all runs.")
    bl.fnPrintTable(
        f"2. CPU per GiB: user + system CPU of the whole process tree, 1 photo against {batch} photos of "
        f"{options.size_mib} MiB — target ratio per byte <= 1.1: {bl.fnVerdict(med['ratio'], 1.1)} "
        f"({med['ratio']:.2f})",
        ["round", "Corvalen 1 photo s", f"Corvalen {batch} photos s", "of which helpers s (1 / " + str(batch) + ")",
         "Corvalen s/GiB", "Corvalen fixed s", "curl 1 photo s", f"curl {batch} photos s", "curl s/GiB",
         "curl fixed s", "ratio per byte"],
        rows,
        [f"Per GiB = (CPU of {batch} photos - CPU of 1 photo) / ({batch_mib} MiB - {options.size_mib} MiB); "
         "fixed = CPU of 1 photo - its bytes x the cost per byte. Helpers = the tree's CPU less the Corvalen "
         "process's own (browser engine processes, the opener).", processes, load.fnLine()])


if __name__ == "__main__":
    main()
