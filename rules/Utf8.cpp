/*
 * Validates UTF-8 byte by byte and counts whole characters. The helpers build on one CUtf8Checker.
 * fnUtf8Length and fnUtf8Characters reject the whole text on any fault. fnUtf8Prefix checks each
 * character on its own so it can replace bad bytes.
 */
#include "rules/Utf8.h"

bool CUtf8Checker::fnFeed(const char* pData, std::size_t nSize)
{
    for (std::size_t i = 0; i < nSize && !m_bFailed; ++i) {
        const unsigned char c = static_cast<unsigned char>(pData[i]);
        if (m_nNeed > 0) {
            // Only the first continuation byte uses the narrowed range; the rest go back to
            // 0x80..0xBF.
            m_bFailed = c < m_nLow || c > m_nHigh;
            m_nLow = 0x80;
            m_nHigh = 0xbf;
            if (--m_nNeed == 0)
                ++m_nCharacters;
            continue;
        }
        if (c < 0x80) {
            ++m_nCharacters;
            continue;
        }
        // The lead byte tells the length and, where a short form or a surrogate would follow, the
        // narrower range of the first continuation byte.
        m_nNeed = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        // C0, C1, F5..FF and stray continuation bytes 0x80..0xBF give no length and fail at once.
        m_bFailed = m_nNeed == 0;
        // E0 needs A0..BF (no overlong 3-byte forms), ED needs 80..9F (no surrogates), F0 needs
        // 90..BF (no overlong 4-byte forms), and F4 needs 80..8F (nothing past U+10FFFF).
        m_nLow = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
        m_nHigh = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    }
    return !m_bFailed;
}

std::optional<std::size_t> fnUtf8Length(std::string_view text)
{
    CUtf8Checker checker;
    if (!checker.fnFeed(text.data(), text.size()) || !checker.fnIsWhole())
        return std::nullopt;
    return checker.fnCharacters();
}

std::vector<std::string> fnUtf8Characters(std::string_view text)
{
    CUtf8Checker checker;
    if (!checker.fnFeed(text.data(), text.size()) || !checker.fnIsWhole())
        return {};
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The text is already checked, so the lead byte alone gives the length.
        const std::size_t nLength = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        characters.emplace_back(text.substr(i, nLength));
        i += nLength;
    }
    return characters;
}

std::string fnUtf8Prefix(std::string_view text, std::size_t nMost)
{
    std::string prefix;
    std::size_t nCharacters = 0;
    for (std::size_t i = 0; i < text.size() && nCharacters < nMost; ++nCharacters) {
        // The longest run from i, up to 4 bytes, that is one whole character.
        std::size_t nLength = 0;
        // A fresh checker runs on 1 to 4 bytes. It stops at the first length that is whole, or as
        // soon as the bytes cannot begin UTF-8.
        for (std::size_t n = 1; n <= 4 && i + n <= text.size() && !nLength; ++n) {
            CUtf8Checker checker;
            if (!checker.fnFeed(text.data() + i, n))
                break;
            if (checker.fnIsWhole())
                nLength = n;
        }
        // Each replacement counts as one character and skips one byte, so "a\xFFb" with nMost 3
        // gives "a", U+FFFD, "b".
        prefix += nLength ? text.substr(i, nLength) : std::string_view("\xEF\xBF\xBD");
        i += nLength ? nLength : 1;
    }
    return prefix;
}
