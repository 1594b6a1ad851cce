"""Shared pieces of the benchmarks: the stand-in service, its request log, photo lists, runs of
Corvalen and the printed tables. Standard library only; everything talks to loopback."""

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
kBoardSpec = kUser + "/brevan-quillo"
kMiB = 1 << 20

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


class CStandIn:
    """One stand-in service on a free loopback port with its own database, image folder and log."""

    def __init__(self, folder, auto_approve=True):
        self.m_strLog = os.path.join(folder, "requests.log")
        args = [fnProgram("corvalen-service"), "--port", "0", "--db", os.path.join(folder, "service.db"),
                "--data", os.path.join(folder, "images"), "--user", f"{kUser}:{kPassword}",
                "--log", self.m_strLog]
        if auto_approve:
            args += ["--auto-approve", kUser]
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
        with open("/dev/urandom", "rb") as source, open(path, "wb") as photo:
            left = size
            while left:
                left -= photo.write(source.read(min(left, 4 * kMiB)))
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
    """Environment of one Corvalen run: offscreen, a private runtime folder, a recording xdg-open."""
    runtime = os.path.join(folder, "runtime")
    fake_bin = os.path.join(folder, "fake-bin")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.makedirs(fake_bin, exist_ok=True)
    opener = os.path.join(fake_bin, "xdg-open")
    with open(opener, "w") as script:
        script.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{folder}/opened-urls.txt"\n')
    os.chmod(opener, 0o755)
    env = dict(os.environ)
    env.update({"CORVALEN_API_URL": standin.m_strUrl, "CORVALEN_WEB_URL": standin.m_strUrl,
                "CORVALEN_REDIRECT_URI": standin.m_strUrl + "/en/", "CORVALEN_RUNTIME_DIR": runtime,
                "QT_QPA_PLATFORM": "offscreen", "QTWEBENGINE_DISABLE_SANDBOX": "1",
                "PATH": fake_bin + os.pathsep + env.get("PATH", "")})
    return env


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


def fnPrintTable(title, header, rows):
    cells = [list(map(str, header))] + [list(map(str, row)) for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    print(f"\n{title}")
    for n, row in enumerate(cells):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    sys.stdout.flush()


def fnNow():
    return time.time()
