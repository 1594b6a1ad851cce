/*
 * Each case puts one kind of Cindral.ini into a fresh temporary folder, then fnLoadNote reads that
 * folder into a new CShareState, and the test compares m_strNote with the case's text in full. The
 * maker must run before the load, since it creates the file, folder, fifo or symlink the load then
 * meets. The note reads "created by ", the manufacturer, a space, then the product, so a missing
 * value leaves an empty gap.
 */
#include "state/ShareState.h"
#include "tests/corpus/HugeIni.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Bad scanner settings files: fnLoadNote always gives a sane note and returns at once.

namespace {
namespace fs = std::filesystem;
// Both values empty, so two spaces remain, as "created by  A" also shows for an empty
// manufacturer.
const std::string kBlankNote = "created by  ";

struct CSettingsCase
{
    const char* m_pszName;
    std::function<void(const CTempDir&)> m_fnMake; // puts something at Cindral.ini
    std::string m_strNote;
};
// Test names and failure output show the case by its name.
void PrintTo(const CSettingsCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CScannerSettingsCorpusTest : public testing::TestWithParam<CSettingsCase>
{
};

TEST_P(CScannerSettingsCorpusTest, GivesASaneNote)
{
    CTempDir dir;
    GetParam().m_fnMake(dir);
    CShareState state;
    // Only the folder is passed; the load finds Cindral.ini in it.
    fnLoadNote(state, dir.fnPath(""));
    EXPECT_EQ(state.m_strNote, GetParam().m_strNote);
}

void fnWrite(const CTempDir& dir, const std::string& text)
{
    dir.fnWrite("Cindral.ini", text);
}

// 100 MiB: the given text first, then lines of filler, then more keys that must not be seen.
void fnWriteHuge(const CTempDir& dir, const std::string& head)
{
    // The tail's Late values lie past the reader's cap, so Huge100MiB expects an empty product and
    // never Late.
    fnWriteHugeIni(dir, "Cindral.ini", head, "[Film Scanner]\nManufacturer=Late\nProduct=Late\n");
}

const std::string kGood = "[Film Scanner]\nManufacturer=Halvard Optics\nProduct=FS-9600\n";

const CSettingsCase kCases[] = {
    {"Missing", [](const CTempDir&) {}, kBlankNote},
    {"Empty", [](const CTempDir& d) { fnWrite(d, ""); }, kBlankNote},
    {"BinaryGarbage",
     [](const CTempDir& d) { fnWrite(d, std::string("\x00\xff\x01[Film\x00", 9) + "\x80\x81"); }, kBlankNote},
    {"Folder", [](const CTempDir& d) { fs::create_directory(d.fnPath("Cindral.ini")); }, kBlankNote},
    {"Fifo", [](const CTempDir& d) { mkfifo(d.fnPath("Cindral.ini").c_str(), 0600); }, kBlankNote},
    {"SymlinkToDevZero", [](const CTempDir& d) { fs::create_symlink("/dev/zero", d.fnPath("Cindral.ini")); },
     kBlankNote},
    {"DanglingSymlink",
     [](const CTempDir& d) { fs::create_symlink(d.fnPath("gone.ini"), d.fnPath("Cindral.ini")); },
     kBlankNote},
    {"Good", [](const CTempDir& d) { fnWrite(d, kGood); }, "created by Halvard Optics FS-9600"},
    {"Huge100MiB", [](const CTempDir& d) { fnWriteHuge(d, "[Film Scanner]\nManufacturer=Halvard\n"); },
     "created by Halvard "},
    {"BomCrLfOtherCase",
     [](const CTempDir& d) {
         // A byte order mark, CRLF line ends, section and key names in any case, and blanks around
         // '=' are all accepted.
         fnWrite(d, "\xEF\xBB\xBF[film scanner]\r\nMANUFACTURER = Halvard\r\nproduct=FS\r\n");
     },
     "created by Halvard FS"},
    {"OnlyTheFirstSectionCounts",
     [](const CTempDir& d) { fnWrite(d, "[Film Scanner]\nProduct=A\n[Film Scanner]\nManufacturer=B\n"); },
     "created by  A"},
    {"ValuesCutTo259",
     [](const CTempDir& d) {
         // 300 letters come out as 259, while a product of exactly 259 with no final newline is
         // kept whole.
         fnWrite(d, "[Film Scanner]\nManufacturer=" + std::string(300, 'm') +
                        "\nProduct=" + std::string(259, 'p'));
     },
     "created by " + std::string(259, 'm') + " " + std::string(259, 'p')},
    {"NotUtf8AndQuotesKept",
     [](const CTempDir& d) { fnWrite(d, "[Film Scanner]\nManufacturer=\"H\xE4lvard\"\nProduct='\xFF'\n"); },
     "created by \"H\xE4lvard\" '\xFF'"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, CScannerSettingsCorpusTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });
} // namespace
