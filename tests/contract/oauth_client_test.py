#!/usr/bin/python3
"""The stand-in's sign-in as a stock OAuth 2 client sees it: Debian's requests-oauthlib (over
oauthlib) runs the authorization code grant against the stand-in on v5 and on v1, with the client
authenticated by HTTP Basic, and reads the stand-in's refusals as the RFC's errors.

Usage: oauth_client_test.py --service PATH
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import requests
from oauthlib.oauth2.rfc6749 import errors
from requests_oauthlib import OAuth2Session

ARGS = None
CLIENT_ID, CLIENT_SECRET = "77001", "library-secret"
V5_SCOPE = ["boards:read", "boards:write", "pins:read", "pins:write", "user_accounts:read"]

# Loopback only: plain HTTP is fine here.
os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"


class StandInOAuth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvalen-oauth-")
        cls.log = open(os.path.join(cls.work, "service.log"), "w+")
        cls.service = subprocess.Popen(
            [ARGS.service, "--port", "0", "--db", os.path.join(cls.work, "service.db"),
             "--data", os.path.join(cls.work, "images"), "--user", "demo:demo-pass",
             "--auto-approve", "demo", "--client", f"{CLIENT_ID}:{CLIENT_SECRET}"],
            stdout=cls.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            cls.log.seek(0)
            match = re.search(r"Listening on (http://127\.0\.0\.1:\d+)", cls.log.read())
            if match:
                cls.url = match.group(1)
                break
            time.sleep(0.05)
        else:
            raise AssertionError("the stand-in did not start")
        cls.redirect_uri = cls.url + "/en/"

    @classmethod
    def tearDownClass(cls):
        cls.service.terminate()
        cls.service.wait(10)
        cls.log.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def session(self, scope=None, redirect_uri=None):
        return OAuth2Session(CLIENT_ID, redirect_uri=redirect_uri or self.redirect_uri,
                             scope=scope if scope is not None else V5_SCOPE)

    def approve(self, session):
        """The browser's part: the authorization page (approved by the stand-in at once) sends it
        back to the redirect URI; the address it lands on is returned."""
        url, _state = session.authorization_url(self.url + "/oauth/")
        reply = requests.get(url, allow_redirects=False, timeout=30)
        self.assertEqual(reply.status_code, 302, reply.text)
        return reply.headers["Location"]

    def test_v5_code_grant_with_basic_client_authentication(self):
        session = self.session()
        landed = self.approve(session)
        # fetch_token checks the state, then sends the code with the client's id and secret in
        # HTTP Basic (the library's default when it is given the secret).
        token = session.fetch_token(self.url + "/v5/oauth/token", authorization_response=landed,
                                    client_secret=CLIENT_SECRET)
        self.assertTrue(token["access_token"])
        self.assertEqual(token["token_type"].lower(), "bearer")
        self.assertGreater(token["expires_in"], 0)
        account = session.get(self.url + "/v5/user_account", timeout=30)
        self.assertEqual(account.status_code, 200, account.text)
        self.assertEqual(account.json()["username"], "demo")

    def test_v1_code_grant_with_basic_client_authentication(self):
        session = self.session(scope=["read_public"])
        landed = self.approve(session)
        token = session.fetch_token(self.url + "/v1/oauth/token", authorization_response=landed,
                                    client_secret=CLIENT_SECRET)
        self.assertTrue(token["access_token"])

    def test_refusals_are_the_errors_of_the_rfc(self):
        endpoint = self.url + "/v5/oauth/token"

        def spent_code():
            session = self.session()
            landed = self.approve(session)
            session.fetch_token(endpoint, authorization_response=landed, client_secret=CLIENT_SECRET)
            return session, landed

        def other_redirect():
            session = self.session()
            landed = self.approve(session)
            session.redirect_uri = self.url + "/elsewhere/"
            return session, landed

        def wrong_secret():
            session = self.session()
            return session, self.approve(session)

        cases = [
            ("a code used twice", spent_code, CLIENT_SECRET, errors.InvalidGrantError),
            ("another redirect URI", other_redirect, CLIENT_SECRET, errors.InvalidGrantError),
            ("a wrong client secret", wrong_secret, "not-it", errors.InvalidClientError),
        ]
        for name, prepare, secret, error in cases:
            with self.subTest(name):
                session, landed = prepare()
                with self.assertRaises(error) as raised:
                    session.fetch_token(endpoint, authorization_response=landed, client_secret=secret)
                self.assertTrue(raised.exception.description)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--service", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
