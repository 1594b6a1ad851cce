/*
 * Reads and parses INI text into a map of lower-cased section names to maps of lower-cased keys
 * and values, answers string and integer lookups from it, and rewrites single keys in raw text.
 * fnLoad reads at most s_nMaxFileBytes of a regular file and hands the bytes to fnParse, which
 * keeps only the first occurrence of each section and key. The lookups trim and lower-case their
 * arguments the same way before searching. fnSetValue works on the text rather than on a parsed
 * object, rescanning it with the same line, trim and first-occurrence rules so that the line it
 * edits is the one the parser would read.
 */
#include "ini/IniFile.h"

#include "rules/Encoding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view s_strBom = "\xEF\xBB\xBF";

bool fnIsBlank(char c)
{
    // Only space and tab count as blanks; other whitespace such as a form feed stays part of names
    // and values.
    return c == ' ' || c == '\t';
}

std::string_view fnTrim(std::string_view text)
{
    while (!text.empty() && fnIsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && fnIsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Cuts the next line off the front of text; LF, CR LF and a lone CR all end a line.
std::string_view fnNextLine(std::string_view& text)
{
    const std::size_t nEnd = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, nEnd);
    if (nEnd == std::string_view::npos) {
        text = {};
        return line;
    }
    // On "a\r\nb" nEnd is 1 and both CR and LF are skipped, leaving "b"; on "a\rb" only the CR is
    // skipped.
    const bool bCrLf = text[nEnd] == '\r' && nEnd + 1 < text.size() && text[nEnd + 1] == '\n';
    text.remove_prefix(nEnd + (bCrLf ? 2 : 1));
    return line;
}

// Reads up to the cap, in chunks so a small file does not cost the whole cap in memory.
std::string fnReadCapped(int nFd)
{
    std::string strText;
    char chunk[64 * 1024];
    // The loop stops at the cap, at end of file (read returns 0) or on a read error, keeping what
    // arrived so far; EINTR is retried.
    while (strText.size() < CIniFile::s_nMaxFileBytes) {
        const std::size_t nWant = std::min(sizeof(chunk), CIniFile::s_nMaxFileBytes - strText.size());
        const ssize_t nRead = ::read(nFd, chunk, nWant);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        strText.append(chunk, static_cast<std::size_t>(nRead));
    }
    return strText;
}

} // namespace

CIniFile CIniFile::fnLoad(const std::string& path)
{
    // Non-blocking open and regular files only: a FIFO or a device in place of the file must
    // not hang or feed us for ever.
    const int nFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
        return {};
    struct stat info = {};
    std::string strText;
    // When fstat fails or the entry is not a regular file, strText stays empty and the result
    // parses as an empty file.
    if (::fstat(nFd, &info) == 0 && S_ISREG(info.st_mode))
        strText = fnReadCapped(nFd);
    ::close(nFd);
    return fnParse(strText);
}

CIniFile CIniFile::fnParse(std::string_view text)
{
    CIniFile ini;
    if (text.substr(0, s_strBom.size()) == s_strBom)
        text.remove_prefix(s_strBom.size());
    CKeyMap* pCurrent = nullptr; // null before the first section and inside a repeated one
    while (!text.empty()) {
        const std::string_view line = fnTrim(fnNextLine(text));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // With no ']' the npos - 1 length runs past the end, so the name is the rest of the
            // line; "[]" gives an empty name, which is still a section.
            const std::string_view name = fnTrim(line.substr(1, line.find(']') - 1));
            auto [it, bNew] = ini.m_mapSections.try_emplace(fnLower(name));
            // A repeated header sets pCurrent to null, so the key lines under it are dropped until
            // a new section appears.
            pCurrent = bNew ? &it->second : nullptr;
            continue;
        }
        const std::size_t nEq = line.find('=');
        if (pCurrent == nullptr || nEq == std::string_view::npos)
            continue;
        const std::string_view key = fnTrim(line.substr(0, nEq));
        if (!key.empty())
            pCurrent->try_emplace(fnLower(key), fnTrim(line.substr(nEq + 1)));
    }
    return ini;
}

namespace {
// The line ending new lines take: the text's first one, else LF.
std::string_view fnLineEnding(std::string_view text)
{
    const std::size_t nEnd = text.find_first_of("\r\n");
    if (nEnd == std::string_view::npos || text[nEnd] == '\n')
        return "\n";
    // "a\r\nb" gives "\r\n", "a\rb" gives "\r", and text with no line break gives "\n".
    return nEnd + 1 < text.size() && text[nEnd + 1] == '\n' ? "\r\n" : "\r";
}
} // namespace

std::string CIniFile::fnSetValue(std::string_view text, std::string_view section, std::string_view key,
                                 std::string_view value)
{
    const std::string strSection = fnLower(fnTrim(section));
    const std::string strKey = fnLower(fnTrim(key));
    const std::string_view ending = fnLineEnding(text);
    const std::string strLine = std::string(fnTrim(key)) + "=" + std::string(value);
    // nBody is where content starts after a BOM; it keeps the BOM out of the scan and tells below
    // whether the text holds anything beyond it.
    const std::size_t nBody = text.substr(0, s_strBom.size()) == s_strBom ? s_strBom.size() : 0;
    // Where the section's first header ends, and where its last key line ends.
    std::size_t nInsert = std::string_view::npos;
    bool bInSection = false, bSeen = false;
    std::size_t nPos = nBody;
    while (nPos < text.size()) {
        std::string_view rest = text.substr(nPos);
        const std::string_view raw = fnNextLine(rest);
        const std::size_t nLineStart = nPos, nNext = text.size() - rest.size();
        nPos = nNext;
        const std::string_view line = fnTrim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (bInSection)
                break;
            // bSeen keeps a later header of the same name from reopening the section, matching the
            // parser's rule that keys of a repeated section are not seen.
            bInSection = !bSeen && fnLower(fnTrim(line.substr(1, line.find(']') - 1))) == strSection;
            bSeen = bSeen || bInSection;
            // nInsert starts right after the header, so a section with no keys gets the new key as
            // its first line.
            if (bInSection)
                nInsert = nNext;
            continue;
        }
        const std::size_t nEq = line.find('=');
        if (!bInSection || nEq == std::string_view::npos || fnTrim(line.substr(0, nEq)).empty())
            continue;
        if (fnLower(fnTrim(line.substr(0, nEq))) == strKey) {
            // The key's own spelling and indentation stay; only what follows "=" changes.
            const std::size_t nValue = nLineStart + raw.find('=') + 1;
            return std::string(text.substr(0, nValue)) + std::string(value) +
                   std::string(text.substr(nLineStart + raw.size()));
        }
        // Only key lines move nInsert, so comments and blank lines after the section's last key
        // stay below the new line.
        nInsert = nNext;
    }
    std::string result(text);
    if (nInsert != std::string_view::npos) {
        // A last line without an ending gets one before the new line follows it.
        const bool bNeedsEnd =
            nInsert == text.size() && !text.empty() && text.back() != '\n' && text.back() != '\r';
        return result.insert(nInsert, (bNeedsEnd ? std::string(ending) : "") + strLine +
                                          (bNeedsEnd ? "" : std::string(ending)));
    }
    if (!result.empty() && result.back() != '\n' && result.back() != '\r')
        result += ending;
    // A blank line separates the new section from earlier content; a text that is empty or only a
    // BOM gets the header directly.
    if (result.size() > nBody)
        result += ending;
    return result + "[" + std::string(fnTrim(section)) + "]" + std::string(ending) + strLine +
           std::string(ending);
}

std::optional<std::string> CIniFile::fnFindString(std::string_view section, std::string_view key) const
{
    const auto itSection = m_mapSections.find(fnLower(fnTrim(section)));
    if (itSection == m_mapSections.end())
        return std::nullopt;
    const auto itKey = itSection->second.find(fnLower(fnTrim(key)));
    if (itKey == itSection->second.end())
        return std::nullopt;
    return itKey->second;
}

std::string CIniFile::fnGetString(std::string_view section, std::string_view key,
                                  const std::string& def) const
{
    return fnFindString(section, key).value_or(def);
}

long long CIniFile::fnGetInteger(std::string_view section, std::string_view key, long long def) const
{
    const std::optional<std::string> value = fnFindString(section, key);
    if (!value || value->empty())
        return def;
    // An empty value already returned the default above; a value with no leading digits reads as 0
    // here.
    return fnParseInteger(*value).value_or(0);
}

std::optional<long long> CIniFile::fnFindInteger(std::string_view section, std::string_view key) const
{
    const std::optional<std::string> value = fnFindString(section, key);
    if (!value)
        return std::nullopt;
    // An empty value has no leading digit, so fnParseInteger returns nothing for it.
    return fnParseInteger(*value);
}

std::optional<long long> CIniFile::fnParseInteger(std::string_view text)
{
    text = fnTrim(text);
    const bool bNegative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // Accumulated as a negative number, whose range reaches LLONG_MIN.
    long long nValue = 0;
    // Example: "12" goes 0, -1, -12 and is negated to 12 on return; "-9223372036854775808" ends at
    // exactly LLONG_MIN, which the negative range holds.
    for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1)) {
        const int nDigit = text.front() - '0';
        // The test stops before nValue * 10 - nDigit would fall below LLONG_MIN, saturating toward
        // the sign read above.
        if (nValue < (LLONG_MIN + nDigit) / 10)
            return bNegative ? LLONG_MIN : LLONG_MAX;
        nValue = nValue * 10 - nDigit;
    }
    if (bNegative)
        return nValue;
    // LLONG_MIN has no positive counterpart, so "9223372036854775808", which accumulates to
    // exactly LLONG_MIN, saturates to LLONG_MAX.
    return nValue == LLONG_MIN ? LLONG_MAX : -nValue;
}
