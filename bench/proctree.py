#!/usr/bin/env python3
"""A whole process tree, measured: CPU time of every process it ever held, and the summed PSS of
the processes it holds at a moment.

Run as a program, this file is the tree's reaper:

    python3 proctree.py --report FILE [--limit SECONDS] [--linger SECONDS] -- PROGRAM ARGS...

It makes itself a child subreaper (prctl PR_SET_CHILD_SUBREAPER), starts PROGRAM, and reaps every
process of the tree with wait4, including the helpers that outlive their parent and would
otherwise go to init (a browser engine's zygote and renderers, a detached opener). The rusage
wait4 returns for a process holds its own CPU and that of the children it reaped itself, so the
sum over all processes this reaper reaps is the tree's CPU, each process counted once. When the
tree is empty it writes FILE (JSON) and exits with PROGRAM's exit status. Processes still running
LINGER seconds after PROGRAM ended, or anything left after LIMIT seconds, are killed (and marked
so in FILE). SIGTERM to the reaper is passed on to PROGRAM.

Imported, it offers the tree's members and their PSS (/proc/PID/smaps_rollup) for sampling, and
a starter for the reaper. The reaper's own CPU and memory are never counted: it is the tree's
root, not a member."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import threading
import time

kPrSetChildSubreaper = 36
kTicks = os.sysconf("SC_CLK_TCK")
kLinger = 10  # s a helper may outlive its program before it is killed


def fnStat(pid):
    """(comm, ppid, self CPU s, reaped children's CPU s) from /proc/PID/stat, or None."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is field 3 (state): ppid is field 4, utime..cstime are fields 14..17.
    return comm, int(fields[1]), (int(fields[11]) + int(fields[12])) / kTicks, \
        (int(fields[13]) + int(fields[14])) / kTicks


def fnDescendants(root):
    """PIDs of every process below root (not root itself), from the parent links in /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = fnStat(int(name))
            if stat:
                children.setdefault(stat[1], []).append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def fnPssKiB(pid):
    """The process's proportional set size in KiB, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fnTreePss(root):
    """One sample of the tree below root: (total PSS KiB, [(pid, comm, PSS KiB)])."""
    members = []
    for pid in fnDescendants(root):
        pss = fnPssKiB(pid)
        stat = fnStat(pid)
        if pss is not None and stat is not None:
            members.append((pid, stat[0], pss))
    return sum(m[2] for m in members), members


def fnComm(pid):
    stat = fnStat(pid)
    return stat[0] if stat else "?"


def fnStartReaper(argv, report, log, env=None, limit=900, linger=kLinger):
    """Starts PROGRAM under a reaper (see the module's text); returns the reaper's Popen. The tree
    is everything below the reaper's PID; its report is read with fnReadReport once it ended."""
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--report", report, "--limit", str(limit),
                             "--linger", str(linger), "--"] + list(argv),
                            env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def fnReadReport(path):
    with open(path) as text:
        return json.load(text)


def fnTreeCpu(report):
    """Seconds of user + system CPU of the whole tree."""
    return sum(p["user"] + p["system"] for p in report["processes"])


# --- the reaper itself -------------------------------------------------------------------------


def fnKillTree(sig):
    for pid in fnDescendants(os.getpid()):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def fnReaperMain(args):
    report_path, limit, linger = None, 900.0, float(kLinger)
    while args and args[0] != "--":
        option, value, args = args[0], args[1], args[2:]
        if option == "--report":
            report_path = value
        elif option == "--limit":
            limit = float(value)
        elif option == "--linger":
            linger = float(value)
        else:
            sys.exit(f"proctree: unknown option {option}")
    argv = args[1:]
    if not report_path or not argv:
        sys.exit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(kPrSetChildSubreaper, 1, 0, 0, 0) != 0:
        sys.exit(f"proctree: prctl(PR_SET_CHILD_SUBREAPER) failed: {os.strerror(ctypes.get_errno())}")

    started = time.time()
    root = os.posix_spawnp(argv[0], argv, os.environ)
    root_ended = threading.Event()
    killed = []

    def fnTerm(_signum, _frame):
        try:
            os.kill(root, signal.SIGTERM)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGTERM, fnTerm)

    def fnWatchdog():
        # Lingering helpers get LINGER seconds after the program ended; the whole tree LIMIT.
        if not root_ended.wait(limit):
            killed.extend(fnDescendants(os.getpid()))
            fnKillTree(signal.SIGKILL)
            root_ended.wait()
        time.sleep(linger)
        left = fnDescendants(os.getpid())
        if left:
            killed.extend(left)
            fnKillTree(signal.SIGKILL)

    threading.Thread(target=fnWatchdog, daemon=True).start()
    processes, root_status = [], None
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if info is None:
            continue
        pid = info.si_pid
        stat = fnStat(pid)  # still readable while the process is a zombie
        _, status, usage = os.wait4(pid, 0)
        processes.append({
            "pid": pid, "comm": stat[0] if stat else "?", "user": usage.ru_utime, "system": usage.ru_stime,
            "self": stat[2] if stat else None, "reaped_children": stat[3] if stat else None,
            "maxrss_kib": usage.ru_maxrss, "ended": time.time(), "root": pid == root,
            "killed": pid in killed})
        if pid == root:
            root_status = os.waitstatus_to_exitcode(status)
            root_ended.set()
    report = {"started": started, "ended": time.time(), "exit": root_status, "processes": processes,
              "killed_lingering": len(killed)}
    with open(report_path + ".tmp", "w") as out:
        json.dump(report, out, indent=1)
    os.replace(report_path + ".tmp", report_path)
    return 0 if root_status is None else (root_status if root_status >= 0 else 128 - root_status)


if __name__ == "__main__":
    sys.exit(fnReaperMain(sys.argv[1:]))
