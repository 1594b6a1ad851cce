#include "rules/FormData.h"
#include "tests/corpus/HugeIni.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Bad photo lists and bad photo paths, each through the whole Share command against the
// stand-in: either a message that names the problem, or pins that match the photo byte for byte,
// and never anything on the board that should not be there.

namespace {
namespace fs = std::filesystem;

// Members are public: the case table's makers work on them.
class CCorpusFixture : public CSignedInShareTest
{
public:
    void SetUp() override
    {
        CSignedInShareTest::SetUp();
        m_strPhoto = m_files.fnWritePhoto("photo.jpg", 30000, 5);
    }

    // Share on the list, as the window's Share button does.
    void fnShare(const std::string& listPath) { fnCommand(listPath).fnOnShare(); }

    std::string fnList(const std::string& body, const std::string& name = "photos.ini") const
    {
        return m_files.fnWrite(name, body);
    }
    std::string fnOneLine(const std::string& path) const
    {
        return fnList("[Photos]\nPhotoNumber=1\nPhotoFileName0=" + path + "\n");
    }
    // A 100 MiB list of filler lines around the given head and tail.
    std::string fnHugeList(const std::string& head, const std::string& tail) const
    {
        return fnWriteHugeIni(m_files, "huge.ini", head, tail);
    }

    std::string m_strPhoto;
};

// What a case makes in the fixture's folder: the photo list's path, and the path the one pin
// (if any) must carry in its file name.
struct CMade
{
    std::string m_strListPath;
    std::string m_strPinnedPath; // empty: nothing may be pinned
};

struct CListCase
{
    const char* m_pszName;
    std::function<CMade(CCorpusFixture&)> m_fnMake;
    std::string m_strMessagePart; // empty: the Share succeeds
};
// Test names and failure output show the case by its name.
void PrintTo(const CListCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CPhotoListCorpusTest : public CCorpusFixture, public testing::WithParamInterface<CListCase>
{
};

TEST_P(CPhotoListCorpusTest, ClearOutcomeAndNothingStrayOnTheBoard)
{
    const CMade made = GetParam().m_fnMake(*this);
    fnShare(made.m_strListPath);

    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    if (GetParam().m_strMessagePart.empty()) {
        EXPECT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
        EXPECT_EQ(m_view.m_endResults, std::vector<int>{8});
    } else {
        ASSERT_EQ(m_view.m_messages.size(), 1u);
        EXPECT_NE(m_view.m_messages[0].find(GetParam().m_strMessagePart), std::string::npos)
            << m_view.m_messages[0];
        EXPECT_TRUE(m_view.m_endResults.empty());
    }
    if (made.m_strPinnedPath.empty()) {
        EXPECT_TRUE(pins.empty());
        return;
    }
    ASSERT_EQ(pins.size(), 1u);
    // The service keeps the name as the header carried it: quotes, CR and LF escaped, all else as is.
    EXPECT_EQ(pins[0].m_strFileName, fnEncodeHeaderParameter(made.m_strPinnedPath));
    EXPECT_EQ(pins[0].m_strSha256, fnSha256File(made.m_strPinnedPath));
}

std::string fnGarbage(std::size_t size)
{
    std::string bytes(size, '\0');
    unsigned n = 12345;
    for (char& c : bytes)
        c = static_cast<char>((n = n * 1103515245u + 12345u) >> 16);
    return bytes;
}

// Each maker returns a list naming the fixture's photo in some odd way, or a broken list.
CMade fnListWith(CCorpusFixture& f, const std::string& body, const std::string& pinned)
{
    return {f.m_files.fnWrite("photos.ini", body), pinned};
}

CMade fnPhotoAt(CCorpusFixture& f, const std::string& path, bool pinned)
{
    return {f.m_files.fnWrite("photos.ini", "[Photos]\nPhotoNumber=1\nPhotoFileName0=" + path + "\n"),
            pinned ? path : std::string()};
}

std::string fnCopyPhoto(CCorpusFixture& f, const std::string& name)
{
    fs::copy_file(f.m_strPhoto, f.m_files.fnPath(name));
    return f.m_files.fnPath(name);
}

std::string fnCount(const CCorpusFixture& f, const std::string& count)
{
    return "[Photos]\nPhotoNumber=" + count + "\nPhotoFileName0=" + f.m_strPhoto + "\n";
}

const CListCase kCases[] = {
    // The list file itself.
    {"ListMissing",
     [](CCorpusFixture& f) {
         return CMade{f.m_files.fnPath("absent.ini"), ""};
     },
     "does not exist"},
    {"ListEmpty", [](CCorpusFixture& f) { return fnListWith(f, "", ""); }, "names no photos"},
    {"ListBinaryGarbage", [](CCorpusFixture& f) { return fnListWith(f, fnGarbage(256 * 1024), ""); },
     "names no photos"},
    {"ListIsAFolder",
     [](CCorpusFixture& f) {
         return CMade{f.m_files.fnPath(""), ""};
     },
     "names no photos"},
    {"ListIsAFifo",
     [](CCorpusFixture& f) {
         mkfifo(f.m_files.fnPath("list.fifo").c_str(), 0600);
         return CMade{f.m_files.fnPath("list.fifo"), ""};
     },
     "names no photos"},
    {"ListIsDevZero",
     [](CCorpusFixture&) {
         return CMade{"/dev/zero", ""};
     },
     "names no photos"},
    {"List100MiBKeysFirst",
     [](CCorpusFixture& f) {
         return CMade{f.fnHugeList("[Photos]\nPhotoNumber=1\nPhotoFileName0=" + f.m_strPhoto + "\n", ""),
                      f.m_strPhoto};
     },
     ""},
    {"List100MiBKeysPastTheCap",
     [](CCorpusFixture& f) {
         return CMade{f.fnHugeList("[Photos]\n", "PhotoNumber=1\nPhotoFileName0=" + f.m_strPhoto + "\n"), ""};
     },
     "names no photos"},
    {"ListNameWithQuotesCrLf",
     [](CCorpusFixture& f) {
         return CMade{f.fnList(fnCount(f, "1"), "list \"q\"\r\n.ini"), f.m_strPhoto};
     },
     ""},
    // The count.
    {"CountNegative", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "-1"), ""); },
     "invalid PhotoNumber"},
    {"CountZero", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "0"), ""); }, "names no photos"},
    {"CountMinusZero", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "-0"), ""); },
     "names no photos"},
    {"CountHex", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "0x1"), ""); }, "names no photos"},
    {"CountNonNumeric", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "one"), ""); },
     "names no photos"},
    {"CountWithTrailingText",
     [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "1 photo"), f.m_strPhoto); }, ""},
    {"CountWithPlusAndBlanks",
     [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, " +1 "), f.m_strPhoto); }, ""},
    {"CountLargerThanKeys", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "2"), f.m_strPhoto); },
     "PhotoFileName1 is missing"},
    {"CountInt32Max", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "2147483647"), f.m_strPhoto); },
     "PhotoFileName1 is missing"},
    {"CountInt32MaxPlusOne", [](CCorpusFixture& f) { return fnListWith(f, fnCount(f, "2147483648"), ""); },
     "invalid PhotoNumber"},
    // Syntax.
    {"KeysInOtherCase",
     [](CCorpusFixture& f) {
         return fnListWith(f, "[pHOTOS]\nphotonumber=1\nPHOTOFILENAME0=" + f.m_strPhoto + "\n", f.m_strPhoto);
     },
     ""},
    {"CrLfLines",
     [](CCorpusFixture& f) {
         return fnListWith(f, "[Photos]\r\nPhotoNumber=1\r\nPhotoFileName0=" + f.m_strPhoto + "\r\n",
                           f.m_strPhoto);
     },
     ""},
    {"ByteOrderMark",
     [](CCorpusFixture& f) { return fnListWith(f, "\xEF\xBB\xBF" + fnCount(f, "1"), f.m_strPhoto); }, ""},
    {"NoFinalNewline",
     [](CCorpusFixture& f) {
         return fnListWith(f, "[Photos]\nPhotoNumber=1\nPhotoFileName0=" + f.m_strPhoto, f.m_strPhoto);
     },
     ""},
    // The photo paths.
    {"SymlinkToPhoto",
     [](CCorpusFixture& f) {
         fs::create_symlink(f.m_strPhoto, f.m_files.fnPath("link.jpg"));
         return fnPhotoAt(f, f.m_files.fnPath("link.jpg"), true);
     },
     ""},
    {"DanglingSymlink",
     [](CCorpusFixture& f) {
         fs::create_symlink(f.m_files.fnPath("gone.jpg"), f.m_files.fnPath("dangling.jpg"));
         return fnPhotoAt(f, f.m_files.fnPath("dangling.jpg"), false);
     },
     "No such file or directory"},
    {"SymlinkToFolder",
     [](CCorpusFixture& f) {
         fs::create_directory_symlink("/tmp", f.m_files.fnPath("folder.jpg"));
         return fnPhotoAt(f, f.m_files.fnPath("folder.jpg"), false);
     },
     "is a folder"},
    {"ParentIsAFile", [](CCorpusFixture& f) { return fnPhotoAt(f, f.m_strPhoto + "/inner.jpg", false); },
     "Not a directory"},
    {"NameWithQuotes",
     [](CCorpusFixture& f) { return fnPhotoAt(f, fnCopyPhoto(f, "say \"cheese\" 'now'.jpg"), true); }, ""},
    {"NameNotUtf8",
     [](CCorpusFixture& f) { return fnPhotoAt(f, fnCopyPhoto(f, "scan-\xFF\xFE\xC3(.tif"), true); }, ""},
    // CR and LF cannot stand in an INI value (they end the line), so a photo named with them can
    // never be listed; the name is cut at the CR and that shorter path is what is looked for.
    {"NameCutAtCr",
     [](CCorpusFixture& f) {
         fnCopyPhoto(f, "cr\rname.jpg");
         return fnPhotoAt(f, f.m_files.fnPath("cr\rname.jpg"), false);
     },
     "/cr \u2014 it cannot be opened"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, CPhotoListCorpusTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// A file name holding the text "%22" or "%0A" reaches the board as that text, not as a quote or
// a line feed: '%' goes as it is.
const CListCase kMisnamedCases[] = {
    {"NameWithBackslashAndPercent",
     [](CCorpusFixture& f) { return fnPhotoAt(f, fnCopyPhoto(f, "a\\b %22 %0A.png"), true); }, ""},
};
INSTANTIATE_TEST_SUITE_P(PercentInName, CPhotoListCorpusTest, testing::ValuesIn(kMisnamedCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// Read permission only stops a reader that is not root.
TEST_F(CCorpusFixture, UnreadablePhotoIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permission bits";
    const std::string locked = m_files.fnWritePhoto("locked.jpg", 100, 1);
    chmod(locked.c_str(), 0);
    fnShare(fnOneLine(locked));
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find("Permission denied"), std::string::npos) << m_view.m_messages[0];
    EXPECT_TRUE(m_standIn.fnPins().empty());
}
} // namespace
