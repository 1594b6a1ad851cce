#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Fields of one part's Content-Disposition and Content-Type headers.
struct CPartHeader
{
    std::string m_strName;
    // As sent, escapes and all: servers do not decode it (browsers escape only ", CR and LF, as
    // %22, %0D and %0A, and leave a '%' as it is, so no decoding could tell them apart). Set
    // only when the header carries one.
    std::optional<std::string> m_strFileName;
    std::string m_strContentType;
};

// Pulls the boundary out of a multipart/form-data Content-Type value, quoted or not.
// nullopt when the type is not multipart/form-data or the boundary is missing or invalid.
std::optional<std::string> fnBoundaryFromContentType(std::string_view contentType);

// Parses one part's header block (lines separated by CR LF, without the blank line).
// nullopt when it has no usable form-data Content-Disposition with a name.
std::optional<CPartHeader> fnParsePartHeader(std::string_view block);

// Streaming multipart/form-data parser: feed it the body in pieces of any size; it calls back
// at each part's start, with each piece of the part's content, and at each part's end. Content
// pieces are passed on as they come, so a part of any size passes through a small buffer.
class CMultipartParser
{
public:
    struct CCallbacks
    {
        std::function<bool(const CPartHeader&)> m_fnPartBegin;
        std::function<bool(const char*, std::size_t)> m_fnPartData;
        std::function<bool()> m_fnPartEnd;
    };

    CMultipartParser(std::string boundary, CCallbacks callbacks);

    // False once the body is malformed or a callback refused; the error text says which.
    bool fnFeed(const char* pData, std::size_t nSize);
    // True when the closing delimiter has been seen.
    bool fnIsComplete() const { return m_eState == EState::Epilogue; }
    const std::string& fnError() const { return m_strError; }

private:
    enum class EState
    {
        Preamble,
        AfterDelimiter,
        Headers,
        Content,
        Epilogue,
        Failed,
    };

    bool fnStep(bool& bProgress);
    bool fnFail(std::string error);
    bool fnScanPreamble(bool& bProgress);
    bool fnScanAfterDelimiter(bool& bProgress);
    bool fnScanHeaders(bool& bProgress);
    bool fnScanContent(bool& bProgress);

    std::string m_strDelimiter; // CR LF "--" boundary
    CCallbacks m_callbacks;
    std::string m_strBuffer;
    std::size_t m_nOffset = 0; // consumed bytes at the front of m_strBuffer
    EState m_eState = EState::Preamble;
    std::string m_strError;
};
