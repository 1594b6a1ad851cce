/*
 * Parses multipart/form-data bodies as a stream. The free helpers split a header value into
 * semicolon-separated parameters, pull the boundary out of the request's Content-Type, and read
 * one part's header block. CMultipartParser is a state machine that moves Preamble →
 * AfterDelimiter → Headers → Content → AfterDelimiter and so on, until the closing "--" sends it
 * to Epilogue. fnFeed appends each piece to m_strBuffer and calls fnStep until no state can
 * advance, then drops the consumed front. The callbacks run in the order begin, data (any number
 * of times), end; a false from any of them, or malformed input, leaves the parser in Failed for
 * good.
 */
#include "service/Multipart.h"

#include "rules/Encoding.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {
// Limits on bytes held while waiting: a header block without its blank line, and text before the
// first delimiter is found.
constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
constexpr std::size_t kMaxPreamble = 64 * 1024;

// Strips only spaces and tabs, so CR and LF stay part of the text.
std::string_view fnTrim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits "a; b=c; d=\"e;f\"" on semicolons that stand outside quotes.
std::vector<std::string_view> fnSplitParams(std::string_view value)
{
    // Every '"' flips the quoted flag, a backslashed one too. For example, "form-data;
    // name=\"a;b\"; filename=x" gives "form-data", "name=\"a;b\"" and "filename=x". Empty input
    // still yields one empty piece, so callers may read front().
    std::vector<std::string_view> pieces;
    bool bQuoted = false;
    std::size_t nStart = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
            bQuoted = !bQuoted;
        else if (c == ';' && !bQuoted) {
            pieces.push_back(fnTrim(value.substr(nStart, i - nStart)));
            nStart = i + 1;
        }
    }
    pieces.push_back(fnTrim(value.substr(std::min(nStart, value.size()))));
    return pieces;
}

// A parameter value: the quoted string without its quotes, or the bare token. Backslashes stay
// as they are: form-data file names escape only by percent-encoding, and Windows paths are full
// of backslashes.
std::string fnParamValue(std::string_view raw)
{
    // A lone '"' or a value quoted on one side only is returned unchanged. "\"x.jpg\"" becomes
    // x.jpg.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return std::string(raw);
    return std::string(raw.substr(1, raw.size() - 2));
}

std::map<std::string, std::string> fnParams(const std::vector<std::string_view>& pieces)
{
    std::map<std::string, std::string> params;
    // Starts at 1 because piece 0 is the media type or disposition type. Pieces without '=' are
    // ignored, names are lowercased and values are not, and a repeated name keeps its last value.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto nEq = pieces[i].find('=');
        if (nEq == std::string_view::npos)
            continue;
        params[fnLower(fnTrim(pieces[i].substr(0, nEq)))] = fnParamValue(fnTrim(pieces[i].substr(nEq + 1)));
    }
    return params;
}

bool fnIsBoundaryChar(char c)
{
    // Alphanumerics as std::isalnum sees them in the current locale, plus the listed punctuation
    // and space.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}
} // namespace

std::optional<std::string> fnBoundaryFromContentType(std::string_view contentType)
{
    auto pieces = fnSplitParams(contentType);
    // The type is compared lowercased, so "Multipart/Form-Data" is accepted. For example,
    // "multipart/form-data; boundary=\"ab cd\"" yields ab cd.
    if (fnLower(pieces.front()) != "multipart/form-data")
        return std::nullopt;
    auto params = fnParams(pieces);
    auto it = params.find("boundary");
    if (it == params.end())
        return std::nullopt;
    const std::string& boundary = it->second;
    // RFC 2046: 1 to 70 characters of a limited set, not ending in a blank.
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ' ||
        !std::all_of(boundary.begin(), boundary.end(), fnIsBoundaryChar))
        return std::nullopt;
    return boundary;
}

std::optional<CPartHeader> fnParsePartHeader(std::string_view block)
{
    CPartHeader header;
    bool bHasDisposition = false;
    while (!block.empty()) {
        auto nEnd = block.find("\r\n");
        std::string_view line = block.substr(0, nEnd);
        // A last line without CR LF takes the rest of the block.
        block.remove_prefix(nEnd == std::string_view::npos ? block.size() : nEnd + 2);
        auto nColon = line.find(':');
        // Every line needs a colon, so an empty line in the block fails the whole parse.
        if (nColon == std::string_view::npos)
            return std::nullopt;
        std::string key = fnLower(fnTrim(line.substr(0, nColon)));
        std::string_view value = fnTrim(line.substr(nColon + 1));
        // Headers other than these two are ignored.
        if (key == "content-type") {
            header.m_strContentType = std::string(value);
        } else if (key == "content-disposition") {
            auto pieces = fnSplitParams(value);
            if (fnLower(pieces.front()) != "form-data")
                return std::nullopt;
            auto params = fnParams(pieces);
            if (!params.count("name"))
                return std::nullopt;
            header.m_strName = params["name"];
            if (params.count("filename"))
                header.m_strFileName = params["filename"];
            bHasDisposition = true;
        }
    }
    if (!bHasDisposition)
        return std::nullopt;
    return header;
}

// The delimiter includes the CR LF before "--", so content handed on never ends with that line
// break.
CMultipartParser::CMultipartParser(std::string boundary, CCallbacks callbacks)
    : m_strDelimiter("\r\n--" + boundary), m_callbacks(std::move(callbacks))
{
    // The first delimiter may stand at the very start, without the CR LF before it.
    m_strBuffer = "\r\n";
}

bool CMultipartParser::fnFail(std::string error)
{
    m_eState = EState::Failed;
    m_strError = std::move(error);
    return false;
}

bool CMultipartParser::fnFeed(const char* pData, std::size_t nSize)
{
    if (m_eState == EState::Failed)
        return false;
    // After the closing delimiter, further input is accepted and ignored.
    if (m_eState == EState::Epilogue)
        return true;
    m_strBuffer.append(pData, nSize);
    bool bProgress = true;
    // A step that needs more bytes returns true without setting bProgress, which ends the loop
    // until the next feed.
    while (bProgress) {
        bProgress = false;
        if (!fnStep(bProgress))
            return false;
    }
    // Drop what has been consumed so the buffer stays small.
    m_strBuffer.erase(0, m_nOffset);
    m_nOffset = 0;
    return true;
}

bool CMultipartParser::fnStep(bool& bProgress)
{
    switch (m_eState) {
    case EState::Preamble:
        return fnScanPreamble(bProgress);
    case EState::AfterDelimiter:
        return fnScanAfterDelimiter(bProgress);
    case EState::Headers:
        return fnScanHeaders(bProgress);
    case EState::Content:
        return fnScanContent(bProgress);
    case EState::Epilogue:
        // The epilogue is discarded as it arrives.
        m_nOffset = m_strBuffer.size();
        return true;
    case EState::Failed:
        return false;
    }
    return false;
}

bool CMultipartParser::fnScanPreamble(bool& bProgress)
{
    std::string_view view(m_strBuffer);
    // With boundary "xyz" and a body that begins "--xyz\r\n", the seeded buffer "\r\n--xyz\r\n"
    // matches at 0, and the offset becomes 7.
    auto nPos = view.find(m_strDelimiter, m_nOffset);
    if (nPos == std::string_view::npos) {
        if (m_strBuffer.size() > kMaxPreamble)
            return fnFail("no opening boundary");
        return true;
    }
    m_nOffset = nPos + m_strDelimiter.size();
    m_eState = EState::AfterDelimiter;
    bProgress = true;
    return true;
}

bool CMultipartParser::fnScanAfterDelimiter(bool& bProgress)
{
    std::string_view rest = std::string_view(m_strBuffer).substr(m_nOffset);
    // Two bytes are needed to tell the closing "--" from a line end.
    if (rest.size() < 2)
        return true;
    if (rest.substr(0, 2) == "--") {
        m_nOffset = m_strBuffer.size();
        m_eState = EState::Epilogue;
        bProgress = true;
        return true;
    }
    // Transport padding (blanks) may follow a delimiter before its CR LF.
    auto nEol = rest.find("\r\n");
    if (nEol == std::string_view::npos)
        return rest.size() > 256 ? fnFail("bad delimiter line") : true;
    if (fnTrim(rest.substr(0, nEol)).size() != 0)
        return fnFail("bad delimiter line");
    m_nOffset += nEol + 2;
    m_eState = EState::Headers;
    bProgress = true;
    return true;
}

bool CMultipartParser::fnScanHeaders(bool& bProgress)
{
    std::string_view rest = std::string_view(m_strBuffer).substr(m_nOffset);
    auto nEnd = rest.find("\r\n\r\n");
    if (nEnd == std::string_view::npos)
        return rest.size() > kMaxHeaderBlock ? fnFail("part headers too long") : true;
    // The block is passed without its final CR LF CR LF.
    auto header = fnParsePartHeader(rest.substr(0, nEnd));
    if (!header)
        return fnFail("bad part headers");
    m_nOffset += nEnd + 4;
    // The offset moves before the callback, so a refusal leaves nothing half-consumed.
    if (m_callbacks.m_fnPartBegin && !m_callbacks.m_fnPartBegin(*header))
        return fnFail("part refused");
    m_eState = EState::Content;
    bProgress = true;
    return true;
}

bool CMultipartParser::fnScanContent(bool& bProgress)
{
    std::string_view rest = std::string_view(m_strBuffer).substr(m_nOffset);
    auto nPos = rest.find(m_strDelimiter);
    // Without a delimiter, keep back a tail that could be the start of one.
    std::size_t nSafe = nPos != std::string_view::npos         ? nPos
                        : rest.size() >= m_strDelimiter.size() ? rest.size() - m_strDelimiter.size() + 1
                                                               : 0;
    if (nSafe > 0 && m_callbacks.m_fnPartData && !m_callbacks.m_fnPartData(rest.data(), nSafe))
        return fnFail("part data refused");
    m_nOffset += nSafe;
    if (nPos == std::string_view::npos)
        return true;
    // Past the delimiter; fnScanAfterDelimiter then decides between another part and the end.
    m_nOffset += m_strDelimiter.size();
    if (m_callbacks.m_fnPartEnd && !m_callbacks.m_fnPartEnd())
        return fnFail("part refused");
    m_eState = EState::AfterDelimiter;
    bProgress = true;
    return true;
}
