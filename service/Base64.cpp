/*
 * Decodes base64 with the standard alphabet, strictly and in pieces of any size. fnFeed appends
 * each completed group's bytes as it goes, and keeps the group in progress, its padding count and
 * the end or failure flags in members. fnFinish must be called once the input ends, to emit an
 * unpadded tail or reject a cut-off one. fnDecodeBase64 runs both calls over a whole string.
 */
#include "Base64.h"

#include <array>

namespace {
// Each byte's 6-bit value, or -1 outside the alphabet.
constexpr std::array<signed char, 256> fnMakeTable()
{
    // Only the 64 alphabet bytes get a value; '=' stays -1 and is handled apart in fnFeed.
    std::array<signed char, 256> table{};
    for (auto& value : table)
        value = -1;
    const char* pAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(pAlphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr std::array<signed char, 256> kTable = fnMakeTable();
} // namespace

bool CBase64Decoder::fnFeed(const char* pData, std::size_t nSize, std::string& out)
{
    for (std::size_t i = 0; i < nSize && !m_bFailed; ++i) {
        unsigned char c = static_cast<unsigned char>(pData[i]);
        if (m_bEnded) {
            m_bFailed = true;
        } else if (c == '=') {
            // Padding fills the third and fourth place of the last group only.
            if (m_nInGroup < 2)
                m_bFailed = true;
            ++m_nPadding;
            ++m_nInGroup;
        } else if (kTable[c] < 0 || m_nPadding > 0) {
            m_bFailed = true;
        } else {
            m_nBits = (m_nBits << 6) | static_cast<unsigned>(kTable[c]);
            ++m_nInGroup;
        }
        if (!m_bFailed && m_nInGroup == 4) {
            // For "QUI=" the bits are 66824 (0x10508); one pad shifts them to 0x414200, giving
            // bytes 0x41 and 0x42.
            m_nBits <<= 6 * m_nPadding;
            out += static_cast<char>((m_nBits >> 16) & 0xff);
            if (m_nPadding < 2)
                out += static_cast<char>((m_nBits >> 8) & 0xff);
            if (m_nPadding < 1)
                out += static_cast<char>(m_nBits & 0xff);
            // Only a padded group ends the text; any later character fails.
            m_bEnded = m_nPadding > 0;
            m_nBits = 0;
            m_nInGroup = m_nPadding = 0;
        }
    }
    return !m_bFailed;
}

bool CBase64Decoder::fnFinish(std::string& out)
{
    // A lone trailing character or an unfinished padded group cannot end the text.
    if (m_bFailed || m_nPadding > 0 || m_nInGroup == 1)
        return m_bFailed = true, false;
    if (m_nInGroup == 2)
        out += static_cast<char>((m_nBits >> 4) & 0xff);
    // Three unpadded characters hold 18 bits: "QUI" gives 66824 >> 10 = 0x41 and (66824 >> 2) &
    // 0xff = 0x42.
    if (m_nInGroup == 3) {
        out += static_cast<char>((m_nBits >> 10) & 0xff);
        out += static_cast<char>((m_nBits >> 2) & 0xff);
    }
    m_nInGroup = 0;
    return true;
}

bool fnDecodeBase64(std::string_view text, std::string& out)
{
    CBase64Decoder decoder;
    return decoder.fnFeed(text.data(), text.size(), out) && decoder.fnFinish(out);
}
