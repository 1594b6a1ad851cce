/*
 * Checks the upload state. fnFormatBoundary must turn a count of seconds into a fixed prefix
 * followed by its low 32 bits printed as a signed number. A new CShareState starts with empty
 * fields and a boundary taken from the current time. fnLoadNote builds the "created by" note from
 * the [Film Scanner] section of Cindral.ini in a given folder, and only that folder.
 * fnExecutableDir must name the executable's folder, not the working folder.
 */
#include "state/ShareState.h"

#include "tests/support/TempDir.h"

#include <climits>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;

struct CBoundaryCase
{
    std::int64_t m_nSeconds;
    const char* m_szExpected;
};

class CBoundaryTest : public ::testing::TestWithParam<CBoundaryCase>
{
};

TEST_P(CBoundaryTest, PrintsLowThirtyTwoBitsSigned)
{
    // The seconds are cut to their low 32 bits and read as signed: 4102444800 - 4294967296 =
    // -192522496, and 2147483648 turns into -2147483648.
    EXPECT_EQ(fnFormatBoundary(GetParam().m_nSeconds), GetParam().m_szExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, CBoundaryTest,
    ::testing::Values(
        CBoundaryCase{0, "---------------------------7d0"},
        CBoundaryCase{1700000000, "---------------------------7d1700000000"},
        CBoundaryCase{2147483647, "---------------------------7d2147483647"},    // 2038-01-19 03:14:07
        CBoundaryCase{2147483648LL, "---------------------------7d-2147483648"}, // one second later
        CBoundaryCase{4102444800LL, "---------------------------7d-192522496"},  // 2100-01-01
        CBoundaryCase{4294967296LL, "---------------------------7d0"},           // 2106-02-07
        CBoundaryCase{4294967296LL + 5, "---------------------------7d5"},
        CBoundaryCase{-1, "---------------------------7d-1"}),
    [](const ::testing::TestParamInfo<CBoundaryCase>& info) {
        const std::int64_t nSeconds = info.param.m_nSeconds;
        // A '-' cannot appear in a test name, so -1 becomes "AtMinus1" and 5 becomes "At5".
        return (nSeconds < 0 ? "AtMinus" : "At") + std::to_string(nSeconds < 0 ? -nSeconds : nSeconds);
    });

TEST(CShareStateTest, StartsEmptyWithBoundaryOfNow)
{
    // The constructor reads the clock between these two samples, so its boundary equals one of
    // them; they differ only if a second passed in between.
    const std::int64_t nBefore = std::time(nullptr);
    const CShareState state;
    const std::int64_t nAfter = std::time(nullptr);
    EXPECT_TRUE(state.m_strAccessToken.empty());
    EXPECT_TRUE(state.m_strUserName.empty());
    EXPECT_TRUE(state.m_strBoardSlug.empty());
    EXPECT_TRUE(state.m_strNote.empty());
    EXPECT_TRUE(state.m_strBoundary == fnFormatBoundary(nBefore) ||
                state.m_strBoundary == fnFormatBoundary(nAfter))
        << state.m_strBoundary;
}

// A folder standing in for the executable's folder, with or without a settings file in it.
class CNoteTest : public ::testing::Test
{
protected:
    void fnWriteSettings(const std::string& text) const { m_temp.fnWrite("Cindral.ini", text); }
    // Presets the note to "stale", so every case proves that fnLoadNote overwrites it, even when
    // no file is found.
    std::string fnNote() const
    {
        CShareState state;
        state.m_strNote = "stale";
        fnLoadNote(state, m_dir.string());
        return state.m_strNote;
    }

    CTempDir m_temp{"corvalen-note"};
    // m_temp must stay declared before this reference for the same construction-order reason as in
    // the other fixtures.
    const fs::path& m_dir = m_temp.fnDir();
};

struct CNoteCase
{
    const char* m_szName;
    std::optional<std::string> m_settings; // nothing: no settings file
    std::string m_strExpected;
};

class CNoteCasesTest : public CNoteTest, public ::testing::WithParamInterface<CNoteCase>
{
};

TEST_P(CNoteCasesTest, BuildsNoteFromScannerSettings)
{
    if (GetParam().m_settings)
        fnWriteSettings(*GetParam().m_settings);
    EXPECT_EQ(fnNote(), GetParam().m_strExpected);
}

// Values longer than 259 bytes are cut to 259: the extra "x" after the 259 m's is dropped, and
// only the first 259 of the 300 p's are kept.
const std::string s_str259(259, 'm');
const std::string s_str300(300, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, CNoteCasesTest,
    ::testing::Values(
        CNoteCase{"NoFile", std::nullopt, "created by  "},
        CNoteCase{"Both", "[Film Scanner]\nManufacturer=Acme\nProduct=Model 1\n", "created by Acme Model 1"},
        CNoteCase{"NamesIgnoreCase", "[FILM SCANNER]\r\nmanufacturer=Acme\r\nPRODUCT=Model 1\r\n",
                  "created by Acme Model 1"},
        CNoteCase{"OtherSection", "[Scanner]\nManufacturer=Acme\nProduct=Model 1\n", "created by  "},
        CNoteCase{"ProductOnly", "[Film Scanner]\nProduct=FS-1\n", "created by  FS-1"},
        CNoteCase{"ManufacturerOnly", "[Film Scanner]\nManufacturer=Acme\n", "created by Acme "},
        CNoteCase{"ValuesCutTo259",
                  "[Film Scanner]\nManufacturer=" + s_str259 + "x\nProduct=" + s_str300 + "\n",
                  "created by " + s_str259 + " " + s_str300.substr(0, 259)},
        CNoteCase{"Exactly259Kept", "[Film Scanner]\nManufacturer=" + s_str259 + "\nProduct=P\n",
                  "created by " + s_str259 + " P"}),
    [](const ::testing::TestParamInfo<CNoteCase>& info) { return std::string(info.param.m_szName); });

TEST_F(CNoteTest, SettingsFileThatIsAFolderReadsAsMissing)
{
    // A folder with the settings file's name must read like no file at all.
    fs::create_directory(m_dir / "Cindral.ini");
    EXPECT_EQ(fnNote(), "created by  ");
}

TEST_F(CNoteTest, NoFolderMeansNoFileEvenIfTheWorkingFolderHasOne)
{
    fnWriteSettings("[Film Scanner]\nManufacturer=Wrong\nProduct=Folder\n");
    const fs::path previous = fs::current_path();
    // Points the working folder at a real settings file, so any fallback to the working folder
    // would show up as "Wrong Folder" in the note.
    fs::current_path(m_dir);
    CShareState state;
    fnLoadNote(state, "");
    // Restores the working folder before the check, so later tests do not run inside this
    // temporary folder.
    fs::current_path(previous);
    EXPECT_EQ(state.m_strNote, "created by  ");
}

// The build places the sample settings file beside every executable; a different file in the
// working folder must not be the one that is read.
TEST_F(CNoteTest, ReadsBesideTheExecutableNotTheWorkingFolder)
{
    fnWriteSettings("[Film Scanner]\nManufacturer=Wrong\nProduct=Folder\n");
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    // Called while the working folder is the temporary one, so a result taken from the working
    // folder would fail the equivalence check.
    const std::string strDir = fnExecutableDir();
    CShareState state;
    fnLoadNote(state, strDir);
    fs::current_path(previous);

    EXPECT_TRUE(fs::equivalent(strDir, CORVALEN_TEST_EXECUTABLE_DIR)) << strDir;
    // The expected text is that of the sample file the build places beside the executable.
    EXPECT_EQ(state.m_strNote, "created by Halvard Optics FS-9600");
}

} // namespace
