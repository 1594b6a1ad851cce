#pragma once

#include "rules/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A JSON body read as it arrives, in pieces of any size, with memory bounded whatever its size:
// for a v5 pin, whose image comes as one base64 string of tens of megabytes.
//
// Values are named by their path, the list of object keys from the top ({"board_id"},
// {"media_source", "content_type"}): a key holding a dot is one name, not two. Values inside arrays
// have no path. The values at the kept paths
// are held (strings up to kMaxKeptString bytes); the string at the streamed path is handed on
// in pieces as it is decoded; everything else is checked as JSON and dropped. The body must be
// one object. A kept or streamed path that comes twice is refused, and so is a string that is not
// UTF-8.

using CJsonPath = std::vector<std::string>;
// The path as a message names it: its keys joined with ".".
std::string fnPathText(const CJsonPath& path);

struct CJsonValue
{
    enum class EType
    {
        Absent,
        String,
        Number,
        Boolean,
        Null,
        Object,
        Array,
    };
    EType m_eType = EType::Absent;
    // A string's value (its escapes decoded), a literal's text (a number, true, false or null).
    std::string m_strText;
};

class CJsonScanner
{
public:
    static constexpr std::size_t kMaxKeptString = 64 * 1024;
    static constexpr std::size_t kMaxDepth = 32;

    struct CCallbacks
    {
        // A kept string, number, boolean or null is complete; false stops the scan.
        std::function<bool(const CJsonPath& path)> m_fnKept;
        // Pieces of the streamed string's value, then its end; false stops the scan.
        std::function<bool(const char*, std::size_t)> m_fnStreamed;
        std::function<bool()> m_fnStreamedEnd;
    };

    CJsonScanner(std::set<CJsonPath> keptPaths, CJsonPath streamedPath, CCallbacks callbacks);

    // False once the text is not JSON of the expected shape or a callback stopped the scan.
    bool fnFeed(const char* pData, std::size_t nSize);
    // The top object has ended (and nothing but blanks followed it so far).
    bool fnIsComplete() const { return m_eState == EState::End; }
    // Why the scan failed; empty when a callback stopped it.
    const std::string& fnError() const { return m_strError; }
    // The value at a kept or the streamed path (a streamed string's text is not kept).
    const CJsonValue& fnValue(const CJsonPath& path) const;

private:
    enum class EState
    {
        Start,      // before the top object
        Value,      // a value must come
        ValueOrEnd, // after '[': a value or ']'
        KeyOrEnd,   // after '{': a key or '}'
        Key,        // after ',' in an object
        Colon,      // after a key
        AfterValue, // ',' or the container's end
        String,     // inside a string
        Escape,     // after a backslash
        Unicode,    // inside \uXXXX
        Literal,    // inside a number, true, false or null
        End,        // after the top object
        Failed,
    };
    enum class ERole
    {
        Key,
        Kept,
        Streamed,
        Skipped,
    };
    struct CLevel
    {
        bool m_bObject = true;
        std::string m_strKey;       // the key whose value is being read (objects)
        bool m_bKeyTooLong = false; // that key names nothing kept
    };

    bool fnFail(std::string error);
    bool fnStep(const char*& pData, const char* pEnd);
    bool fnStructure(char c); // outside strings and literals, blanks aside
    bool fnBeginKey();
    bool fnEndContainer();
    bool fnEscape(char c);
    bool fnUnicodeDigit(char c);
    bool fnLiteralChar(char c);
    bool fnBeginValue(char c);
    bool fnEndValue();
    bool fnScanString(const char*& pData, const char* pEnd);
    bool fnStringBytes(const char* pData, std::size_t nSize);
    bool fnCodePoint(std::uint32_t nCodePoint);
    bool fnEndString();
    bool fnEndLiteral();
    bool fnFlushStreamed();
    std::optional<CJsonPath> fnPathHere() const; // of a value starting now; none inside arrays

    std::set<CJsonPath> m_keptPaths;
    CJsonPath m_streamedPath;
    CCallbacks m_callbacks;
    std::map<CJsonPath, CJsonValue> m_values;

    EState m_eState = EState::Start;
    std::vector<CLevel> m_levels;
    ERole m_eRole = ERole::Skipped;
    CJsonPath m_valuePath; // of the string or literal being read
    std::string m_strText; // a key, a kept string, a literal, or streamed bytes not yet handed on
    bool m_bKeyTooLong = false;
    CUtf8Checker m_utf8; // of the string being read
    std::uint32_t m_nUnicode = 0;
    int m_nUnicodeDigits = 0;
    std::uint32_t m_nHighSurrogate = 0; // waiting for its low half
    std::string m_strError;
};
