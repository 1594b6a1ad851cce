#!/usr/bin/env python3
"""Runs a command beside a desktop keyring of its own: a private session bus (dbus-run-session)
with gnome-keyring-daemon's Secret Service on it, its login keyring made and unlocked with a test
password, in a temporary home that is removed afterwards. The command sees the bus in
DBUS_SESSION_BUS_ADDRESS and the keyring's home in CORVALEN_KEYRING_HOME; its exit status is
this script's. Whatever the keyring daemon left running is ended, so nothing outlives the run.

Usage: with-keyring.py COMMAND [ARG...]
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile

PR_SET_CHILD_SUBREAPER = 36
START = ('printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null '
         '|| exit 125; exec "$@"')


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rfind(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    # The keyring daemon forks away from the shell; as the subreaper this process gets it back.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    home = tempfile.mkdtemp(prefix="corvalen-keyring-")
    runtime = os.path.join(home, "runtime")
    os.mkdir(runtime, 0o700)
    env = {**os.environ, "HOME": home, "XDG_RUNTIME_DIR": runtime, "CORVALEN_KEYRING_HOME": home}
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    try:
        status = subprocess.call(["dbus-run-session", "--", "sh", "-c", START, "sh", *sys.argv[1:]], env=env)
    finally:
        for pid in children(os.getpid()):
            try:
                os.kill(pid, signal.SIGTERM)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        shutil.rmtree(home, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
