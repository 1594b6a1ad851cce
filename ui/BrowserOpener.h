#pragma once

#include <QUrl>

// How long the opener's verdict is waited for, at most.
constexpr int kOpenerWaitMs = 5000;

// Opens url in the user's default browser through the desktop's opener, xdg-open, and waits up
// to waitMs for its exit status, the window painting meanwhile (no clicks or keys are taken).
// False when the opener cannot be started, crashes or ends with a failure status (xdg-open: 3 no
// tool to open it with, 4 that tool failed). An opener still running when the wait ends, as one
// that stays with the browser it started does, has done its part: it is left to run.
bool fnOpenInBrowser(const QUrl& url, int waitMs = kOpenerWaitMs);
