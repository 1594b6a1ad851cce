#pragma once

#include <cstdint>
#include <string>

// Settings shared by every request of a run.
struct CTransportSettings
{
    std::string m_strUserAgent = "Corvalen";
    long m_nConnectTimeoutMs = 5000;
    long m_nStallSeconds = 60; // below 1 byte/s for this long counts as stalled
    // A request that still moves must end some time too: a request without a body within
    // m_nRequestSeconds, one with a body within its size at m_nFloorBytesPerSecond plus the stall
    // limit (never less than m_nRequestSeconds).
    long m_nRequestSeconds = 120;
    std::uint64_t m_nFloorBytesPerSecond = 16 * 1024;
    std::string m_strCaFile; // extra CA bundle (CORVALEN_CA_FILE); verification is never off
    std::uint64_t m_nMaxPostReply = 64 * 1024;
    std::uint64_t m_nMaxGetReply = 8 * 1024 * 1024;

    // Defaults overridden by CORVALEN_CA_FILE and CORVALEN_STALL_SECONDS.
    static CTransportSettings fnFromEnvironment();
    // The time a request with a body of bodySize bytes (0: none) may take in all, in seconds.
    long fnTimeLimitSeconds(std::uint64_t bodySize) const;
};
