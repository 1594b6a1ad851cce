#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one UTF-8 check (RFC 3629) of the program and the stand-in: strict, so overlong forms,
// surrogates (U+D800..U+DFFF) and anything past U+10FFFF are not UTF-8. Fed in pieces of any size.
class CUtf8Checker
{
public:
    // False once the bytes so far cannot begin UTF-8 text.
    bool fnFeed(const char* pData, std::size_t nSize);
    // The bytes so far are UTF-8 text that ends with a whole character (or is empty).
    bool fnIsWhole() const { return !m_bFailed && m_nNeed == 0; }
    // Whole characters so far.
    std::size_t fnCharacters() const { return m_nCharacters; }

private:
    int m_nNeed = 0;                             // continuation bytes the current character still needs
    unsigned char m_nLow = 0x80, m_nHigh = 0xbf; // the range of the next continuation byte
    std::size_t m_nCharacters = 0;
    bool m_bFailed = false;
};

// The number of characters in UTF-8 text; nullopt when it is not UTF-8.
std::optional<std::size_t> fnUtf8Length(std::string_view text);
// The characters of UTF-8 text, each as its bytes; empty when the text is not UTF-8.
std::vector<std::string> fnUtf8Characters(std::string_view text);
// The first nMost characters of text; a byte that does not begin a character of UTF-8 stands as
// U+FFFD, so the result is always UTF-8 and never ends inside a character.
std::string fnUtf8Prefix(std::string_view text, std::size_t nMost);
