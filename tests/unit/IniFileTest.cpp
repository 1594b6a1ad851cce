/*
 * Checks how CIniFile reads settings text. Table-driven cases feed text straight to fnParse and
 * check string lookups and integer parsing against expected results. The fixture cases go through
 * fnLoad with real files in a private folder, covering files that are missing, unreadable,
 * endless, full of random bytes, over the size limit, or with very long lines. Each case's name
 * becomes the suffix of its test name.
 */
#include "ini/IniFile.h"

#include "tests/support/TempDir.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A private folder per test for files the reader loads from disk.
class CIniFileTest : public ::testing::Test
{
protected:
    // Every call writes the same file name, and the default stream mode truncates it, so a second
    // call replaces the first file.
    std::string fnWrite(const std::string& bytes) { return m_temp.fnWrite("test.ini", bytes); }

    CTempDir m_temp{"corvalen-ini"};
    // Binds to m_temp's path, so m_temp must stay declared first; members are built in declaration
    // order, and swapping them would bind to a path not yet constructed.
    const fs::path& m_dir = m_temp.fnDir();
};

// One lookup: the text to parse, the section and key asked for, and the value expected back.
struct CLookupCase
{
    const char* m_szName;
    std::string m_strText;
    const char* m_szSection;
    const char* m_szKey;
    std::string m_strExpected; // "<default>" when the lookup must miss
};

// Passed as the default of every lookup, so a miss returns it unchanged and the expected value can
// state "not found" plainly.
const std::string s_strDefault = "<default>";

class CIniLookupTest : public ::testing::TestWithParam<CLookupCase>
{
};

TEST_P(CIniLookupTest, FindsValueByPrivateProfileRules)
{
    const CLookupCase& c = GetParam();
    // Parsed from memory, so these cases never touch disk.
    const CIniFile ini = CIniFile::fnParse(c.m_strText);
    EXPECT_EQ(ini.fnGetString(c.m_szSection, c.m_szKey, s_strDefault), c.m_strExpected);
}

// Cases worth noting: a lone CR ends a line like LF; a BOM is skipped only at the very start; the
// first of two equal keys wins; a repeated section header is ignored entirely, so keys under the
// second [A] are not found; names outside ASCII are compared byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, CIniLookupTest,
    ::testing::Values(
        CLookupCase{"Plain", "[Photos]\nPhotoNumber=2\n", "Photos", "PhotoNumber", "2"},
        CLookupCase{"SectionIgnoresCase", "[PHOTOS]\nPhotoNumber=2\n", "photos", "PhotoNumber", "2"},
        CLookupCase{"KeyIgnoresCase", "[Photos]\nphotonumber=2\n", "Photos", "PHOTONUMBER", "2"},
        CLookupCase{"ValueKeepsCase", "[a]\nk=MiXeD\n", "A", "K", "MiXeD"},
        CLookupCase{"MissingSection", "[Photos]\nPhotoNumber=2\n", "Film Scanner", "PhotoNumber",
                    s_strDefault},
        CLookupCase{"MissingKey", "[Photos]\nPhotoNumber=2\n", "Photos", "PhotoFileName0", s_strDefault},
        CLookupCase{"KeyOfOtherSection", "[a]\n[b]\nk=1\n", "a", "k", s_strDefault},
        CLookupCase{"EmptyText", "", "a", "k", s_strDefault},
        CLookupCase{"EmptyValueIsNotDefault", "[a]\nk=\n", "a", "k", ""},
        CLookupCase{"CrLf", "[a]\r\nk=v\r\nj=w\r\n", "a", "k", "v"},
        CLookupCase{"LoneCr", "[a]\rk=v\rj=w\r", "a", "j", "w"},
        CLookupCase{"NoFinalLineEnd", "[a]\nk=v", "a", "k", "v"},
        CLookupCase{"Bom", "\xEF\xBB\xBF[a]\nk=v\n", "a", "k", "v"},
        CLookupCase{"BomOnlyAtStart", "[a]\n\xEF\xBB\xBFk=v\n", "a", "k", s_strDefault},
        CLookupCase{"FirstKeyWins", "[a]\nk=first\nK=second\n", "a", "k", "first"},
        CLookupCase{"FirstSectionWins", "[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "k", "1"},
        CLookupCase{"RepeatedSectionUnseen", "[a]\nk=1\n[A]\nj=3\n", "a", "j", s_strDefault},
        CLookupCase{"BlanksTrimmed", "  [ Film Scanner ]  \n\t Product \t=  FS 9600 \t\n", "Film Scanner",
                    "Product", "FS 9600"},
        CLookupCase{"QuotesKept", "[a]\nk=\"C:\\Scans\\my photo.jpg\"\n", "a", "k",
                    "\"C:\\Scans\\my photo.jpg\""},
        CLookupCase{"EqualsInValue", "[a]\nk=x=y=z\n", "a", "k", "x=y=z"},
        CLookupCase{"NonUtf8Kept", "[a]\nk=\xFF\xFE\x80 \xE9t\xE9\n", "a", "k", "\xFF\xFE\x80 \xE9t\xE9"},
        CLookupCase{"NulKept", std::string("[a]\nk=x\0y\n", 10), "a", "k", std::string("x\0y", 3)},
        CLookupCase{"NonAsciiNameByteExact", "[\xC4\x80]\nk=1\n", "\xC4\x81", "k", s_strDefault},
        CLookupCase{"KeyBeforeSectionIgnored", "k=0\n[a]\nj=1\n", "a", "k", s_strDefault},
        CLookupCase{"CommentIgnored", "[a]\n;k=1\nk=2\n", "a", "k", "2"},
        CLookupCase{"LineWithoutEquals", "[a]\nk\nk=2\n", "a", "k", "2"},
        CLookupCase{"UnclosedSectionHeader", "[a\nk=1\n", "a", "k", "1"}),
    [](const ::testing::TestParamInfo<CLookupCase>& info) { return std::string(info.param.m_szName); });

// One integer case; m_bNumber says whether fnFindInteger should return a value at all.
struct CIntegerCase
{
    const char* m_szName;
    const char* m_szValue; // null: the key is missing
    long long m_nExpected;
    bool m_bNumber; // fnFindInteger gives a number
};

class CIniIntegerTest : public ::testing::TestWithParam<CIntegerCase>
{
};

TEST_P(CIniIntegerTest, ReadsLeadingDecimalDigits)
{
    const CIntegerCase& c = GetParam();
    // A null m_szValue leaves the section without the key.
    const std::string strText =
        c.m_szValue ? std::string("[Photos]\nPhotoNumber=") + c.m_szValue + "\n" : "[Photos]\n";
    const CIniFile ini = CIniFile::fnParse(strText);
    // -77 only comes back when the key is missing or empty; present text without digits gives 0
    // instead, as NonNumeric and SignOnly show.
    EXPECT_EQ(ini.fnGetInteger("Photos", "PhotoNumber", -77), c.m_nExpected);
    const std::optional<long long> number = ini.fnFindInteger("Photos", "PhotoNumber");
    // ASSERT rather than EXPECT, so *number is never read when presence already differs.
    ASSERT_EQ(number.has_value(), c.m_bNumber);
    if (number) {
        EXPECT_EQ(*number, c.m_nExpected);
    }
}

// "0x1F" reads the leading 0 and stops at x; values past the 64-bit range clamp to LLONG_MAX or
// LLONG_MIN rather than wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, CIniIntegerTest,
    ::testing::Values(CIntegerCase{"Missing", nullptr, -77, false}, CIntegerCase{"Empty", "", -77, false},
                      CIntegerCase{"Zero", "0", 0, true}, CIntegerCase{"Plain", "2", 2, true},
                      CIntegerCase{"Blanks", "  7 ", 7, true}, CIntegerCase{"Negative", "-3", -3, true},
                      CIntegerCase{"Plus", "+4", 4, true}, CIntegerCase{"TrailingText", "12abc", 12, true},
                      CIntegerCase{"NonNumeric", "abc", 0, false}, CIntegerCase{"SignOnly", "-", 0, false},
                      CIntegerCase{"HexIsNotRead", "0x1F", 0, true},
                      CIntegerCase{"Int32Max", "2147483647", INT_MAX, true},
                      CIntegerCase{"Beyond32Bits", "4294967296", 4294967296LL, true},
                      CIntegerCase{"Int64Max", "9223372036854775807", LLONG_MAX, true},
                      CIntegerCase{"Int64Min", "-9223372036854775808", LLONG_MIN, true},
                      CIntegerCase{"JustAboveInt64", "9223372036854775808", LLONG_MAX, true},
                      CIntegerCase{"HugeSaturates", "99999999999999999999999", LLONG_MAX, true},
                      CIntegerCase{"HugeNegativeSaturates", "-99999999999999999999999", LLONG_MIN, true}),
    [](const ::testing::TestParamInfo<CIntegerCase>& info) { return std::string(info.param.m_szName); });

TEST_F(CIniFileTest, MissingOrUnreadableFileIsEmpty)
{
    // Each of these loads must end in an empty result instead of an error or an endless read.
    EXPECT_TRUE(CIniFile::fnLoad((m_dir / "absent.ini").string()).fnIsEmpty());
    EXPECT_TRUE(CIniFile::fnLoad(m_dir.string()).fnIsEmpty()); // a folder
    EXPECT_TRUE(CIniFile::fnLoad("/dev/zero").fnIsEmpty());    // endless device
    const fs::path fifo = m_dir / "fifo.ini";                  // nobody ever writes to it
    // Opening a FIFO for reading with no writer can block, so the test only finishes if fnLoad
    // returns without waiting for one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(CIniFile::fnLoad(fifo.string()).fnIsEmpty());
    // An empty path loads nothing and lookups fall back to their default.
    EXPECT_EQ(CIniFile::fnLoad("").fnGetString("a", "k", "d"), "d");
}

TEST_F(CIniFileTest, LoadsFileWithBomAndCrLf)
{
    const CIniFile ini = CIniFile::fnLoad(fnWrite("\xEF\xBB\xBF[Film Scanner]\r\nManufacturer=Acme\r\n"));
    EXPECT_EQ(ini.fnGetString("film scanner", "manufacturer", ""), "Acme");
}

TEST_F(CIniFileTest, SurvivesBinaryGarbage)
{
    // A fixed seed makes the 1 MiB of garbage the same on every run.
    std::mt19937 random(20250101);
    std::string strBytes(1 << 20, '\0');
    for (char& c : strBytes)
        c = static_cast<char>(random());
    // Garbage around a valid section: what follows a line end after the garbage is still read.
    const CIniFile ini = CIniFile::fnLoad(fnWrite(strBytes + "\n[Photos]\nPhotoNumber=3\n" + strBytes));
    EXPECT_EQ(ini.fnGetInteger("Photos", "PhotoNumber", 0), 3);
}

TEST_F(CIniFileTest, ReadsOnlyTheFirstSixteenMebibytes)
{
    std::string strText = "[a]\nearly=1\n";
    // Each filler line is 1025 bytes ("; " + 1022 x + "\n") and is a comment, so it adds size
    // without adding keys.
    const std::string strFiller = "; " + std::string(1022, 'x') + "\n";
    // Grows the text past the limit by at least 1 KiB, so "late=2" begins beyond s_nMaxFileBytes
    // and has to be cut off.
    while (strText.size() < CIniFile::s_nMaxFileBytes + 1024)
        strText += strFiller;
    strText += "late=2\n";
    const CIniFile ini = CIniFile::fnLoad(fnWrite(strText));
    EXPECT_EQ(ini.fnGetString("a", "early", ""), "1");
    EXPECT_EQ(ini.fnGetString("a", "late", "cut"), "cut");
}

TEST_F(CIniFileTest, KeepsLongLinesWhole)
{
    // 3 MiB stays under the file limit, so the whole line has to be kept, and the key after it
    // still read.
    const std::string strLong(3 * 1024 * 1024, 'p');
    const CIniFile ini =
        CIniFile::fnLoad(fnWrite("[Photos]\nPhotoFileName0=" + strLong + "\nPhotoNumber=1\n"));
    EXPECT_EQ(ini.fnGetString("Photos", "PhotoFileName0", ""), strLong);
    EXPECT_EQ(ini.fnGetInteger("Photos", "PhotoNumber", 0), 1);
}

} // namespace
