// The one UTF-8 check the stand-in and the program share (rules/Utf8.h): strict, whole or in
// pieces, as the stand-in's code alphabet, sign-in codes and pin text fields meet it.

#include "rules/Utf8.h"

#include <gtest/gtest.h>

namespace {
// Each case is checked three ways: the whole-string length, the split into characters, and the
// incremental CUtf8Checker. All three must agree on whether the text is accepted.
TEST(Utf8, StrictWholeAndInPieces)
{
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strText;
        // The expected count of characters, or -1 for text that every check must refuse.
        int m_nCharacters; // -1: not UTF-8
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3},
        {"the first and last of each length",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 6},
        {"overlong NUL", std::string("\xc0\x80", 2), -1},
        {"overlong slash", "\xc1\xaf", -1},
        {"overlong three bytes", "\xe0\x80\xaf", -1},
        {"overlong four bytes", "\xf0\x80\x80\xaf", -1},
        {"surrogate", "\xed\xa0\x80", -1},
        {"past U+10FFFF", "\xf4\x90\x80\x80", -1},
        {"lead byte F5", "\xf5\x80\x80\x80", -1},
        {"lone continuation", "a\x80", -1},
        {"cut short", "a\xe2\x82", -1},
        {"continuation missing", "\xe2\x82z", -1},
    };
    for (const auto& c : cases) {
        const auto nLength = fnUtf8Length(c.m_strText);
        // fnUtf8Length gives an empty optional on refusal, mapped to -1 here so that it compares
        // directly with m_nCharacters.
        EXPECT_EQ(nLength ? static_cast<int>(*nLength) : -1, c.m_nCharacters) << c.m_pWhat;
        const auto characters = fnUtf8Characters(c.m_strText);
        EXPECT_EQ(characters.size(), c.m_nCharacters < 0 ? 0u : static_cast<std::size_t>(c.m_nCharacters))
            << c.m_pWhat;
        std::string joined;
        for (const auto& character : characters)
            joined += character;
        // Joining the pieces must give back the input exactly, so no byte is dropped or changed by
        // the split. Refused text gives no pieces and so joins to "".
        EXPECT_EQ(joined, c.m_nCharacters < 0 ? "" : c.m_strText) << c.m_pWhat;
        CUtf8Checker checker;
        bool bGoing = true;
        // One byte per feed splits every multi-byte sequence across calls. After a failed feed, &&
        // skips the rest.
        for (char byte : c.m_strText)
            bGoing = bGoing && checker.fnFeed(&byte, 1);
        // fnIsWhole catches text that ends mid-sequence, such as "cut short", where every single
        // feed succeeds.
        EXPECT_EQ(bGoing && checker.fnIsWhole(), c.m_nCharacters >= 0) << c.m_pWhat << ", byte by byte";
    }
}
} // namespace
