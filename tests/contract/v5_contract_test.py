#!/usr/bin/env python3
"""The v5 contract: every request Corvalen sends on the service's v5 API and every reply the
stand-in gives there are checked against the service's published description of v5
(third_party/service-api-v5/openapi.json) by Prism, a validating proxy, put between them.

With --errors Prism refuses a request that breaks the description (422, or 401 for the wrong
client authentication) before it reaches the stand-in, and turns a reply that breaks it into a
500; every violation, also a mere warning, is written to its log. The tests below run the real
program through the proxy, replay the stand-in's refusals through it, and show with wrong requests
and wrong replies that the proxy does catch what it should.

Usage: v5_contract_test.py --corvalen PATH --service PATH --prism PATH --document PATH
"""

import argparse
import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

ARGS = None
CLIENT_ID, CLIENT_SECRET = "77001", "contract-secret"
SCOPE = "boards:read,boards:write,pins:read,pins:write,user_accounts:read"
NOTE = "created by Halvard Optics FS-9600"  # the sample Cindral.ini beside the program
BOARD_NAME = "Brevan Quillo"


def rebased_document(source, target):
    """The description with its server's path (/v5) put in front of every path, as the program and
    the stand-in send and serve them."""
    with open(source, encoding="utf-8") as f:
        document = json.load(f)
    base = urllib.parse.urlsplit(document["servers"][0]["url"]).path.rstrip("/")
    assert base == "/v5", f"the description's server path is {base!r}, not /v5"
    document["paths"] = {base + path: item for path, item in document["paths"].items()}
    document["servers"] = [{"url": "http://127.0.0.1"}]
    with open(target, "w", encoding="utf-8") as f:
        json.dump(document, f)


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)


def request(base, method, path, body=None, headers=None):
    parts = urllib.parse.urlsplit(base)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = {"Content-Type": "application/json", **(headers or {})}
        elif isinstance(body, str):
            body = body.encode()
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return Reply(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
    finally:
        connection.close()


def basic(client_id=CLIENT_ID, secret=CLIENT_SECRET):
    return "Basic " + base64.b64encode(f"{client_id}:{secret}".encode()).decode()


class Process:
    """A child process whose output goes to a log file; stopped with the test."""

    def __init__(self, args, log_path, env=None):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                        stdin=subprocess.DEVNULL)

    def wait_for_line(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            match = re.search(pattern, self.text())
            if match:
                return match
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError(f"no line matching {pattern!r} in {self.log_path}:\n{self.text()[-3000:]}")

    def text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class StandIn:
    def __init__(self, folder, extra=()):
        self.folder = folder
        os.makedirs(folder)
        self.base_args = [ARGS.service, "--db", os.path.join(folder, "service.db"),
                          "--data", os.path.join(folder, "images")]
        self.process = Process(self.base_args + ["--port", "0", "--user", "demo:demo-pass",
                                                 "--auto-approve", "demo", "--client",
                                                 f"{CLIENT_ID}:{CLIENT_SECRET}", *extra],
                               os.path.join(folder, "service.log"))
        self.url = self.process.wait_for_line(r"Listening on (http://127\.0\.0\.1:\d+)", 30).group(1)
        self.redirect_uri = self.url + "/en/"

    def code(self):
        """An authorization code, as the browser pane would bring it back (automatic approval)."""
        query = urllib.parse.urlencode({"client_id": CLIENT_ID, "redirect_uri": self.redirect_uri,
                                        "response_type": "code", "scope": SCOPE, "state": "s"})
        reply = request(self.url, "GET", "/oauth/?" + query)
        assert reply.status == 302, reply.body
        return urllib.parse.parse_qs(urllib.parse.urlsplit(reply.headers["location"]).query)["code"][0]

    def token(self):
        form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": self.code(),
                                       "redirect_uri": self.redirect_uri})
        reply = request(self.url, "POST", "/v5/oauth/token", form,
                        {"Authorization": basic(), "Content-Type": "application/x-www-form-urlencoded"})
        assert reply.status == 200, reply.body
        return reply.json()["access_token"]

    def pins(self):
        listing = subprocess.run(self.base_args + ["--list"], capture_output=True, text=True, check=True)
        return listing.stdout

    def stop(self):
        self.process.stop()


class Prism:
    """Prism as a validating proxy in front of UPSTREAM."""

    def __init__(self, folder, document, upstream, name):
        self.process = Process([ARGS.prism, "proxy", document, upstream, "--errors", "--host", "127.0.0.1",
                                "--port", "0"],
                               os.path.join(folder, f"prism-{name}.log"),
                               env={**os.environ, "SCARF_ANALYTICS": "false", "NO_COLOR": "1"})

    def wait_ready(self):
        # The description is large: reading it takes Prism a few seconds.
        self.url = self.process.wait_for_line(r"Prism is listening on (http://127\.0\.0\.1:\d+)", 120).group(1)

    def log_since(self, offset):
        """The log from offset on, once every line of what was asked so far is in it. Prism writes its
        log through a stream, so a request's lines may land after its reply; a marker request made
        now is logged after all of them, and its own lines are left out."""
        mark = f"/__log-mark-{uuid.uuid4().hex}"
        request(self.url, "GET", mark)
        received = self.process.wait_for_line(rf"\] get {re.escape(mark)} .*Request received", 30)
        self.process.wait_for_line(rf"\] get {re.escape(mark)} .*Request terminated", 30)
        return self.process.text()[offset:received.start()]

    def violations(self, text):
        return [line for line in text.splitlines() if "Violation:" in line]

    def stop(self):
        self.process.stop()


class WrongUpstream(http.server.ThreadingHTTPServer):
    """Answers every request with the reply set for its path: replies that break the description."""

    def __init__(self):
        self.replies = {}
        super().__init__(("127.0.0.1", 0), WrongUpstreamHandler)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class WrongUpstreamHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer()

    def answer(self):
        status, body = self.server.replies[urllib.parse.urlsplit(self.path).path]
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def make_photo(command, path):
    subprocess.run(command + [path], check=True, capture_output=True)
    return path


class V5Contract(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvalen-contract-")
        cls.document = os.path.join(cls.work, "openapi-v5.json")
        rebased_document(ARGS.document, cls.document)
        cls.standin = StandIn(os.path.join(cls.work, "standin"), ["--token-lifetime", "3600"])
        cls.wrong = WrongUpstream()
        threading.Thread(target=cls.wrong.serve_forever, daemon=True).start()
        # Both proxies read the description at the same time.
        cls.proxy = Prism(cls.work, cls.document, cls.standin.url, "standin")
        cls.wrong_proxy = Prism(cls.work, cls.document, cls.wrong.url, "wrong")
        cls.proxy.wait_ready()
        cls.wrong_proxy.wait_ready()

    @classmethod
    def tearDownClass(cls):
        for stop in (cls.proxy.stop, cls.wrong_proxy.stop, cls.standin.stop, cls.wrong.shutdown):
            stop()
        if os.environ.get("CORVALEN_KEEP_CONTRACT_WORK"):
            print(f"kept {cls.work}", file=sys.stderr)
        else:
            shutil.rmtree(cls.work, ignore_errors=True)

    def through_proxy(self, method, path, body=None, headers=None, proxy=None):
        """A request through the proxy; returns the reply and the proxy's log lines it caused."""
        proxy = proxy or self.proxy
        offset = len(proxy.process.text())
        reply = request(proxy.url, method, path, body, headers)
        return reply, proxy.log_since(offset)

    def assert_conforms(self, reply, log, statuses):
        self.assertIn(reply.status, statuses, reply.body[:2000])
        self.assertEqual(self.proxy.violations(log), [], log)
        self.assertNotIn("sl-violations", reply.headers)

    # ---- the program ---------------------------------------------------------------------------

    def run_corvalen(self, photos, standin=None, proxy=None, home=None):
        standin, proxy = standin or self.standin, proxy or self.proxy
        folder = tempfile.mkdtemp(dir=self.work, prefix="run-")
        for sub in ("home", "bin", "instance"):
            os.makedirs(os.path.join(folder, sub))
        home = home or os.path.join(folder, "home")
        os.chmod(os.path.join(folder, "instance"), 0o700)
        opened = os.path.join(folder, "opened-urls.txt")
        opener = os.path.join(folder, "bin", "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(opener, 0o755)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": home,
            "PATH": os.path.join(folder, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "CORVALEN_API": "v5", "CORVALEN_CLIENT_ID": CLIENT_ID, "CORVALEN_CLIENT_SECRET": CLIENT_SECRET,
            # The API through the proxy; the authorization page is the web site's, not the API's.
            "CORVALEN_API_URL": proxy.url, "CORVALEN_WEB_URL": standin.url,
            "CORVALEN_REDIRECT_URI": standin.redirect_uri,
            "CORVALEN_RUNTIME_DIR": os.path.join(folder, "instance"),
            "QT_QPA_PLATFORM": "offscreen", "QTWEBENGINE_DISABLE_SANDBOX": "1"})
        run = subprocess.run([ARGS.corvalen, *photos], env=env, capture_output=True, text=True, timeout=240)
        return run, opened

    def test_program_on_v5_sends_and_receives_only_what_the_description_allows(self):
        # 260 boards already there: the program must follow the listing's bookmark to page 2.
        token = self.standin.token()
        for n in range(260):
            made = request(self.standin.url, "POST", "/v5/boards", {"name": f"Roll {n:03}"},
                           {"Authorization": "Bearer " + token})
            self.assertEqual(made.status, 201, made.body)
        photos = os.path.join(self.work, "photos")
        os.makedirs(photos)
        jpeg = make_photo(["convert", "-size", "240x160", "plasma:"], os.path.join(photos, "harbour.jpg"))
        png = make_photo(["convert", "-size", "200x120", "plasma:"], os.path.join(photos, "meadow.png"))
        tiff = make_photo(["convert", "-size", "320x200", "gradient:navy-orange", "-depth", "16"],
                          os.path.join(photos, "scan.tif"))

        offset = len(self.proxy.process.text())
        run, opened = self.run_corvalen([jpeg, png, tiff])
        log = self.proxy.log_since(offset)
        self.assertEqual(run.returncode, 0, run.stderr + log[-3000:])
        self.assertEqual(self.proxy.violations(log), [], log)
        self.assertNotIn("Request terminated with error", log)

        # Every call of the road went through the proxy and was checked there.
        seen = re.findall(r'Forwarding "(get|post)" request to http://127\.0\.0\.1:\d+(/v5/[^\s?]*?)(\?\S*?)?\.\.\.$',
                          log, re.MULTILINE)
        calls = [f"{method.upper()} {path}" for method, path, _ in seen]
        self.assertEqual(calls.count("POST /v5/oauth/token"), 1, calls)
        self.assertEqual(calls.count("GET /v5/user_account"), 1, calls)
        self.assertEqual(calls.count("GET /v5/boards"), 2, calls)
        self.assertIn("bookmark=", "".join(query for _, path, query in seen if path == "/v5/boards"))
        self.assertEqual(calls.count("POST /v5/boards"), 1, calls)
        self.assertEqual(calls.count("POST /v5/pins"), 3, calls)

        listing = self.standin.pins()
        for photo in (jpeg, png):
            with open(photo, "rb") as f:
                self.assertIn(hashlib.sha256(f.read()).hexdigest(), listing)
        with open(opened) as f:
            self.assertEqual(f.read().strip(), self.standin.url + "/demo/brevan-quillo/")

    def test_kept_sign_in_refreshes_as_the_description_says(self):
        # The box on: the first run signs in on the page and keeps the refresh token in the keyring
        # (this test runs beside one, see CMakeLists.txt); the second renews it through the proxy.
        # A stand-in of its own, so the board it makes is not in the other tests' way.
        folder = os.path.join(self.work, "kept")
        requests = os.path.join(self.work, "kept-requests.log")
        standin = StandIn(folder, ["--log", requests])
        proxy = Prism(self.work, self.document, standin.url, "kept")
        try:
            proxy.wait_ready()
            home = os.path.join(folder, "home")
            os.makedirs(os.path.join(home, ".config", "corvalen"))
            with open(os.path.join(home, ".config", "corvalen", "corvalen.conf"), "w") as f:
                f.write("[Service]\nKeepSignedIn=true\n")
            photo = make_photo(["convert", "-size", "90x60", "plasma:"], os.path.join(folder, "kept.jpg"))
            first, _ = self.run_corvalen([photo], standin, proxy, home)
            self.assertEqual(first.returncode, 0, first.stderr)

            offset = len(proxy.process.text())
            with open(requests) as f:
                pages = f.read().count("GET /oauth/")
            second, _ = self.run_corvalen([photo], standin, proxy, home)
            log = proxy.log_since(offset)
            self.assertEqual(second.returncode, 0, second.stderr + log[-3000:])
            self.assertEqual(proxy.violations(log), [], log)
            self.assertEqual(log.count("The upstream call to /v5/oauth/token has returned 200"), 1, log[-3000:])
            self.assertEqual(log.count("The upstream call to /v5/pins has returned 201"), 1, log[-3000:])
            with open(requests) as f:
                self.assertEqual(f.read().count("GET /oauth/"), pages, "the second run showed no sign-in page")
        finally:
            proxy.stop()
            standin.stop()

    def test_refresh_request_and_reply_follow_the_description(self):
        form = {"Content-Type": "application/x-www-form-urlencoded", "Authorization": basic()}
        code_form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": self.standin.code(),
                                            "redirect_uri": self.standin.redirect_uri})
        reply, log = self.through_proxy("POST", "/v5/oauth/token", code_form, form)
        self.assert_conforms(reply, log, {200})
        issued = reply.json()
        for field in ("refresh_token", "refresh_token_expires_in", "refresh_token_expires_at"):
            self.assertIn(field, issued)

        refresh = urllib.parse.urlencode({"grant_type": "refresh_token", "refresh_token": issued["refresh_token"]})
        reply, log = self.through_proxy("POST", "/v5/oauth/token", refresh, form)
        self.assert_conforms(reply, log, {200})
        renewed = reply.json()
        self.assertEqual(renewed["response_type"], "refresh_token")
        self.assertNotEqual(renewed["refresh_token"], issued["refresh_token"])

        # The spent one, rotated away: an RFC 6749 refusal in the description's Error.
        reply, log = self.through_proxy("POST", "/v5/oauth/token", refresh, form)
        self.assert_conforms(reply, log, {400})
        self.assertEqual(reply.json()["error"], "invalid_grant")

    # ---- the stand-in's refusals ---------------------------------------------------------------

    def test_stand_in_refusals_follow_the_description(self):
        token = self.standin.token()
        bearer = {"Authorization": "Bearer " + token}
        board = request(self.standin.url, "POST", "/v5/boards", {"name": "Refusals"}, bearer).json()["id"]
        png_head = base64.b64encode(b"\x89PNG\r\n\x1a\n" + b"\0" * 64).decode()
        jpeg_head = base64.b64encode(b"\xff\xd8\xff\xe0" + b"\0" * 64).decode()
        form = {"Content-Type": "application/x-www-form-urlencoded"}

        def token_form(code, redirect):
            return urllib.parse.urlencode({"grant_type": "authorization_code", "code": code,
                                           "redirect_uri": redirect})

        cases = [
            ("unknown code", "POST", "/v5/oauth/token", token_form("nonsense", self.standin.redirect_uri),
             {**form, "Authorization": basic()}, {400}),
            ("wrong client secret", "POST", "/v5/oauth/token",
             token_form(self.standin.code(), self.standin.redirect_uri),
             {**form, "Authorization": basic(secret="not-it")}, {401}),
            ("another redirect URI", "POST", "/v5/oauth/token",
             token_form(self.standin.code(), self.standin.url + "/elsewhere/"),
             {**form, "Authorization": basic()}, {400}),
            ("unknown token", "GET", "/v5/user_account", None, {"Authorization": "Bearer nope"}, {401}),
            ("listing with an unknown token", "GET", "/v5/boards?page_size=250", None,
             {"Authorization": "Bearer nope"}, {401}),
            ("listing with a bookmark not ours", "GET", "/v5/boards?page_size=25&bookmark=zz", None, bearer,
             {400}),
            ("token request without redirect_uri", "POST", "/v5/oauth/token",
             f"grant_type=authorization_code&code={self.standin.code()}", {**form, "Authorization": basic()},
             {400}),
            ("a board name taken", "POST", "/v5/boards", {"name": "Refusals"}, bearer, {400}),
            ("a pin on a board not the user's", "POST", "/v5/pins",
             {"board_id": "999999", "media_source": {"source_type": "image_base64",
                                                     "content_type": "image/png", "data": png_head}},
             bearer, {400, 404}),
            ("a pin whose bytes are not its content type", "POST", "/v5/pins",
             {"board_id": board, "media_source": {"source_type": "image_base64",
                                                  "content_type": "image/png", "data": jpeg_head}},
             bearer, {400}),
        ]
        for name, method, path, body, headers, statuses in cases:
            with self.subTest(name):
                reply, log = self.through_proxy(method, path, body, headers)
                self.assert_conforms(reply, log, statuses)
                error = reply.json()
                self.assertIsInstance(error.get("message"), str)
                self.assertTrue(error["message"])

    def test_rate_limited_pins_follow_the_description(self):
        # The service answers the first two pin calls "too many requests": the program waits as
        # asked and sends the pin again, all through the proxy.
        folder = os.path.join(self.work, "limited")
        limited = StandIn(folder, ["--rate-limit", "2"])
        proxy = Prism(self.work, self.document, limited.url, "limited")
        try:
            proxy.wait_ready()
            photo = make_photo(["convert", "-size", "120x80", "plasma:"], os.path.join(folder, "pier.png"))
            run, opened = self.run_corvalen([photo], limited, proxy)
            log = proxy.log_since(0)
            self.assertEqual(run.returncode, 0, run.stderr + log[-3000:])
            self.assertEqual(proxy.violations(log), [], log)
            self.assertEqual(log.count("The upstream call to /v5/pins has returned 429"), 2, log[-3000:])
            self.assertEqual(log.count("The upstream call to /v5/pins has returned 201"), 1, log[-3000:])
            with open(photo, "rb") as f:
                self.assertIn(hashlib.sha256(f.read()).hexdigest(), limited.pins())
        finally:
            proxy.stop()
            limited.stop()

    # ---- the proxy catches what is wrong ---------------------------------------------------------

    def test_wrong_requests_are_refused_by_the_proxy(self):
        token = self.standin.token()
        bearer = {"Authorization": "Bearer " + token}
        image = {"source_type": "image_base64", "content_type": "image/jpeg",
                 "data": base64.b64encode(b"\xff\xd8\xff\xe0" + b"\0" * 64).decode()}
        form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": "x",
                                       "redirect_uri": self.standin.redirect_uri})
        form_type = {"Content-Type": "application/x-www-form-urlencoded"}
        cases = [
            # What v1 did: the client's credentials in the form, not in HTTP Basic.
            ("client secret in the form", "/v5/oauth/token",
             form + f"&client_id={CLIENT_ID}&client_secret={CLIENT_SECRET}", form_type, 401),
            ("token request of a grant type not in the list", "/v5/oauth/token",
             "grant_type=password&username=demo&password=demo-pass", {**form_type, "Authorization": basic()},
             422),
            ("token request as JSON", "/v5/oauth/token", {"grant_type": "authorization_code", "code": "x",
                                                          "redirect_uri": self.standin.redirect_uri},
             {"Authorization": basic()}, 422),
            ("board without a name", "/v5/boards", {"description": NOTE}, bearer, 422),
            ("board privacy not in the list", "/v5/boards", {"name": "x", "privacy": "OPEN"}, bearer, 422),
            ("pin with a board id not made of digits", "/v5/pins",
             {"board_id": "brevan-quillo", "media_source": image}, bearer, 422),
            ("pin of a TIFF", "/v5/pins",
             {"board_id": "1", "media_source": {**image, "content_type": "image/tiff"}}, bearer, 422),
            ("pin whose data is not base64", "/v5/pins",
             {"board_id": "1", "media_source": {**image, "data": "**not base64**"}}, bearer, 422),
            ("pin with a description over 800 characters", "/v5/pins",
             {"board_id": "1", "description": "x" * 801, "media_source": image}, bearer, 422),
            ("pin without a token", "/v5/pins", {"board_id": "1", "media_source": image}, {}, 401),
        ]
        for name, path, body, headers, status in cases:
            with self.subTest(name):
                reply, log = self.through_proxy("POST", path, body, headers)
                self.assertEqual(reply.status, status, reply.body)
                self.assertIn("application/problem+json", reply.headers.get("content-type", ""))
        with self.subTest("listing with a page size over 250"):
            reply, log = self.through_proxy("GET", "/v5/boards?page_size=500", None, bearer)
            self.assertEqual(reply.status, 422, reply.body)

    def test_wrong_replies_are_caught_by_the_proxy(self):
        bearer = {"Authorization": "Bearer t"}
        pin = {"board_id": "1", "media_source": {"source_type": "image_base64", "content_type": "image/png",
                                                 "data": base64.b64encode(b"\x89PNG\r\n\x1a\n").decode()}}
        cases = [
            ("token reply without access_token", "POST", "/v5/oauth/token",
             "grant_type=authorization_code&code=x&redirect_uri=y",
             {"Authorization": basic(), "Content-Type": "application/x-www-form-urlencoded"},
             (200, {"token_type": "bearer", "expires_in": 60, "scope": SCOPE})),
            ("listing without items", "GET", "/v5/boards", None, bearer, (200, {"bookmark": None})),
            ("error without code", "GET", "/v5/user_account", None, bearer, (401, {"message": "no"})),
            ("pin with a board id not made of digits", "POST", "/v5/pins", pin, bearer,
             (201, {"id": "5", "board_id": "brevan-quillo"})),
        ]
        for name, method, path, body, headers, answer in cases:
            with self.subTest(name):
                self.wrong.replies[path] = answer
                reply, log = self.through_proxy(method, path, body, headers, self.wrong_proxy)
                self.assertEqual(reply.status, 500, reply.body)
                self.assertIn("VIOLATIONS", reply.body.decode())
                self.assertTrue(self.wrong_proxy.violations(log) or "VIOLATIONS" in log, log)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--corvalen", "--service", "--prism", "--document"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.access(ARGS.prism, os.X_OK):
        sys.exit(f"{ARGS.prism} is missing: the validating proxy comes from npm; "
                 f"run `npm ci --ignore-scripts` in tests/contract (scripts/test.sh does).")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
