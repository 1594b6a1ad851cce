#!/usr/bin/env python3
"""Benchmark 12, kept sign-in: a v5 run with a kept sign-in ("Keep me signed in on this computer"
chosen on an earlier run) against today's run that signs in on the sign-in page, same photo, same
stand-in.

(a) Launch to the first pin request (start of the first POST /v5/pins in the stand-in's log) of a
kept run, against today's launch to the sign-in page (end of the GET /oauth/ reply of a stand-in
without auto-approve, as benchmark 4 takes it; then "Corvalen q").
(b) The run's fixed CPU cost: user + system CPU of the whole process tree (proctree.py) of a run
with one photo of 100 KiB, whose bytes cost next to nothing: kept run against today's sign-in run
(stand-in with auto-approve).
(c) Whole-tree PSS while the photo goes out, sampled every 20 ms while Corvalen holds it open and
has read 2-98 % of it: kept run against today's. The v5 API takes a photo as it is up to 20 MB
(larger ones are converted to JPEG first), so the upload here is of a 20 MB JPEG-headed photo sent
as base64 JSON (27 MB of body), the largest a v5 run sends as it is; a 2 GiB upload exists on v1
only, which has no kept sign-in.

The kept sign-in needs a desktop keyring: the script runs itself inside tests/keep/with-keyring.py
(gnome-keyring on a private session bus) unless it already runs beside one."""

import argparse
import os
import sys
import time

import benchlib as bl
import proctree

kHere = os.path.dirname(os.path.abspath(__file__))


def fnHome(folder, keep):
    home = os.path.join(folder, "home-kept" if keep else "home-today")
    os.makedirs(os.path.join(home, ".config", "corvalen"), exist_ok=True)
    with open(os.path.join(home, ".config", "corvalen", "corvalen.conf"), "w") as conf:
        conf.write(f"[Service]\nKeepSignedIn={'true' if keep else 'false'}\n")
    return home


def fnEnv(standin, folder, home):
    env = bl.fnV5Env(bl.fnCorvalenEnv(standin, folder), folder)
    env["HOME"] = home
    return env


def fnPins(standin, since):
    return [e for e in standin.fnEntries() if e.m_strMethod == "POST" and e.m_strPath == "/v5/pins"
            and e.m_dStart >= since]


def fnTreeRun(standin, folder, home, photo, samples=None):
    """One whole run under the reaper: (launch to first pin request s, tree CPU s); PSS samples
    (KiB) of the upload go into samples."""
    env = fnEnv(standin, folder, home)
    launched = bl.fnNow()
    with open(os.path.join(folder, "corvalen.log"), "ab") as log:
        reaper = proctree.fnStartReaper([bl.fnProgram("Corvalen"), photo], os.path.join(folder, "tree.json"), log,
                                        env)
    size, corvalen = os.path.getsize(photo), None
    while reaper.poll() is None:
        total, members = proctree.fnTreePss(reaper.pid)
        corvalen = corvalen or next((pid for pid, comm, _ in members if comm == "Corvalen"), None)
        read = fnBytesRead(corvalen) if corvalen else None
        if samples is not None and read is not None and 0.02 * size <= read <= 0.98 * size:
            samples.append((total, len(members)))
        time.sleep(0.02)
    if bl.fnFinish(reaper, 60, "Corvalen") != 0:
        raise SystemExit(f"Corvalen failed; see {folder}/corvalen.log")
    deadline = time.monotonic() + 10
    while not fnPins(standin, launched) and time.monotonic() < deadline:
        time.sleep(0.02)
    pins = fnPins(standin, launched)
    if not pins:
        raise SystemExit(f"No pin request was logged; see {folder}/corvalen.log")
    return pins[0].m_dStart - launched, proctree.fnTreeCpu(proctree.fnReadReport(os.path.join(folder, "tree.json")))


def fnBytesRead(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            for line in io:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fnPageRun(standin, folder, home, photo):
    """Today's launch to the sign-in page, then "Corvalen q"."""
    env = fnEnv(standin, folder, home)
    launched = bl.fnNow()
    process = bl.fnStartCorvalen([photo], env, folder)
    page, deadline = None, time.monotonic() + 60
    while page is None and time.monotonic() < deadline:
        page = next((e for e in standin.fnEntries() if e.m_strMethod == "GET" and e.m_strPath.rstrip("/") == "/oauth"
                     and e.m_dStart >= launched), None)
        time.sleep(0.01)
    bl.fnFinish(bl.fnStartCorvalen(["q"], env, folder), 10, "Corvalen q")
    bl.fnFinish(process, 10, "Corvalen after q")
    if page is None or page.m_nStatus != 200:
        raise SystemExit(f"Corvalen did not load the sign-in page; see {folder}/corvalen.log")
    return page.m_dEnd - launched


def fnPhoto(path, size):
    with open(path, "wb") as photo:
        photo.write(b"\xff\xd8\xff\xe0")
        photo.write(os.urandom(size - 4))
    return path


def main():
    if not os.environ.get("CORVALEN_KEYRING_HOME"):
        wrapper = os.path.join(kHere, "..", "tests", "keep", "with-keyring.py")
        os.execv(sys.executable, [sys.executable, wrapper, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--upload-mib", type=int, default=19, help="the photo of (c) (default 19)")
    options = parser.parse_args()

    load = bl.CLoad()
    folder = bl.fnWorkDir("keptsignin")
    small = fnPhoto(os.path.join(folder, "small.jpg"), 100 * 1024)
    large = fnPhoto(os.path.join(folder, "large.jpg"), options.upload_mib * bl.kMiB)
    kept_home, today_home = fnHome(folder, True), fnHome(folder, False)
    approving = bl.CStandIn(os.path.join(folder, "approving"), v5_client=True)
    paging = bl.CStandIn(os.path.join(folder, "paging"), auto_approve=False, v5_client=True)
    figures = {k: [] for k in ("kept_first_pin", "page", "kept_cpu", "today_cpu", "kept_pss", "today_pss")}
    members = {}
    try:
        # The first kept run signs in on the page and keeps the sign-in for the rounds after it.
        warm = os.path.join(folder, "warm-up")
        os.makedirs(warm)
        fnTreeRun(approving, warm, kept_home, small)
        for n in range(options.rounds):
            runs = [("kept", kept_home), ("today", today_home)]
            if n % 2:
                runs.reverse()
            for name, home in runs:
                run = os.path.join(folder, f"round{n}-{name}")
                os.makedirs(run)
                first_pin, cpu = fnTreeRun(approving, run, home, small)
                figures[f"{name}_cpu"].append(cpu)
                if name == "kept":
                    figures["kept_first_pin"].append(first_pin)
                samples = []
                upload = os.path.join(run, "upload")
                os.makedirs(upload)
                fnTreeRun(approving, upload, home, large, samples)
                figures[f"{name}_pss"].append(max(s for s, _ in samples) / 1024 if samples else float("nan"))
                members[name] = max(samples)[1] if samples else 0
            page = os.path.join(folder, f"round{n}-page")
            os.makedirs(page)
            figures["page"].append(fnPageRun(paging, page, today_home, small))
    finally:
        approving.fnStop()
        paging.fnStop()
        for path in (small, large):
            os.remove(path)
    med = {k: bl.fnMedian(v) for k, v in figures.items()}
    ratio = med["kept_first_pin"] / med["page"]
    rows = [[str(n + 1), f"{figures['kept_first_pin'][n] * 1000:.0f}", f"{figures['page'][n] * 1000:.0f}",
             f"{figures['kept_cpu'][n]:.3f}", f"{figures['today_cpu'][n]:.3f}", f"{figures['kept_pss'][n]:.1f}",
             f"{figures['today_pss'][n]:.1f}"] for n in range(options.rounds)]
    rows.append(["median", f"{med['kept_first_pin'] * 1000:.0f}", f"{med['page'] * 1000:.0f}",
                 f"**{med['kept_cpu']:.3f}**", f"{med['today_cpu']:.3f}", f"**{med['kept_pss']:.1f}**",
                 f"{med['today_pss']:.1f}"])
    bl.fnPrintTable(
        "12. Kept sign-in (v5) against today's sign-in — targets: launch to first pin <= 0.5 x today's launch to "
        f"the sign-in page: {bl.fnVerdict(ratio, 0.5)} ({ratio:.2f}); fixed CPU <= 0.31 s / 3: "
        f"{bl.fnVerdict(med['kept_cpu'], 0.31 / 3)} ({med['kept_cpu']:.3f} s); whole-tree PSS during the upload "
        f"<= 64 MiB: {bl.fnVerdict(med['kept_pss'], 64)} ({med['kept_pss']:.1f} MiB)",
        ["round", "kept: launch to first pin ms", "today: launch to sign-in page ms", "kept: tree CPU s",
         "today: tree CPU s", f"kept: PSS during {options.upload_mib} MiB upload, max MiB", "today: same, MiB"],
        rows,
        [f"Processes in the tree at the largest upload sample: kept {members.get('kept')}, today "
         f"{members.get('today')}. CPU: whole run with one photo of 100 KiB (its bytes cost next to nothing).",
         load.fnLine()])


if __name__ == "__main__":
    main()
