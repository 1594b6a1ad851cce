#include "fuzz/ServiceChecks.h"

#include <cstdint>

// Input: bytes to encode and decode again, and text to decode, in pieces of every size
// (ServiceChecks.h).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (!service_checks::fnCheckBase64({reinterpret_cast<const char*>(pData), nSize}))
        __builtin_trap();
    return 0;
}
