// The settings file as the program writes it: one key set in one section, the rest of the file kept
// byte for byte, the file private and replaced whole; and the checks an app entered in the window
// must pass before anything is written.

#include "api/ServiceConfig.h"
#include "api/SettingsFile.h"
#include "ini/IniFile.h"
#include "tests/support/Environment.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

struct CSetCase
{
    const char* m_szName;
    std::string m_strBefore;
    std::string m_strAfter; // with Service/KeepSignedIn set to "true"
};

// gtest finds PrintTo by argument-dependent lookup and prints the case name with it, so a failure
// shows the name rather than a dump of the strings.
void PrintTo(const CSetCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

class CIniSetValueTest : public testing::TestWithParam<CSetCase>
{
};

TEST_P(CIniSetValueTest, SetsTheKeyTheReaderFindsAndKeepsTheRest)
{
    // fnSetValue works on text only; no file is read or written here.
    const std::string after = CIniFile::fnSetValue(GetParam().m_strBefore, "Service", "KeepSignedIn", "true");
    EXPECT_EQ(after, GetParam().m_strAfter);
    // Parsing the result back checks that the reader finds the new value. A key placed in the
    // wrong section, or behind a duplicate, would fail here even if the text looked right.
    EXPECT_EQ(CIniFile::fnParse(after).fnFindString("Service", "KeepSignedIn"), "true");
}

// Sections and keys match ignoring case and blanks. A replaced line keeps the key as written and
// its indent, but everything after = is replaced, the old trailing comment included. A missing key
// goes after the section's last key, or straight after the header, and before any blank or comment
// lines. A missing section is appended after one blank line, and a final line end is added first
// if it was lacking. Only the first section and the first key change. Line ends follow the file's
// own, and a byte order mark is kept. A header on the last line without a line end gets the key
// after \n and no final line end.
INSTANTIATE_TEST_SUITE_P(
    Files, CIniSetValueTest,
    testing::Values(
        CSetCase{"Empty", "", "[Service]\nKeepSignedIn=true\n"},
        CSetCase{"OtherSectionOnly", "; mine\n[Other]\na=1\n",
                 "; mine\n[Other]\na=1\n\n[Service]\nKeepSignedIn=true\n"},
        CSetCase{"NoFinalLineEnd", "[Other]\na=1", "[Other]\na=1\n\n[Service]\nKeepSignedIn=true\n"},
        CSetCase{"ReplacesTheValueOnly", "[service]\n  keepsignedin = false ; old\nApi=v5\n",
                 "[service]\n  keepsignedin =true\nApi=v5\n"},
        CSetCase{"AddsAfterTheLastKeyOfTheSection",
                 "[Service]\nApi=v5\n\n; the next one\n[Other]\nKeepSignedIn=no\n",
                 "[Service]\nApi=v5\nKeepSignedIn=true\n\n; the next one\n[Other]\nKeepSignedIn=no\n"},
        CSetCase{"HeaderAsLastLine", "[Service]", "[Service]\nKeepSignedIn=true"},
        CSetCase{"FirstSectionAndKeyWin",
                 "[Service]\nKeepSignedIn=1\nKeepSignedIn=2\n[Service]\nKeepSignedIn=3\n",
                 "[Service]\nKeepSignedIn=true\nKeepSignedIn=2\n[Service]\nKeepSignedIn=3\n"},
        CSetCase{"CommentedKeyIsNotTheKey", "[Service]\n;KeepSignedIn=false\n",
                 "[Service]\nKeepSignedIn=true\n;KeepSignedIn=false\n"},
        CSetCase{"CrLfAndByteOrderMark", "\xEF\xBB\xBF[Service]\r\nApi=v5\r\n",
                 "\xEF\xBB\xBF[Service]\r\nApi=v5\r\nKeepSignedIn=true\r\n"}),
    [](const auto& info) { return std::string(info.param.m_szName); });

// The file in a private temporary home, as XDG_CONFIG_HOME names it.
class CSettingsFileTest : public testing::Test
{
protected:
    // lstat looks at a symlink itself, not its target. Masking with 07777 keeps the permission
    // bits plus setuid, setgid and sticky, so 0600 must match exactly.
    mode_t fnMode(const fs::path& path) const
    {
        struct stat info = {};
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // Members are built in declaration order: the temporary home exists before XDG_CONFIG_HOME
    // points into it, and m_folder is derived from it.
    CTempDir m_home{"corvalen-settings"};
    CScopedEnv m_config{"XDG_CONFIG_HOME", m_home.fnPath("config")};
    const fs::path m_folder = m_home.fnDir() / "config" / "corvalen";
    const fs::path m_file = m_folder / "corvalen.conf";
};

TEST_F(CSettingsFileTest, NewFileIsPrivateInAPrivateFolder)
{
    // The path is the XDG config folder plus corvalen/corvalen.conf.
    EXPECT_EQ(fnSettingsFilePath(), m_file.string());
    std::string error;
    ASSERT_TRUE(fnWriteSettings("Service", {{"KeepSignedIn", "false"}}, error)) << error;
    EXPECT_EQ(fnReadFile(m_file), "[Service]\nKeepSignedIn=false\n");
    EXPECT_EQ(fnMode(m_file), 0600u);
    EXPECT_EQ(fnMode(m_folder), 0700u);
    // Exactly one entry in the folder: the file that replaced the old one whole, with no temporary
    // file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1); // no leftovers
}

TEST_F(CSettingsFileTest, ExistingFileKeepsItsLinesAndBecomesPrivate)
{
    fs::create_directories(m_folder);
    // Looser modes are set on purpose, so the write is seen to tighten both the folder and the
    // file to private.
    fs::permissions(m_folder, fs::perms(0755));
    m_home.fnWrite("config/corvalen/corvalen.conf", "# mine\n[Service]\nApiUrl=https://x.test\n");
    fs::permissions(m_file, fs::perms(0644));
    std::string error;
    // ApiUrl already exists and is replaced in place. ClientId, though listed first, is new and so
    // lands after the section's last key, which is ApiUrl.
    ASSERT_TRUE(fnWriteSettings("Service", {{"ClientId", "42"}, {"ApiUrl", "https://y.test"}}, error))
        << error;
    EXPECT_EQ(fnReadFile(m_file), "# mine\n[Service]\nApiUrl=https://y.test\nClientId=42\n");
    EXPECT_EQ(fnMode(m_file), 0600u);
    EXPECT_EQ(fnMode(m_folder), 0700u);
}

// What cannot be written is refused with its reason, and nothing changes.
TEST_F(CSettingsFileTest, RefusedWritesChangeNothing)
{
    std::string error;
    // A line break in a value could start a new section. The value is refused before even the
    // folder is created.
    EXPECT_FALSE(fnWriteSettings("Service", {{"ClientId", "4\n[Other]"}}, error));
    EXPECT_NE(error.find("one line"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(m_folder));

    fs::create_directories(m_folder);
    // A symlink stands where the file goes and points at a path that does not exist.
    fs::create_symlink(m_home.fnPath("elsewhere.conf"), m_file);
    error.clear();
    EXPECT_FALSE(fnWriteSettings("Service", {{"ClientId", "42"}}, error));
    EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(m_file));
    // The link is kept and its target never appears, so the write did not follow the link.
    EXPECT_FALSE(fs::exists(m_home.fnPath("elsewhere.conf")));
}

// An app entered in the window is held to the rules of the environment; a wrong value is named,
// and nothing is written then.
struct CAppCase
{
    const char* m_szName;
    CAppSettings m_app;
    // For each of the three problem fields, an empty string means the check passed.
    const char* m_szIdProblem;
    const char* m_szSecretProblem;
    const char* m_szRedirectProblem;
};

void PrintTo(const CAppCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

// Combines the temporary-home fixture with parameters, so each app case gets a fresh folder and no
// file from an earlier case.
class CAppCheckTest : public CSettingsFileTest, public testing::WithParamInterface<CAppCase>
{
};

TEST_P(CAppCheckTest, WrongValuesAreNamedAndNothingIsWritten)
{
    const CAppProblems problems = fnSaveApp(GetParam().m_app);
    EXPECT_EQ(problems.m_strClientId, GetParam().m_szIdProblem);
    EXPECT_EQ(problems.m_strClientSecret, GetParam().m_szSecretProblem);
    EXPECT_EQ(problems.m_strRedirectUri, GetParam().m_szRedirectProblem);
    // The file exists exactly when every check passed, so a single problem stops the write.
    EXPECT_EQ(problems.fnOk(), fs::exists(m_file));
}

// Plain http is accepted for the loopback address only. A line break in the id and a tab in the
// secret are both refused as not one line of plain text.
INSTANTIATE_TEST_SUITE_P(
    Apps, CAppCheckTest,
    testing::Values(
        CAppCase{"Good", {"1234", "s3cret", "https://example.test/back/"}, "", "", ""},
        CAppCase{"LoopbackHttp", {"1234", "s3cret", "http://127.0.0.1:8085/"}, "", "", ""},
        CAppCase{"AllMissing",
                 {"", "", ""},
                 "The app id is needed.",
                 "The app secret is needed.",
                 "The redirect URI is needed."},
        CAppCase{"PlainHttpElsewhere",
                 {"1234", "s3cret", "http://example.test/"},
                 "",
                 "",
                 "The redirect URI must use https:// (plain http:// is allowed for this computer's own "
                 "address only): \"http://example.test/\"."},
        CAppCase{"NotAUrl",
                 {"1234", "s3cret", "example.test"},
                 "",
                 "",
                 "The redirect URI is not a usable URL: \"example.test\". An https:// address is needed."},
        CAppCase{"TwoLines",
                 {"12\n34", "s3cret\t", "https://example.test/"},
                 "The app id must be one line of plain text.",
                 "The app secret must be one line of plain text.",
                 ""}),
    [](const auto& info) { return std::string(info.param.m_szName); });

TEST_F(CSettingsFileTest, SavedAppIsWhatTheLoaderReads)
{
    ASSERT_TRUE(fnSaveApp({"1234", "s3cret", "https://example.test/back/"}).fnOk());
    // These four variables are set empty for the rest of the test, so values from the shell cannot
    // take the place of what the file holds.
    CScopedEnv api("CORVALEN_API", "");
    CScopedEnv id("CORVALEN_CLIENT_ID", "");
    CScopedEnv secret("CORVALEN_CLIENT_SECRET", "");
    CScopedEnv redirect("CORVALEN_REDIRECT_URI", "");
    CServiceConfig config;
    std::string error;
    ASSERT_TRUE(fnLoadServiceConfig(config, error)) << error;
    EXPECT_EQ(config.m_eApi, EServiceApi::V5);
    EXPECT_EQ(config.m_strClientId, "1234");
    EXPECT_EQ(config.m_strClientSecret, "s3cret");
    // Each value saved from the window comes back through the same loader that reads the
    // environment.
    EXPECT_EQ(config.m_strRedirectUri, "https://example.test/back/");
}

} // namespace
