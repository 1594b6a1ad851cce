#!/usr/bin/env python3
"""Corvalen as an assistive tool hears it: the real program and the real stand-in, read and driven
through AT-SPI alone (python3-gi with Atspi). Runs under its own Xvfb and private D-Bus session
(CMakeLists.txt starts it with xvfb-run and dbus-run-session) and starts the accessibility bus
itself; Qt joins it with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.

- The main window: every control's role and name; the sign-in page is read; Share is pressed
  before signing in and the message that asks to sign in is heard as an alert, read, and closed
  with its OK button.
- The progress window (the service asks to wait, so it stays up a while): its role and name, the
  bar's count of photos; then the run ends by itself once the photo is pinned.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

ARGS = None
BOUND = 60  # seconds any one wait may take before the test fails


def wait_for(what, condition, bound=BOUND):
    """The first true value of condition(), polled; fails the test after bound seconds. A node that
    goes away while the tree is walked (a window closed meanwhile) only means: look again."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            value = condition()
        except GLib.GError:
            value = None
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def descendants(node, depth=0, into_pages=False):
    """node and everything below it; a browser page's insides only with into_pages."""
    yield node
    if depth > 16 or (node.get_role() == Atspi.Role.DOCUMENT_WEB and not into_pages):
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from descendants(child, depth + 1, into_pages)


def corvalen():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() in ("Corvalen", "corvalen"):
            return app
    return None


def windows(app):
    return [app.get_child_at_index(i) for i in range(app.get_child_count())]


def window_named(app, name):
    return next((w for w in windows(app) if w is not None and w.get_name() == name), None)


def alert(app):
    return next((w for w in windows(app) if w is not None and w.get_role() == Atspi.Role.ALERT), None)


def find(window, role, name=None):
    return next((n for n in descendants(window) if n.get_role() == role and (name is None or n.get_name() == name)),
                None)


def press(node):
    action = node.get_action_iface()
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    action.do_action(names.index("Press") if "Press" in names else 0)


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text else ""


class CAtspiTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="corvalen-atspi-")
        self.dir = self.work.name
        self.processes = []
        instance = os.path.join(self.dir, "instance")
        os.mkdir(instance, 0o700)
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as opener:
            opener.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        photo = os.path.join(self.dir, "scan.jpg")
        subprocess.run(["convert", "-size", "64x48", "xc:#336699", photo], check=True)
        self.photos = os.path.join(self.dir, "photos.ini")
        with open(self.photos, "w") as photos:
            photos.write(f"[Photos]\nPhotoNumber=1\nPhotoFileName0={photo}\n")
        self.env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                        QTWEBENGINE_DISABLE_SANDBOX="1", CORVALEN_RUNTIME_DIR=instance,
                        PATH=bin_dir + ":" + os.environ["PATH"], LANGUAGE="en", CORVALEN_API="v1",
                        QTWEBENGINE_CHROMIUM_FLAGS="--force-renderer-accessibility")
        self.env.pop("QT_QPA_PLATFORM", None)

    def tearDown(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        self.work.cleanup()

    def start_service(self, *extra):
        service = subprocess.Popen(
            [ARGS.service, "--port", "0", "--db", os.path.join(self.dir, "db.sqlite"), "--data",
             os.path.join(self.dir, "images"), "--user", "demo:demo-pass", "--log", os.path.join(self.dir, "requests.log"),
             *extra], stdout=subprocess.PIPE, text=True)
        self.processes.append(service)
        url = service.stdout.readline().split()[-1]
        self.env.update(CORVALEN_API_URL=url, CORVALEN_WEB_URL=url, CORVALEN_REDIRECT_URI=url + "/en/")

    def start_corvalen(self):
        self.processes.append(subprocess.Popen([ARGS.corvalen, self.photos], env=self.env))
        return wait_for("Corvalen on the accessibility bus", corvalen)

    def test_main_window_and_a_message_read_and_answered(self):
        self.start_service()
        app = self.start_corvalen()
        main = wait_for("the main window", lambda: window_named(app, "Pinterest"))
        self.assertIn(main.get_role(), (Atspi.Role.DIALOG, Atspi.Role.FRAME, Atspi.Role.WINDOW))
        share = wait_for("Share", lambda: find(main, Atspi.Role.PUSH_BUTTON, "Share"))
        self.assertIsNotNone(find(main, Atspi.Role.PUSH_BUTTON, "Close"))
        self.assertIsNotNone(find(main, Atspi.Role.LABEL, "Share your scans on Pinterest"))
        # Every control has a name.
        for node in descendants(main):
            if node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.LABEL, Atspi.Role.PROGRESS_BAR):
                if node.get_state_set().contains(Atspi.StateType.SHOWING):
                    self.assertTrue(node.get_name(), f"an unnamed {node.get_role_name()}")
        # The sign-in page, read through the pane.
        pane = wait_for("the sign-in pane", lambda: next(
            (n for n in descendants(main) if n.get_name() == "Sign-in page"), None))
        # The page is read as its document's words (the document is made anew as the page loads).
        def page_words():
            page = find(pane, Atspi.Role.DOCUMENT_WEB)
            text = page and " ".join(filter(None, (n.get_name() or text_of(n)
                                                  for n in descendants(page, into_pages=True))))
            return text if text and "User name" in text else None

        words = wait_for("the sign-in page's words", page_words)
        self.assertIn("Sign in", words)
        self.assertIn("User name", words)

        press(share)
        box = wait_for("the message, as an alert", lambda: alert(app))
        self.assertEqual(box.get_name(), "Corvalen")
        self.assertEqual(box.get_description(), "Log In, Please.")
        message = find(box, Atspi.Role.TEXT) or find(box, Atspi.Role.PARAGRAPH)
        self.assertIsNotNone(message, "the message's text is not readable")
        self.assertEqual(text_of(message), "Log In, Please.")
        press(find(box, Atspi.Role.PUSH_BUTTON, "OK"))
        wait_for("the message to close", lambda: alert(app) is None)

        press(find(main, Atspi.Role.PUSH_BUTTON, "Close"))
        self.assertEqual(self.processes[-1].wait(BOUND), 0)

    def no_alert(self, app):
        """True while no message is up; a message fails the test with its text."""
        box = alert(app)
        self.assertIsNone(box, box and box.get_description())
        return True

    def test_progress_window(self):
        # On v5, signed in by the stand-in itself; the first two uploads are asked to wait a second
        # each, so the window stays up a while.
        self.env.update(CORVALEN_API="v5", CORVALEN_CLIENT_ID="atspi-app", CORVALEN_CLIENT_SECRET="atspi-secret")
        self.start_service("--auto-approve", "demo", "--rate-limit", "2", "--client", "atspi-app:atspi-secret")
        app = self.start_corvalen()
        progress = wait_for("the progress window", lambda: self.no_alert(app) and window_named(app, "Uploading photos"))
        self.assertIn(progress.get_role(), (Atspi.Role.DIALOG, Atspi.Role.FRAME, Atspi.Role.WINDOW))
        bar = find(progress, Atspi.Role.PROGRESS_BAR)
        self.assertIsNotNone(bar)
        self.assertEqual(bar.get_name(), "Photos uploaded")
        self.assertEqual(bar.get_description(), "0 of 1 photos")
        self.assertIsNotNone(find(progress, Atspi.Role.LABEL, "Sharing"))
        # Pinned and the board page opened, the run ends by itself (a failure would wait in a box).
        self.assertEqual(self.processes[-1].wait(BOUND), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvalen", required=True)
    parser.add_argument("--service", required=True)
    ARGS, rest = parser.parse_known_args()
    # The accessibility bus of this private session.
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    try:
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0, bound=20)
        Atspi.init()
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    finally:
        bus.terminate()
        bus.wait()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
