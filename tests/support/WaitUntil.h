#pragma once

#include <chrono>
#include <functional>

// The one way the tests wait for something to happen. fnDone is checked until it holds or the
// bound has passed, and once more after the last pause; the result says whether it held. Between
// checks fnBetween runs (by default a short sleep; the Qt variant in PumpUntil.h turns the event
// loop there). A bound only ends a wait that would otherwise hang a broken test: it is never an
// expectation about speed, so bounds are generous.
bool fnWaitUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds bound,
                 const std::function<void()>& fnBetween = {});
