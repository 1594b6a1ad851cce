#include "service/ChunkFraming.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

bool CChunkFraming::fnPass(const char* pData, std::size_t nSize)
{
    for (std::size_t i = 0; i < nSize && m_eState != EState::Refused;) {
        if (m_eState == EState::Done)
            return true;
        if (m_eState == EState::Data) {
            const std::uint64_t nTake = std::min<std::uint64_t>(m_nDataLeft, nSize - i);
            i += nTake;
            if ((m_nDataLeft -= nTake) == 0)
                m_eState = EState::AfterData;
            continue;
        }
        m_strLine += pData[i++];
        if (m_strLine.back() == '\n')
            fnEndLine();
        else if (m_strLine.size() >= kMaxLine)
            m_eState = EState::Refused;
    }
    return m_eState != EState::Refused;
}

void CChunkFraming::fnEndLine()
{
    switch (m_eState) {
    case EState::SizeLine: {
        char* pEnd = nullptr;
        const unsigned long nSize = std::strtoul(m_strLine.c_str(), &pEnd, 16);
        // The library gives up on a line without a number; a zero size is the last chunk.
        if (pEnd == m_strLine.c_str() || nSize == ULONG_MAX)
            m_eState = EState::Done;
        else if (nSize == 0)
            m_eState = EState::LastLine;
        else
            m_eState = EState::Data, m_nDataLeft = nSize;
        break;
    }
    case EState::AfterData:
        // Anything but CR LF ends the body where the library is concerned.
        m_eState = m_strLine == "\r\n" ? EState::SizeLine : EState::Done;
        break;
    default:
        m_eState = EState::Done;
    }
    m_strLine.clear();
}
