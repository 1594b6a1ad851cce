/*
 * Scans a JSON object fed in arbitrary pieces, holding no more of the document than it needs.
 * fnFeed runs fnStep, a state machine over m_eState, with a stack of levels for the open objects
 * and arrays. Values at the paths in keptPaths are stored in m_values and reported through
 * m_fnKept. The string at streamedPath is passed to m_fnStreamed in pieces, then m_fnStreamedEnd
 * is called. Any malformed byte, duplicate chosen path or false callback sets Failed, which every
 * later call keeps.
 */
#include "service/JsonScanner.h"

#include "rules/Encoding.h"

namespace {
// Streamed text is held until it reaches this size. A single long run can push one piece past it.
constexpr std::size_t kStreamPiece = 64 * 1024; // streamed bytes handed on at a time
constexpr std::size_t kMaxKey = 256;            // a longer key names nothing kept
constexpr std::size_t kMaxLiteral = 64;

bool fnIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Accepts more than any valid literal needs, letters and signs alike; fnEndLiteral decides whether
// the collected text is valid.
bool fnIsLiteralChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool fnIsNumber(std::string_view text)
{
    // For example, "01" stops after the 0 with one byte left and fails, "1." fails for want of
    // fraction digits, "-" fails for want of any digit, and "-1.5e+3" passes.
    std::size_t i = 0;
    auto fnDigits = [&] {
        std::size_t nStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > nStart;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!fnDigits())
        return false;
    if (i < text.size() && text[i] == '.' && (++i, !fnDigits()))
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!fnDigits())
            return false;
    }
    return i == text.size();
}

} // namespace

// Joins keys with dots: {"a", "b"} gives "a.b" and the empty path gives the empty text.
std::string fnPathText(const CJsonPath& path)
{
    std::string text;
    for (const auto& key : path)
        text += (text.empty() ? "" : ".") + key;
    return text;
}

CJsonScanner::CJsonScanner(std::set<CJsonPath> keptPaths, CJsonPath streamedPath, CCallbacks callbacks)
    : m_keptPaths(std::move(keptPaths)), m_streamedPath(std::move(streamedPath)),
      m_callbacks(std::move(callbacks))
{}

const CJsonValue& CJsonScanner::fnValue(const CJsonPath& path) const
{
    // A path never seen gets a shared empty value of type Absent instead of an inserted entry.
    static const CJsonValue kAbsent;
    auto it = m_values.find(path);
    return it == m_values.end() ? kAbsent : it->second;
}

bool CJsonScanner::fnFail(std::string error)
{
    // Returns false so that callers can end with "return fnFail(...)". An empty message marks a
    // stop asked for by a callback.
    m_eState = EState::Failed;
    m_strError = std::move(error);
    return false;
}

std::optional<CJsonPath> CJsonScanner::fnPathHere() const
{
    CJsonPath path;
    for (const auto& level : m_levels) {
        // Only values reached through objects alone have a path. Anything inside an array, or
        // under a key past kMaxKey, can never be kept or streamed. In {"a":{"b":1}} the 1 has the
        // path {"a", "b"}.
        if (!level.m_bObject || level.m_bKeyTooLong)
            return std::nullopt;
        path.push_back(level.m_strKey);
    }
    return path;
}

bool CJsonScanner::fnFeed(const char* pData, std::size_t nSize)
{
    const char* pEnd = pData + nSize;
    // One step may take a single byte or a whole run of string bytes, and a literal's ending byte
    // is read twice.
    while (pData < pEnd)
        if (!fnStep(pData, pEnd))
            return false;
    return m_eState != EState::Failed;
}

bool CJsonScanner::fnStep(const char*& pData, const char* pEnd)
{
    if (m_eState == EState::Failed)
        return false;
    if (m_eState == EState::String)
        return fnScanString(pData, pEnd);
    const char c = *pData++;
    switch (m_eState) {
    case EState::Escape:
        return fnEscape(c);
    case EState::Unicode:
        return fnUnicodeDigit(c);
    case EState::Literal:
        if (fnIsLiteralChar(c))
            return fnLiteralChar(c);
        // The blank or punctuation that ends a literal is handled again in the state that
        // fnEndLiteral sets.
        --pData; // the character after the literal is read again
        return fnEndLiteral();
    default:
        return fnIsBlank(c) || fnStructure(c);
    }
}

bool CJsonScanner::fnStructure(char c)
{
    switch (m_eState) {
    case EState::Start:
        if (c != '{')
            return fnFail("the body is not a JSON object");
        m_levels.push_back({true, {}});
        m_eState = EState::KeyOrEnd;
        return true;
    case EState::Value:
    case EState::ValueOrEnd:
        // Only ValueOrEnd, which directly follows "[", accepts "]". After a comma the state is
        // Value, so a trailing comma in an array fails.
        if (c == ']' && m_eState == EState::ValueOrEnd)
            return fnEndContainer();
        return fnBeginValue(c);
    case EState::KeyOrEnd:
    case EState::Key:
        // Likewise only KeyOrEnd, right after "{", accepts "}", so a trailing comma in an object
        // fails.
        if (c == '}' && m_eState == EState::KeyOrEnd)
            return fnEndContainer();
        return c == '"' ? fnBeginKey() : fnFail("an object key was expected");
    case EState::Colon:
        if (c != ':')
            return fnFail("a colon was expected after an object key");
        m_eState = EState::Value;
        return true;
    case EState::AfterValue:
        if (c == ',') {
            // A comma leads to a key or a value according to the innermost open container.
            m_eState = m_levels.back().m_bObject ? EState::Key : EState::Value;
            return true;
        }
        if (c == (m_levels.back().m_bObject ? '}' : ']'))
            return fnEndContainer();
        return fnFail("a comma or the end of the object or array was expected");
    case EState::End:
        return fnFail("something follows the JSON object");
    default:
        return false;
    }
}

bool CJsonScanner::fnBeginKey()
{
    m_eRole = ERole::Key;
    m_utf8 = {};
    m_strText.clear();
    // Each key starts its own UTF-8 check and its own length flag.
    m_bKeyTooLong = false;
    m_eState = EState::String;
    return true;
}

bool CJsonScanner::fnEndContainer()
{
    // Closing the outermost object empties the stack, and fnEndValue then moves to End, where only
    // blanks may follow.
    m_levels.pop_back();
    return fnEndValue();
}

bool CJsonScanner::fnEscape(char c)
{
    if (m_nHighSurrogate && c != 'u')
        return fnFail("a lone surrogate in a \\u escape");
    static const std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    m_eState = EState::String;
    if (c == 'u') {
        m_eState = EState::Unicode;
        m_nUnicode = 0;
        m_nUnicodeDigits = 0;
        return true;
    }
    auto nAt = kFrom.find(c);
    if (nAt == std::string_view::npos)
        return fnFail("an unknown escape in a string");
    // The escaped byte goes through fnStringBytes like any other, so it is checked as UTF-8 and
    // charged to the string's limit.
    return fnStringBytes(&kTo[nAt], 1);
}

bool CJsonScanner::fnUnicodeDigit(char c)
{
    int nValue = fnHexValue(c);
    if (nValue < 0)
        return fnFail("a \\u escape needs four hex digits");
    m_nUnicode = (m_nUnicode << 4) | static_cast<std::uint32_t>(nValue);
    if (++m_nUnicodeDigits < 4)
        return true;
    m_eState = EState::String;
    return fnCodePoint(m_nUnicode);
}

bool CJsonScanner::fnLiteralChar(char c)
{
    if (m_strText.size() >= kMaxLiteral)
        return fnFail("a number or literal is too long");
    m_strText += c;
    return true;
}

bool CJsonScanner::fnBeginValue(char c)
{
    std::optional<CJsonPath> path = fnPathHere();
    bool bStreamed = path && *path == m_streamedPath;
    bool bKept = path && m_keptPaths.count(*path);
    // The lookup inserts an Absent entry for a chosen path. A second value at the same path finds
    // the type already set and fails.
    if ((bStreamed || bKept) && m_values[*path].m_eType != CJsonValue::EType::Absent)
        return fnFail(fnPathText(*path) + " comes more than once");
    CJsonValue* pValue = bStreamed || bKept ? &m_values[*path] : nullptr;
    m_valuePath = bStreamed || bKept ? std::move(*path) : CJsonPath();
    if (c == '{' || c == '[') {
        if (m_levels.size() >= kMaxDepth)
            return fnFail("the JSON is nested too deeply");
        if (pValue)
            pValue->m_eType = c == '{' ? CJsonValue::EType::Object : CJsonValue::EType::Array;
        m_levels.push_back({c == '{', {}});
        m_eState = c == '{' ? EState::KeyOrEnd : EState::ValueOrEnd;
        return true;
    }
    if (c == '"') {
        m_eRole = bStreamed ? ERole::Streamed : bKept ? ERole::Kept : ERole::Skipped;
        m_utf8 = {};
        if (pValue)
            pValue->m_eType = CJsonValue::EType::String;
        m_strText.clear();
        m_eState = EState::String;
        return true;
    }
    if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        // A number or literal at the streamed path is kept whole and reported through m_fnKept;
        // only a string is streamed.
        m_eRole = bKept || bStreamed ? ERole::Kept : ERole::Skipped;
        m_strText.assign(1, c);
        m_eState = EState::Literal;
        return true;
    }
    return fnFail("a value was expected");
}

bool CJsonScanner::fnEndValue()
{
    m_eState = m_levels.empty() ? EState::End : EState::AfterValue;
    return true;
}

bool CJsonScanner::fnScanString(const char*& pData, const char* pEnd)
{
    // Plain bytes pass in runs; a quote, a backslash or a control character ends the run.
    const char* pRun = pData;
    // Bytes below 0x20 end the run, so a raw control character is refused rather than passed on.
    while (pData < pEnd && *pData != '"' && *pData != '\\' && static_cast<unsigned char>(*pData) >= 0x20)
        ++pData;
    if (pData > pRun) {
        if (m_nHighSurrogate)
            return fnFail("a lone surrogate in a \\u escape");
        if (!fnStringBytes(pRun, static_cast<std::size_t>(pData - pRun)))
            return false;
    }
    // The piece ends inside the string, so the state stays String and the next fnFeed carries on.
    if (pData == pEnd)
        return true;
    char c = *pData++;
    if (c == '\\') {
        m_eState = EState::Escape;
        return true;
    }
    if (c != '"')
        return fnFail("a control character in a string");
    if (m_nHighSurrogate)
        return fnFail("a lone surrogate in a \\u escape");
    // A string may not end partway through a multi-byte UTF-8 sequence.
    if (!m_utf8.fnIsWhole())
        return fnFail("a string is not UTF-8");
    return fnEndString();
}

bool CJsonScanner::fnStringBytes(const char* pData, std::size_t nSize)
{
    if (!m_utf8.fnFeed(pData, nSize))
        return fnFail("a string is not UTF-8");
    switch (m_eRole) {
    case ERole::Key:
        // An over-long key is still scanned to its end but stops being stored, and the flag makes
        // its path unusable.
        if (m_strText.size() + nSize > kMaxKey)
            m_bKeyTooLong = true;
        else
            m_strText.append(pData, nSize);
        return true;
    case ERole::Kept:
        if (m_strText.size() + nSize > kMaxKeptString)
            return fnFail(fnPathText(m_valuePath) + " is too long");
        m_strText.append(pData, nSize);
        return true;
    case ERole::Streamed:
        m_strText.append(pData, nSize);
        // The buffered text is handed on once it reaches kStreamPiece.
        return m_strText.size() < kStreamPiece || fnFlushStreamed();
    case ERole::Skipped:
        return true;
    }
    return true;
}

bool CJsonScanner::fnCodePoint(std::uint32_t nCodePoint)
{
    if (nCodePoint >= 0xd800 && nCodePoint <= 0xdbff) {
        if (m_nHighSurrogate)
            return fnFail("a lone surrogate in a \\u escape");
        m_nHighSurrogate = nCodePoint;
        return true;
    }
    if (nCodePoint >= 0xdc00 && nCodePoint <= 0xdfff) {
        if (!m_nHighSurrogate)
            return fnFail("a lone surrogate in a \\u escape");
        nCodePoint = 0x10000 + ((m_nHighSurrogate - 0xd800) << 10) + (nCodePoint - 0xdc00);
        m_nHighSurrogate = 0;
    } else if (m_nHighSurrogate) {
        return fnFail("a lone surrogate in a \\u escape");
    }
    char bytes[4];
    std::size_t nLength = 0;
    if (nCodePoint < 0x80) {
        bytes[nLength++] = static_cast<char>(nCodePoint);
    } else if (nCodePoint < 0x800) {
        bytes[nLength++] = static_cast<char>(0xc0 | (nCodePoint >> 6));
        bytes[nLength++] = static_cast<char>(0x80 | (nCodePoint & 0x3f));
    } else if (nCodePoint < 0x10000) {
        bytes[nLength++] = static_cast<char>(0xe0 | (nCodePoint >> 12));
        bytes[nLength++] = static_cast<char>(0x80 | ((nCodePoint >> 6) & 0x3f));
        bytes[nLength++] = static_cast<char>(0x80 | (nCodePoint & 0x3f));
    } else {
        bytes[nLength++] = static_cast<char>(0xf0 | (nCodePoint >> 18));
        bytes[nLength++] = static_cast<char>(0x80 | ((nCodePoint >> 12) & 0x3f));
        bytes[nLength++] = static_cast<char>(0x80 | ((nCodePoint >> 6) & 0x3f));
        bytes[nLength++] = static_cast<char>(0x80 | (nCodePoint & 0x3f));
    }
    return fnStringBytes(bytes, nLength);
}

bool CJsonScanner::fnFlushStreamed()
{
    // A piece is handed on only when text is buffered; a false return from the callback stops the
    // scan with an empty error.
    bool bGo = m_strText.empty() || m_callbacks.m_fnStreamed(m_strText.data(), m_strText.size());
    m_strText.clear();
    return bGo || fnFail({});
}

bool CJsonScanner::fnEndString()
{
    switch (m_eRole) {
    case ERole::Key:
        // The key is saved on the innermost level, where fnPathHere reads it for the value that
        // follows.
        m_levels.back().m_strKey = m_strText;
        m_levels.back().m_bKeyTooLong = m_bKeyTooLong;
        m_eState = EState::Colon;
        return true;
    case ERole::Kept:
        // The streamed path's entry keeps its String type but never its text, which has already
        // gone to the callbacks.
        m_values[m_valuePath].m_strText = m_strText;
        if (!m_callbacks.m_fnKept(m_valuePath))
            return fnFail({});
        break;
    case ERole::Streamed:
        if (!fnFlushStreamed() || !m_callbacks.m_fnStreamedEnd())
            return fnFail({});
        break;
    case ERole::Skipped:
        break;
    }
    m_strText.clear();
    return fnEndValue();
}

bool CJsonScanner::fnEndLiteral()
{
    // Skipped literals are validated too, so an invalid literal anywhere fails the scan.
    CJsonValue::EType eType = m_strText == "true" || m_strText == "false" ? CJsonValue::EType::Boolean
                              : m_strText == "null"                       ? CJsonValue::EType::Null
                              : fnIsNumber(m_strText)                     ? CJsonValue::EType::Number
                                                                          : CJsonValue::EType::Absent;
    if (eType == CJsonValue::EType::Absent)
        return fnFail("a value is not JSON");
    if (m_eRole == ERole::Kept) {
        // The stored value is replaced whole, type and text together.
        m_values[m_valuePath] = {eType, m_strText};
        if (!m_callbacks.m_fnKept(m_valuePath))
            return fnFail({});
    }
    m_strText.clear();
    return fnEndValue();
}
