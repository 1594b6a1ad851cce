#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>

// Peak resident memory (VmHWM) of a process so far, in kB; -1 when it cannot be read.
// pid 0 is this process.
inline long fnPeakResidentKb(pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                  : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

// Whether resident memory says anything of the code's own: not under AddressSanitizer, which counts
// its shadow memory and its quarantine of freed blocks in it too. Memory bounds are checked only
// then; what the same tests check besides is checked always.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryIsMeasured = false;
#else
inline constexpr bool kMemoryIsMeasured = true;
#endif
