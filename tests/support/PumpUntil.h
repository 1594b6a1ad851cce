#pragma once

#include "tests/support/WaitUntil.h"

#include <QEventLoop>
#include <QTimer>

// fnWaitUntil for tests whose condition is met by Qt events (signals, the browser pane, a local
// socket): the event loop of the calling thread turns between the checks.
inline bool fnPumpUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds bound)
{
    return fnWaitUntil(fnDone, bound, [] {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    });
}
