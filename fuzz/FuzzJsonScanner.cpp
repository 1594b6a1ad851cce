#include "fuzz/ServiceChecks.h"

#include <cstdint>

// Input: a v5 pin's JSON body, fed to the stand-in's scanner whole, byte by byte and in uneven
// pieces, and compared with the JSON library's verdict (ServiceChecks.h).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (!service_checks::fnCheckJsonScanner({reinterpret_cast<const char*>(pData), nSize}))
        __builtin_trap();
    return 0;
}
