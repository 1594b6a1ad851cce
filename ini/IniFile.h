#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// A read-only INI file with the lookup rules of the classic Windows private-profile reader:
//  - section and key names match ignoring (ASCII) case, blanks around them are trimmed;
//  - a value is the text after the first "=" of the key's line, with blanks (space, tab)
//    around it trimmed; every other byte, quotes and non-UTF-8 bytes included, is kept;
//  - the first occurrence of a section wins (keys of a repeated section are not seen), and so
//    does the first occurrence of a key inside it;
//  - a missing file, section or key yields the caller's default.
// Lines end in LF or CR LF (a lone CR also ends a line); a leading UTF-8 byte-order mark is
// skipped; lines whose first non-blank byte is ';' are comments; lines before the first section
// header and lines without "=" are ignored. Only the first s_nMaxFileBytes of a file are read,
// so a huge or binary file costs bounded time and memory.
class CIniFile
{
public:
    static constexpr std::size_t s_nMaxFileBytes = 16u * 1024u * 1024u;

    // A file that is missing, unreadable or not a regular file (folder, FIFO, device) loads as
    // an empty file.
    static CIniFile fnLoad(const std::string& path);
    static CIniFile fnParse(std::string_view text);

    std::optional<std::string> fnFindString(std::string_view section, std::string_view key) const;
    std::string fnGetString(std::string_view section, std::string_view key, const std::string& def) const;

    // Integer reading in the private-profile manner: optional blanks, an optional sign, then the
    // leading decimal digits; whatever follows them is ignored ("12abc" is 12).
    //  - missing section/key, or an empty value: the default;
    //  - a value without leading digits ("abc", "-", "0x1F" reads 0): 0;
    //  - a value beyond the 64-bit range saturates at LLONG_MAX / LLONG_MIN.
    // Values beyond 32 bits come back whole, so a caller can clamp them as it needs.
    long long fnGetInteger(std::string_view section, std::string_view key, long long def) const;
    // The same number, or nothing when the key is missing, empty or has no leading digits,
    // for a caller that must tell "0" apart from "not a number".
    std::optional<long long> fnFindInteger(std::string_view section, std::string_view key) const;

    bool fnIsEmpty() const { return m_mapSections.empty(); }

    // The number rule above applied to a bare text; nothing when it has no leading digits.
    static std::optional<long long> fnParseInteger(std::string_view text);

    // text with key of section set to value, found by the lookup rules above (the first section
    // of that name, the first such key in it), every other byte kept: the key's line gets the new
    // value, a missing key goes after the section's last key line, a missing section at the end.
    // New lines end as the text's first line does. None of the names or the value may hold a line
    // break.
    static std::string fnSetValue(std::string_view text, std::string_view section, std::string_view key,
                                  std::string_view value);

private:
    using CKeyMap = std::unordered_map<std::string, std::string>; // lower-case key -> value
    std::unordered_map<std::string, CKeyMap> m_mapSections;       // lower-case section -> keys
};
