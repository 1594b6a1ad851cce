"""Shared pieces of the benchmarks: the stand-in service, its request log, photo lists, runs of
Corvalen and the printed tables. Standard library only; everything talks to loopback."""

import hashlib
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse

kRepo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fnRegistration(name):
    """A constant of the app's registration, read from the one place the C++ code takes it from."""
    with open(os.path.join(kRepo, "rules", "Registration.h")) as header:
        found = re.search(name + r'\s*=\s*"([^"]*)"', header.read())
    if not found:
        sys.exit(f"{name} is missing from rules/Registration.h")
    return found.group(1)


kClientId = fnRegistration("kClientId")
kClientSecret = fnRegistration("kClientSecret")
kUser, kPassword = "demo", "demo-pass"
kBoardPath = kUser + "/brevan-quillo"
kMiB = 1 << 20
# The app the v5 rows register with the stand-in (--client) and give Corvalen in its environment.
kV5ClientId, kV5ClientSecret = "77123", "bench-v5-secret"

# start=<s.us> end=<s.us> peer=ADDR:PORT METHOD /path status=N in=BYTES
kLogLine = re.compile(
    r"start=(?P<start>[\d.]+) end=(?P<end>[\d.]+) peer=(?P<peer>\S+) (?P<method>\S+) (?P<path>\S+) "
    r"status=(?P<status>\d+) in=(?P<bytes>\d+)")


def fnBinDir():
    """Where the built programs are: $CORVALEN_BUILD/bin, by default the repository's build/."""
    build = os.environ.get("CORVALEN_BUILD", os.path.join(kRepo, "build"))
    return os.path.join(os.path.abspath(build), "bin")


def fnProgram(name):
    path = os.path.join(fnBinDir(), name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is missing: build it first (see bench/README.md).")
    return path


def fnWorkDir(name):
    """A fresh scratch folder for one benchmark under $CORVALEN_BENCH_DIR (default /tmp)."""
    root = os.environ.get("CORVALEN_BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "corvalen-bench"))
    path = os.path.join(root, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class CLogEntry:
    def __init__(self, match):
        self.m_dStart = float(match["start"])
        self.m_dEnd = float(match["end"])
        self.m_strPeer = match["peer"]
        self.m_strMethod = match["method"]
        self.m_strPath = match["path"]
        self.m_nStatus = int(match["status"])
        self.m_nBytesIn = int(match["bytes"])

    def fnIsPin(self):
        return self.m_strMethod == "POST" and self.m_strPath.rstrip("/") == "/v1/pins"


# pin id=N board=USER/SLUG bytes=N sha256=HEX type=TYPE file="NAME" note="TEXT"
kListPin = re.compile(r'pin id=(?P<id>\d+) board=(?P<board>\S+) bytes=(?P<bytes>\d+) sha256=(?P<sha>\S+) '
                      r'type=(?P<type>\S+) file="(?P<file>.*)" note=')


class CStoredPin:
    def __init__(self, match):
        self.m_strBoard = match["board"]
        self.m_nBytes = int(match["bytes"])
        self.m_strSha256 = match["sha"]
        self.m_strFileName = match["file"]


kDigests = {}


def fnDigest(path):
    """SHA-256 of a photo, computed once per path (the random photos have theirs from their making)."""
    if path not in kDigests:
        digest = hashlib.sha256()
        with open(path, "rb") as photo:
            while block := photo.read(4 * kMiB):
                digest.update(block)
        kDigests[path] = digest.hexdigest()
    return kDigests[path]


def fnCheckArrived(pins, photos, what):
    """Every photo stored exactly once and whole on the board, judged from the stand-in's database
    (size and SHA-256); exits otherwise. Returns the photos' bytes."""
    want = sorted((fnDigest(path), os.path.getsize(path)) for path in photos)
    have = sorted((pin.m_strSha256, pin.m_nBytes) for pin in pins if pin.m_strBoard == kBoardPath)
    if have != want:
        whole = sum(1 for item in have if item in want)
        sys.exit(f"{what}: {len(have)} pins on {kBoardPath} in the stand-in's database for {len(want)} photos, "
                 f"{whole} of them matching a photo whole")
    return sum(size for _, size in have)


class CStandIn:
    """One stand-in service on a free loopback port with its own database, image folder and log."""

    def __init__(self, folder, auto_approve=True, v5_client=False, extra=()):
        self.m_strLog = os.path.join(folder, "requests.log")
        self.m_strDb = os.path.join(folder, "service.db")
        self.m_strImages = os.path.join(folder, "images")
        args = [fnProgram("corvalen-service"), "--port", "0", "--db", self.m_strDb,
                "--data", self.m_strImages, "--user", f"{kUser}:{kPassword}",
                "--log", self.m_strLog]
        if auto_approve:
            args += ["--auto-approve", kUser]
        if v5_client:
            args += ["--client", f"{kV5ClientId}:{kV5ClientSecret}"]
        args += list(extra)
        self.m_process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.m_process.stdout.readline()
        if not line.startswith("Listening on "):
            self.fnStop()
            sys.exit("The stand-in service did not start.")
        self.m_strUrl = line.split()[-1]
        self.m_strHostPort = urllib.parse.urlsplit(self.m_strUrl).netloc

    def fnStop(self):
        if self.m_process.poll() is None:
            self.m_process.terminate()
            try:
                self.m_process.wait(10)
            except subprocess.TimeoutExpired:
                self.m_process.kill()
                self.m_process.wait()

    def fnEntries(self):
        if not os.path.exists(self.m_strLog):
            return []
        with open(self.m_strLog) as log:
            return [CLogEntry(m) for m in map(kLogLine.match, log) if m]

    def fnStoredPins(self):
        """The pins in the stand-in's database (its --list), committed before their reply went out."""
        result = subprocess.run([fnProgram("corvalen-service"), "--list", "--db", self.m_strDb, "--data",
                                 self.m_strImages], capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            sys.exit(f"corvalen-service --list failed: {result.stderr.strip()}")
        return [CStoredPin(m) for m in map(kListPin.match, result.stdout.splitlines()) if m]

    def fnPinEntries(self, count, seconds=10):
        """The request log once it holds at least count pin lines: a line is written after its reply
        has gone out, so right after the client's exit the last ones may still be missing."""
        deadline = time.monotonic() + seconds
        while True:
            entries = self.fnEntries()
            if sum(e.fnIsPin() for e in entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.02)

    def fnAuthorizeUrl(self, state="bench"):
        query = urllib.parse.urlencode({"response_type": "code", "redirect_uri": self.m_strUrl + "/en/",
                                        "client_id": kClientId, "scope": "read_public,write_public",
                                        "state": state})
        return self.m_strUrl + "/oauth/?" + query

    def fnRequest(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection(self.m_strHostPort, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, reply.getheader("Location", ""), reply.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def fnSignIn(self):
        """The OAuth round the program makes (auto-approve): returns an access token."""
        _, location, _ = self.fnRequest("GET", self.fnAuthorizeUrl()[len(self.m_strUrl):])
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"][0]
        form = urllib.parse.urlencode({"grant_type": "authorization_code", "client_id": kClientId,
                                       "client_secret": kClientSecret, "code": code})
        _, _, text = self.fnRequest("POST", "/v1/oauth/token", form,
                                    {"Content-Type": "application/x-www-form-urlencoded"})
        return re.search(r'"access_token": "([^"]+)"', text).group(1)

    def fnCreateBoard(self, token, description):
        boundary = "benchboundary7f3a"
        parts = [("name", "Brevan Quillo"), ("description", description)]
        body = "".join(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'
                       for k, v in parts) + f"--{boundary}--\r\n"
        status, _, text = self.fnRequest("POST", "/v1/boards/?access_token=" + token, body.encode(),
                                         {"Content-Type": f"multipart/form-data; boundary={boundary}"})
        if status >= 300:
            sys.exit(f"The board could not be created: HTTP {status} {text}")


def fnPinNote():
    """The note Corvalen sends, from the scanner settings file beside it."""
    fields = {}
    path = os.path.join(fnBinDir(), "Cindral.ini")
    if os.path.exists(path):
        with open(path) as ini:
            for line in ini:
                key, _, value = line.strip().partition("=")
                fields[key] = value
    return "created by " + fields.get("Manufacturer", "") + " " + fields.get("Product", "")


def fnMakeRandomPhotos(folder, count, size):
    """count photos of size bytes of random data (nothing to gain from compression or dedup)."""
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"scan-{i:02d}.tif")
        digest = hashlib.sha256()
        with open("/dev/urandom", "rb") as source, open(path, "wb") as photo:
            left = size
            while left:
                block = source.read(min(left, 4 * kMiB))
                digest.update(block)
                left -= photo.write(block)
        kDigests[path] = digest.hexdigest()
        paths.append(path)
    return paths


def fnMakeSparsePhoto(path, size):
    with open(path, "wb") as photo:
        photo.truncate(size)
    return path


def fnWritePhotoList(path, photos):
    with open(path, "w") as ini:
        ini.write(f"[Photos]\nPhotoNumber={len(photos)}\n")
        for i, photo in enumerate(photos):
            ini.write(f"PhotoFileName{i}={photo}\n")
    return path


def fnCorvalenEnv(standin, folder):
    """Environment of one Corvalen run: the v1 API (fnV5Env makes it v5), offscreen, a private
    runtime folder, a recording xdg-open."""
    runtime = os.path.join(folder, "runtime")
    fake_bin = os.path.join(folder, "fake-bin")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(fake_bin, exist_ok=True)
    opener = os.path.join(fake_bin, "xdg-open")
    with open(opener, "w") as script:
        script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{folder}/opened-urls.txt"\n')
    os.chmod(opener, 0o755)
    env = dict(os.environ)
    env.update({"CORVALEN_API": "v1", "CORVALEN_API_URL": standin.m_strUrl, "CORVALEN_WEB_URL": standin.m_strUrl,
                "CORVALEN_REDIRECT_URI": standin.m_strUrl + "/en/", "CORVALEN_RUNTIME_DIR": runtime,
                "QT_QPA_PLATFORM": "offscreen", "QTWEBENGINE_DISABLE_SANDBOX": "1",
                "PATH": fake_bin + os.pathsep + env.get("PATH", "")})
    return env


def fnV5Env(env, folder):
    """A Corvalen environment (fnCorvalenEnv) made to speak v5 with the bench's app, and given a
    fresh private temporary folder of its own (TMPDIR) whose leftovers fnLeftovers lists. As in a
    desktop session, XDG_RUNTIME_DIR is set (else Qt makes $TMPDIR/runtime-$USER itself)."""
    tmp, runtime = os.path.join(folder, "tmpdir"), os.path.join(folder, "xdg-runtime")
    for made in (tmp, runtime):
        shutil.rmtree(made, ignore_errors=True)
        os.makedirs(made, mode=0o700)
    env = dict(env)
    env.update({"CORVALEN_API": "v5", "CORVALEN_CLIENT_ID": kV5ClientId, "CORVALEN_CLIENT_SECRET": kV5ClientSecret,
                "TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime})
    return env


def fnLeftovers(env):
    """What is left in the temporary folder fnV5Env gave the program: relative paths, a folder
    with "/" after it (and "(empty)" when it is), a file with its size."""
    root, left = env["TMPDIR"], []
    for here, folders, files in os.walk(root):
        for name in folders:
            path = os.path.join(here, name)
            left.append(os.path.relpath(path, root) + "/" + ("" if os.listdir(path) else " (empty)"))
        for name in files:
            path = os.path.join(here, name)
            left.append(f"{os.path.relpath(path, root)} ({os.lstat(path).st_size} bytes)")
    return sorted(left)


def fnAddTiffSide(parser):
    """The --side option of the v5 rows: the TIFF's width and height."""
    parser.add_argument("--side", type=int, default=13376,
                        help="the TIFF's width and height in pixels (default 13376: 1024 MiB of 16-bit RGB)")


def fnMakeTiff(path, side, folder):
    """A 16-bit RGB TIFF of side x side pixels (6 bytes each, uncompressed), made with the vips
    command (libvips-tools): three Perlin noise fields (colour clouds about a twentieth of the
    side across) with a grey Gaussian grain on top, so that its JPEG compresses like a scan, not
    like a flat field. The intermediate .v files go to folder and are removed."""
    if not shutil.which("vips"):
        sys.exit("The vips command is missing: apt-get install libvips-tools")
    cell, size = str(max(side // 20, 8)), [str(side), str(side)]
    # Each step, and the intermediate files it leaves unused (at most about 5 GiB at once for 1 GiB).
    steps = [(["perlin", f"p{n}.v"] + size + ["--cell-size", cell, "--seed", str(n)], []) for n in (1, 2, 3)]
    steps += [(["bandjoin", "p1.v p2.v p3.v", "j.v"], ["p1.v", "p2.v", "p3.v"]),
              (["linear", "j.v", "l.v", "22000 22000 22000", "32768 30000 28000"], ["j.v"]),
              (["gaussnoise", "n.v"] + size + ["--mean", "0", "--sigma", "2500", "--seed", "4"], []),
              (["add", "l.v", "n.v", "a.v"], ["l.v", "n.v"]),
              (["cast", "a.v", os.path.abspath(path), "ushort"], ["a.v"])]
    try:
        for step, done in steps:
            subprocess.run(["vips"] + step, cwd=folder, check=True, stdin=subprocess.DEVNULL)
            for name in done:
                os.remove(os.path.join(folder, name))
    finally:
        for name in ("p1.v", "p2.v", "p3.v", "j.v", "n.v", "l.v", "a.v"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
    return path


def fnStartCorvalen(args, env, folder, wrapper=()):
    log = open(os.path.join(folder, "corvalen.log"), "ab")
    return subprocess.Popen(list(wrapper) + [fnProgram("Corvalen")] + list(args), env=env,
                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def fnFinish(process, seconds, what):
    """Waits a bounded time; a run that overstays is killed and reported."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        sys.exit(f"{what} did not end within {seconds} s and was killed.")


def fnPinPhase(entries):
    """From the first pin request's start to the last pin reply's end; with the pins themselves."""
    pins = [e for e in entries if e.fnIsPin()]
    if not pins:
        return None, pins
    return max(e.m_dEnd for e in pins) - min(e.m_dStart for e in pins), pins


def fnMedian(values):
    return statistics.median(values) if values else float("nan")


def fnLoadAvg():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


class CLoad:
    """The machine's load average at a benchmark's start and end, printed beside its table."""

    def __init__(self):
        self.m_strStart = fnLoadAvg()

    def fnLine(self, note=""):
        return (f"Machine load (/proc/loadavg, 1/5/15 min): {self.m_strStart} at the start, {fnLoadAvg()} at "
                f"the end; {os.cpu_count()} cores{note}.")


def fnPrintTable(title, header, rows, notes=()):
    """A Markdown heading, table and notes, ready to paste into bench/README.md."""
    cells = [list(map(str, header))] + [list(map(str, row)) for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    print(f"\n### {title}\n")
    for n, row in enumerate(cells):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for note in notes:
        print(f"\n{note}")
    sys.stdout.flush()


def fnVerdict(value, limit):
    return "met" if value <= limit else "missed"


class CBusyLoop:
    """A fixed background load: one process spinning on one core (or on any, core=None) until it is
    stopped, and never longer than limit seconds even if this script dies."""

    def __init__(self, core, limit=900):
        code = ("import os, time\n"
                f"core = {core!r}\n"
                "if core is not None: os.sched_setaffinity(0, {core})\n"
                f"end = time.monotonic() + {limit}\n"
                "while time.monotonic() < end:\n"
                "    for _ in range(200000): pass\n")
        self.m_process = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.DEVNULL)

    def fnStop(self):
        self.m_process.kill()
        self.m_process.wait()


def fnDefaultLoadCore():
    """The last core this script may use: the busy loop's home unless told otherwise."""
    return max(os.sched_getaffinity(0))


def fnNow():
    return time.time()
