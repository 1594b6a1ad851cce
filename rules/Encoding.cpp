/*
 * Byte-level text codecs and helpers: hex, base64 both ways, percent-encoding and form-pair
 * parsing. Each function is pure and works on bytes as given, so multi-byte text passes through
 * untouched. fnBase64Encode works whole groups first and then pads a tail of one or two bytes.
 * CBase64Decoder keeps its partial group in members, so pieces can arrive in any size and fnFinish
 * settles the last group. fnParseFormPairs splits on '&' and '=' before fnPercentDecode runs, so
 * encoded separators inside names or values stay data.
 */
#include "rules/Encoding.h"

#include <algorithm>
#include <array>

namespace {
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's 6-bit value in base64, or -1 outside the alphabet.
constexpr std::array<signed char, 256> fnMakeBase64Table()
{
    // Every entry starts at -1, and only the 64 alphabet bytes get their index, so '=' and any
    // other byte read as invalid.
    std::array<signed char, 256> table{};
    for (auto& value : table)
        value = -1;
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr std::array<signed char, 256> kBase64Table = fnMakeBase64Table();

// Only these bytes pass through fnPercentEncode unchanged; any other byte, including every byte of
// a multi-byte character, becomes %XX.
bool fnIsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
} // namespace

int fnHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string fnLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Each byte gives its high nibble and then its low nibble, so 0xA7 becomes "a7" and the output is
// exactly twice the input length.
std::string fnHex(std::string_view bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += kLowerHex[c >> 4];
        hex += kLowerHex[c & 15];
    }
    return hex;
}

std::string fnBase64Encode(std::string_view bytes)
{
    std::string text;
    text.reserve(fnBase64Size(bytes.size()));
    std::size_t i = 0;
    // Each full 3-byte group packs into 24 bits and splits into four 6-bit indices; for example
    // "Man" gives 0x4D616E, which encodes as "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        text += kBase64Alphabet[group >> 18];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += kBase64Alphabet[(group >> 6) & 63];
        text += kBase64Alphabet[group & 63];
    }
    // A tail of 1 byte yields two characters plus "==", and a tail of 2 bytes yields three plus
    // "="; "M" (0x4D0000) gives indices 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               (rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        text += kBase64Alphabet[group >> 18];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

bool CBase64Decoder::fnFeed(const char* pData, std::size_t nSize, std::string& out)
{
    for (std::size_t i = 0; i < nSize && !m_bFailed; ++i) {
        unsigned char c = static_cast<unsigned char>(pData[i]);
        // Any character after a padded group fails, because padding may only close the whole text.
        if (m_bEnded) {
            m_bFailed = true;
        } else if (c == '=') {
            // Padding fills the third and fourth place of the last group only.
            if (m_nInGroup < 2)
                m_bFailed = true;
            // The counters still advance after a failure, but the loop then stops and fnFinish
            // rejects the state.
            ++m_nPadding;
            ++m_nInGroup;
        } else if (kBase64Table[c] < 0 || m_nPadding > 0) {
            m_bFailed = true;
        } else {
            m_nBits = (m_nBits << 6) | static_cast<unsigned>(kBase64Table[c]);
            ++m_nInGroup;
        }
        if (!m_bFailed && m_nInGroup == 4) {
            // Shifting left by 6 per '=' lines the bits up as if the group were full; for "TQ==",
            // 1232 << 12 = 0x4D0000, so only the top byte 0x4D is appended.
            m_nBits <<= 6 * m_nPadding;
            out += static_cast<char>((m_nBits >> 16) & 0xff);
            if (m_nPadding < 2)
                out += static_cast<char>((m_nBits >> 8) & 0xff);
            if (m_nPadding < 1)
                out += static_cast<char>(m_nBits & 0xff);
            m_bEnded = m_nPadding > 0;
            m_nBits = 0;
            m_nInGroup = m_nPadding = 0;
        }
    }
    return !m_bFailed;
}

bool CBase64Decoder::fnFinish(std::string& out)
{
    // An unpadded group of one character holds only 6 bits, too few for a byte. A group cut off
    // inside its padding ("TQ=") cannot end the text either.
    if (m_bFailed || m_nPadding > 0 || m_nInGroup == 1)
        return m_bFailed = true, false;
    // Two characters hold 12 bits, and the top 8 are one byte: "TQ" gives 1232 >> 4 = 0x4D. Three
    // characters hold 18 bits, which give two bytes.
    if (m_nInGroup == 2)
        out += static_cast<char>((m_nBits >> 4) & 0xff);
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
    // fnFinish runs only if every character was accepted. On failure, out may already hold the
    // bytes of the groups decoded before it.
    return decoder.fnFeed(text.data(), text.size(), out) && decoder.fnFinish(out);
}

std::string fnPercentEncode(std::string_view value)
{
    std::string encoded;
    // Three output bytes per input byte is the worst case, so the string never reallocates.
    encoded.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (fnIsUnreserved(c)) {
            encoded += static_cast<char>(c);
            continue;
        }
        // Upper-case hex here, so a space becomes "%20" and '/' becomes "%2F".
        encoded += '%';
        encoded += kUpperHex[c >> 4];
        encoded += kUpperHex[c & 15];
    }
    return encoded;
}

std::string fnPercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (plusIsSpace && text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && fnHexValue(text[i + 1]) >= 0 &&
                   fnHexValue(text[i + 2]) >= 0) {
            // A single pass, so "%252B" decodes to "%2B" and not '+'. Likewise "a%2Bb+c" with
            // plusIsSpace gives "a+b c".
            decoded += static_cast<char>(fnHexValue(text[i + 1]) * 16 + fnHexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::vector<std::pair<std::string, std::string>> fnParseFormPairs(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        // find returns npos when there is no '&', and min turns that into the whole remaining
        // text.
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view pair = text.substr(0, end);
        // Capping at size removes the last pair without stepping past the end.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Empty pieces from "&&" or a trailing '&' are skipped, so "a=1&&b" gives ("a","1") and
        // ("b","").
        if (pair.empty())
            continue;
        const std::size_t equals = std::min(pair.find('='), pair.size());
        const std::string_view value = equals < pair.size() ? pair.substr(equals + 1) : std::string_view();
        // Splitting happens before decoding, so "%3D" and "%26" stay inside a name or value. Only
        // the first '=' splits, so "a=b=c" gives value "b=c".
        pairs.emplace_back(fnPercentDecode(pair.substr(0, equals), true), fnPercentDecode(value, true));
    }
    return pairs;
}
