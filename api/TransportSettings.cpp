/*
 * Builds the settings every request of a run uses, taking an extra CA bundle and the stall limit
 * from the environment, and works out how long one request may take in all.
 */
#include "api/TransportSettings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

CTransportSettings CTransportSettings::fnFromEnvironment()
{
    CTransportSettings settings;
    if (const char* pCa = std::getenv("CORVALEN_CA_FILE"); pCa && *pCa)
        settings.m_strCaFile = pCa;
    if (const char* pStall = std::getenv("CORVALEN_STALL_SECONDS"); pStall && *pStall) {
        char* pEnd = nullptr;
        // The whole value must be a positive number: "30s", "0" and "-5" leave the default stall
        // limit.
        long nSeconds = std::strtol(pStall, &pEnd, 10);
        if (pEnd && *pEnd == '\0' && nSeconds > 0)
            settings.m_nStallSeconds = nSeconds;
    }
    return settings;
}

long CTransportSettings::fnTimeLimitSeconds(std::uint64_t bodySize) const
{
    if (bodySize == 0)
        return m_nRequestSeconds;
    // The floor is at least 1 byte per second, so the division never divides by zero.
    const std::uint64_t floor = std::max<std::uint64_t>(m_nFloorBytesPerSecond, 1);
    // A 16 MiB body at 16 KiB/s gives 1024 s plus the 60 s stall limit, 1084 s; a 1000-byte body
    // gives 0 + 60 s, raised to the 120 s minimum.
    const std::uint64_t upload = bodySize / floor + static_cast<std::uint64_t>(m_nStallSeconds);
    return static_cast<long>(std::min<std::uint64_t>(std::max<std::uint64_t>(upload, m_nRequestSeconds),
                                                     std::numeric_limits<long>::max()));
}
