// The scanner that reads a v5 pin's JSON body as it arrives: the same outcome whether the body
// comes whole or one byte at a time.

#include "service/JsonScanner.h"

#include <gtest/gtest.h>

namespace {
// Collects what one scan produced, so a run fed the whole body and a run fed one byte at a time
// can be compared field by field.
struct COutcome
{
    bool m_bComplete = false;
    bool m_bFailed = false;
    std::string m_strKept;     // "path=type:text;" for each kept path, in path order
    std::string m_strStreamed; // the streamed string's value, then "<end>"
};

// The first argument lists the paths whose values the test reads back afterwards, and the second
// is the path whose string should arrive through the data and end callbacks. The data callback
// appends each chunk and the end callback appends "<end>", so a value delivered in any number of
// chunks reads the same, for example "QUJD/+<end>". The path callback returns true for every path
// it is given.
COutcome fnScan(const std::string& body, std::size_t nPiece)
{
    COutcome outcome;
    CJsonScanner scanner({{"a"}, {"o"}, {"o", "s"}}, {"o", "d"},
                         {[](const CJsonPath&) { return true; },
                          [&](const char* pData, std::size_t nSize) {
                              outcome.m_strStreamed.append(pData, nSize);
                              return true;
                          },
                          [&] {
                              outcome.m_strStreamed += "<end>";
                              return true;
                          }});
    // The body goes in pieces of nPiece bytes, and the last piece may be shorter: a 10-byte body
    // in pieces of 4 is fed as 4, 4 and 2. Feeding stops at the first refused piece, so m_bFailed
    // shows whether any piece was refused.
    for (std::size_t i = 0; i < body.size() && !outcome.m_bFailed; i += nPiece)
        outcome.m_bFailed = !scanner.fnFeed(body.data() + i, std::min(nPiece, body.size() - i));
    outcome.m_bComplete = scanner.fnIsComplete();
    // Only paths whose value is not Absent are written, always in the order a, o, o.s. The type is
    // written as its integer, so it matches the kString, kNull and kObject texts the test builds
    // with the same cast.
    for (const CJsonPath& path : {CJsonPath{"a"}, CJsonPath{"o"}, CJsonPath{"o", "s"}}) {
        const CJsonValue& value = scanner.fnValue(path);
        if (value.m_eType != CJsonValue::EType::Absent)
            outcome.m_strKept += fnPathText(path) + "=" + std::to_string(static_cast<int>(value.m_eType)) +
                                 ":" + value.m_strText + ";";
    }
    return outcome;
}

TEST(JsonScanner, SameOutcomeWholeOrByteByByte)
{
    // The expected kept text uses these numbers, so a change to the EType order does not break the
    // cases.
    const std::string kString = std::to_string(static_cast<int>(CJsonValue::EType::String));
    const std::string kNull = std::to_string(static_cast<int>(CJsonValue::EType::Null));
    const std::string kObject = std::to_string(static_cast<int>(CJsonValue::EType::Object));
    // For "incomplete" the body ends before the closing brace, so it is neither complete nor
    // refused, and its value at a is already kept. In "unknown values skipped" the d inside z and
    // the d under y.o sit at other paths, so nothing is streamed.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strBody;
        bool m_bComplete, m_bFailed;
        std::string m_strKept, m_strStreamed;
    } cases[] = {
        {"escapes", R"( {"a": "x\u00e9\ud83d\ude00\"\\", "o": {"d": "QUJD\/+", "s": null}} )", true, false,
         "a=" + kString + ":x\xc3\xa9\xf0\x9f\x98\x80\"\\;o=" + kObject + ":;o.s=" + kNull + ":null;",
         "QUJD/+<end>"},
        {"unknown values skipped",
         R"({"z": [1, -2.5e3, 0, {"d": "no"}, [true, false, null], {}], "y": {"o": {"d": "x"}}, "a": ""})",
         true, false, "a=" + kString + ":;", ""},
        {"incomplete", R"({"a": "1")", false, false, "a=" + kString + ":1;", ""},
        {"a kept path twice", R"({"a": "1", "a": "2"})", false, true, "", ""},
        {"not an object", R"(["a"])", false, true, "", ""},
        {"something after the object", R"({"a": "1"} x)", false, true, "", ""},
        {"lone surrogate", R"({"a": "\ud83dx"})", false, true, "", ""},
        {"not a literal", R"({"n": tru})", false, true, "", ""},
        {"leading zero", R"({"n": 01})", false, true, "", ""},
        {"control character", "{\"a\": \"x\ny\"}", false, true, "", ""},
        {"unknown escape", R"({"a": "\q"})", false, true, "", ""},
        // JSON is UTF-8: a string that is not, kept or skipped, is refused.
        {"overlong form", "{\"a\": \"\xc0\xaf\"}", false, true, "", ""},
        {"surrogate in a skipped key", "{\"\xed\xa0\x80\": 1}", false, true, "", ""},
        {"cut before an escape", "{\"z\": \"\xc3\\n\"}", false, true, "", ""},
        {"trailing comma", R"({"a": "1",})", false, true, "", ""},
        // A key holding a dot is one name: "o.d" at the top is not the field d inside o.
        {"dotted keys are not paths", R"({"o.d": "QUJD", "o.s": "x", "o": {"s.": 1, "d.": "no"}})", true,
         false, "o=" + kObject + ":;", ""},
        {"dotted key beside the nested field", R"({"o.s": 1, "o": {"s": "y", "d": "QQ=="}, "o.d": 2})", true,
         false, "o=" + kObject + ":;o.s=" + kString + ":y;", "QQ==<end>"},
        {"nested too deeply", "{\"n\": " + std::string(40, '[') + std::string(40, ']') + "}", false, true, "",
         ""},
    };
    // Each case runs twice, once with the body fed whole and once a byte at a time, and both runs
    // must meet the same expectations.
    for (const auto& c : cases)
        for (std::size_t nPiece : {c.m_strBody.size(), std::size_t{1}}) {
            COutcome outcome = fnScan(c.m_strBody, nPiece);
            EXPECT_EQ(outcome.m_bComplete, c.m_bComplete) << c.m_pWhat << ", pieces of " << nPiece;
            EXPECT_EQ(outcome.m_bFailed, c.m_bFailed) << c.m_pWhat << ", pieces of " << nPiece;
            // For a refused body only the two flags are compared; nothing kept or streamed before
            // the refusal is checked.
            if (!c.m_bFailed) {
                EXPECT_EQ(outcome.m_strKept, c.m_strKept) << c.m_pWhat << ", pieces of " << nPiece;
                EXPECT_EQ(outcome.m_strStreamed, c.m_strStreamed) << c.m_pWhat << ", pieces of " << nPiece;
            }
        }
}
} // namespace
