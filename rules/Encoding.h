#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Byte-level text rules shared by the program, its stand-in service and the tests. Pure: no I/O.

// ASCII letters lower-cased, every other byte as it is.
std::string fnLower(std::string_view text);
// The value of one hex digit (either case), -1 for any other character.
int fnHexValue(char c);
// Lower-case hex, two characters a byte.
std::string fnHex(std::string_view bytes);

// Base64 (RFC 4648, with padding) of bytes; a caller encoding a stream in pieces gives it pieces
// of a multiple of 3 bytes but the last.
std::string fnBase64Encode(std::string_view bytes);
// The length of the base64 text of that many bytes: 4 * ceil(n / 3).
constexpr std::uint64_t fnBase64Size(std::uint64_t bytes)
{
    return (bytes + 2) / 3 * 4;
}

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

// Percent-encodes everything but RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~). Used for
// URL parts and for application/x-www-form-urlencoded values alike.
std::string fnPercentEncode(std::string_view value);
// Decodes "%XX" once (a "%" not followed by two hex digits stands for itself) and, when
// plusIsSpace (form encoding), "+" as a blank.
std::string fnPercentDecode(std::string_view text, bool plusIsSpace);
// application/x-www-form-urlencoded text ("a=1&b=2", also a URL's query or fragment) as its
// name/value pairs in order, both decoded once. A pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> fnParseFormPairs(std::string_view text);
