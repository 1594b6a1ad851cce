/*
 * Checks fnDone before the deadline, so a condition that already holds succeeds even with a zero
 * bound, and the final check comes after the last pause.
 */
#include "tests/support/WaitUntil.h"

#include <thread>

bool fnWaitUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds bound,
                 const std::function<void()>& fnBetween)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (fnDone())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (fnBetween)
            fnBetween();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
