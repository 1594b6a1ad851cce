#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 (RFC 4648, the standard alphabet) decoded in pieces of any size, as they arrive. Strict:
// nothing but the alphabet and final padding, no blanks or line breaks. A last group without its
// padding ("QQ" for "QQ==") is taken; a lone character or padding anywhere but at the end is not.
class CBase64Decoder
{
public:
    // Appends the bytes decoded so far to out; false once the text cannot be base64.
    bool fnFeed(const char* pData, std::size_t nSize, std::string& out);
    // The text ended: appends what its last group holds; false when it cannot end there.
    bool fnFinish(std::string& out);
    bool fnFailed() const { return m_bFailed; }

private:
    unsigned m_nBits = 0;  // the current group's 6-bit values so far
    int m_nInGroup = 0;    // characters of the current group, padding included
    int m_nPadding = 0;    // '=' in the current group
    bool m_bEnded = false; // a padded group ended the text
    bool m_bFailed = false;
};

// The whole text at once; false when it is not base64.
bool fnDecodeBase64(std::string_view text, std::string& out);
