#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A chunked request body's framing, followed byte for byte as it goes to the library (Debian's
// cpp-httplib 0.11.4), which reads each chunk-size line and the line after each chunk whole, with
// no cap, before it hands any data on. Those lines are held here up to kMaxLine bytes; a longer
// one is refused before the library has more of it than that. The chunks' data is passed on
// uncounted: what a route takes of it is the route's to judge. The states and the size parse
// (strtoul, base 16, of the whole line) are the library's own, so both stay in step.
class CChunkFraming
{
public:
    // Longer than any chunk-size line a client sends (16 hex digits and a short extension).
    static constexpr std::size_t kMaxLine = 256;

    // The next body bytes on their way to the library; false once a line of the framing is longer
    // than kMaxLine (and from then on).
    bool fnPass(const char* pData, std::size_t nSize);

private:
    enum class EState
    {
        SizeLine,  // a chunk's size, up to its LF
        Data,      // the chunk's bytes
        AfterData, // the CR LF after a chunk
        LastLine,  // the line after the last chunk
        Done,      // the library has read all the body it will
        Refused,
    };
    void fnEndLine();

    EState m_eState = EState::SizeLine;
    std::string m_strLine;
    std::uint64_t m_nDataLeft = 0;
};
