#pragma once

// The properties the stand-in's own parsers must keep on any input, checked by the fuzz targets
// and, for every input kept from fuzzing, by the corpus tests. Each check returns false when a
// property fails.

#include "rules/Encoding.h"
#include "service/JsonScanner.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace service_checks {

// What the scanner made of a body fed in pieces of nPiece bytes (0: pieces whose sizes come from
// the body's own bytes, as a socket hands them over).
struct CScan
{
    bool m_bAccepted = false;
    bool m_bLimit = false; // refused for one of the scanner's own bounds, not for bad JSON
    bool m_bBounded = true;
    std::string m_strKept, m_strStreamed;
};

inline const CJsonPath kStreamed = {"o", "d"};
inline const CJsonPath kKept[] = {{"a"}, {"o"}, {"o", "s"}, {"o.d"}};

inline CScan fnScan(std::string_view body, std::size_t nPiece)
{
    CScan scan;
    std::size_t nLastPiece = 0;
    CJsonScanner scanner({std::begin(kKept), std::end(kKept)}, kStreamed,
                         {[](const CJsonPath&) { return true; },
                          [&](const char* pData, std::size_t nSize) {
                              // Handed on in pieces of about 64 KiB, never the whole string at once.
                              scan.m_bBounded &= nSize <= 64 * 1024 + nLastPiece + 4;
                              scan.m_strStreamed.append(pData, nSize);
                              return true;
                          },
                          [] {
                              return true;
                          }});
    bool bGoing = true;
    for (std::size_t nAt = 0; nAt < body.size() && bGoing;) {
        nLastPiece = nPiece ? nPiece : 1 + static_cast<unsigned char>(body[nAt]) % 23;
        const std::string_view piece = body.substr(nAt, nLastPiece);
        bGoing = scanner.fnFeed(piece.data(), piece.size());
        nAt += piece.size();
    }
    scan.m_bAccepted = bGoing && scanner.fnIsComplete();
    const std::string& error = scanner.fnError();
    scan.m_bLimit = error.find("too deeply") != std::string::npos ||
                    error.find("too long") != std::string::npos ||
                    error.find("more than once") != std::string::npos;
    for (const CJsonPath& path : kKept) {
        const CJsonValue& value = scanner.fnValue(path);
        scan.m_bBounded &= value.m_strText.size() <= CJsonScanner::kMaxKeptString;
        if (value.m_eType != CJsonValue::EType::Absent)
            scan.m_strKept += fnPathText(path) + "=" + std::to_string(static_cast<int>(value.m_eType)) + ":" +
                              value.m_strText + ";";
    }
    return scan;
}

// Whether the JSON library refuses the body only for a number beyond a double's range, which the
// JSON grammar allows (and the scanner, which keeps numbers as text, takes).
inline bool fnIsNumberOverflow(std::string_view body)
{
    try {
        [[maybe_unused]] const nlohmann::json value = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::out_of_range& error) {
        return error.id == 406; // "number overflow parsing"
    } catch (const nlohmann::json::parse_error&) {
    }
    return false;
}

// The scanner against the JSON library on the same bytes: a body it takes is JSON whose top is an
// object, and one it refuses is not, or breaks one of its bounds; the streamed and kept strings
// are the library's values; whole, byte by byte or in uneven pieces, the outcome is the same; what
// it holds stays bounded.
inline bool fnCheckJsonScanner(std::string_view body)
{
    const CScan whole = fnScan(body, body.size() + 1);
    for (std::size_t nPiece : {std::size_t{0}, std::size_t{1}}) {
        const CScan pieces = fnScan(body, nPiece);
        if (pieces.m_bAccepted != whole.m_bAccepted || pieces.m_strKept != whole.m_strKept ||
            pieces.m_strStreamed != whole.m_strStreamed || !pieces.m_bBounded)
            return false;
    }
    if (!whole.m_bBounded || whole.m_strStreamed.size() > body.size())
        return false;
    const std::size_t nFirst = body.find_first_not_of(" \t\r\n");
    const bool bObject = nFirst != std::string_view::npos && body[nFirst] == '{';
    const bool bJson = nlohmann::json::accept(body.begin(), body.end());
    // The library skips a leading byte order mark and ends its input at a zero byte; the scanner
    // reads the body as it came, and no JSON holds either.
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos)
        return !whole.m_bAccepted;
    if (whole.m_bAccepted != (bJson && bObject))
        return whole.m_bAccepted ? fnIsNumberOverflow(body) : whole.m_bLimit;
    if (!whole.m_bAccepted)
        return true;
    const nlohmann::json value = nlohmann::json::parse(body.begin(), body.end());
    const auto& o = value.contains("o") ? value["o"] : nlohmann::json();
    if (o.is_object() && o.contains("d") && o["d"].is_string() &&
        whole.m_strStreamed != o["d"].get<std::string>())
        return false;
    if (value.contains("a") && value["a"].is_string() &&
        whole.m_strKept.find("a=" + std::to_string(static_cast<int>(CJsonValue::EType::String)) + ":" +
                             value["a"].get<std::string>() + ";") != 0)
        return false;
    return true;
}

// Decodes text in pieces of nPiece bytes; false when it is refused.
inline bool fnDecodeInPieces(std::string_view text, std::size_t nPiece, std::string& out)
{
    CBase64Decoder decoder;
    for (std::size_t nAt = 0; nAt < text.size(); nAt += nPiece)
        if (!decoder.fnFeed(text.data() + nAt, std::min(nPiece, text.size() - nAt), out))
            return false;
    return decoder.fnFinish(out);
}

// The base64 decoder: the encoding of any bytes decodes to them again, and any text decodes, or
// is refused, the same way in pieces of every size; what it takes is the alphabet with padding only
// at the end, and its length fixes the decoded length.
inline bool fnCheckBase64(std::string_view input)
{
    const std::string encoded = fnBase64Encode(input);
    const std::size_t nMostPiece = std::min<std::size_t>(encoded.size(), 64);
    for (std::size_t nPiece = 1; nPiece <= std::max<std::size_t>(nMostPiece, 1); ++nPiece) {
        std::string decoded;
        if (!fnDecodeInPieces(encoded, nPiece, decoded) || decoded != input)
            return false;
    }
    std::string whole;
    const bool bTaken = fnDecodeBase64(input, whole);
    for (std::size_t nPiece = 1; nPiece <= std::min<std::size_t>(input.size(), 64); ++nPiece) {
        std::string decoded;
        if (fnDecodeInPieces(input, nPiece, decoded) != bTaken || (bTaken && decoded != whole))
            return false;
    }
    if (!bTaken)
        return true;
    const std::string_view data = input.substr(0, input.find('='));
    const bool bAlphabet =
        data.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
        std::string_view::npos;
    const bool bPadding = input.substr(data.size()).find_first_not_of('=') == std::string_view::npos &&
                          input.size() - data.size() <= 2;
    std::string again;
    return bAlphabet && bPadding && whole.size() == data.size() * 6 / 8 &&
           fnDecodeBase64(fnBase64Encode(whole), again) && again == whole;
}

} // namespace service_checks
