// Setting keys in the user's settings file: the rest of the file is kept, the file ends up private
// and is replaced whole, and what cannot be written is refused with the old file untouched.

#include "api/SettingsFile.h"
#include "ini/IniFile.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

struct CWriteCase
{
    const char* m_szName;
    std::string m_strBefore; // empty: no file
    // Keys are set in this order; the first pair is read back through CIniFile at the end.
    std::vector<std::pair<std::string, std::string>> m_values;
    std::string m_strAfter;
};

TEST(CSettingsKeysTest, SetsKeysAndKeepsTheRest)
{
    // Keys and sections match ignoring case and blanks. The user's spelling, comments and other
    // sections are kept, and only the first of a repeated section or key changes. An empty value
    // is written as Key=. New keys follow the file's CR LF line ends.
    const CWriteCase cases[] = {
        {"no file", "", {{"KeepSignedIn", "true"}}, "[Service]\nKeepSignedIn=true\n"},
        {"value replaced in place, the key found ignoring case and blanks and kept as the user wrote it, "
         "comments and other sections kept",
         "; mine\n[Other]\nKeepSignedIn=other\n[ service ]\nApi=v5\n  keepsignedin = false\nWebUrl=x\n",
         {{"KeepSignedIn", "true"}},
         "; mine\n[Other]\nKeepSignedIn=other\n[ service ]\nApi=v5\n  keepsignedin =true\nWebUrl=x\n"},
        {"missing key added at the end of its section, before the next one",
         "[Service]\nApi=v5\n\n[Later]\nA=1\n",
         {{"KeptUser", "demo"}},
         "[Service]\nApi=v5\nKeptUser=demo\n\n[Later]\nA=1\n"},
        {"missing section added at the end",
         "[Photos]\nPhotoNumber=0",
         {{"KeptUser", "ann"}},
         "[Photos]\nPhotoNumber=0\n\n[Service]\nKeptUser=ann\n"},
        {"only the first of a repeated section and key, as the reader sees them",
         "[Service]\nKeptUser=a\nKeptUser=b\n[Service]\nKeptUser=c\n",
         {{"KeptUser", ""}},
         "[Service]\nKeptUser=\nKeptUser=b\n[Service]\nKeptUser=c\n"},
        {"CR LF kept",
         "[Service]\r\nApi=v5\r\n",
         {{"KeepSignedIn", "false"}, {"KeptUser", "x"}},
         "[Service]\r\nApi=v5\r\nKeepSignedIn=false\r\nKeptUser=x\r\n"},
    };
    for (const CWriteCase& c : cases) {
        SCOPED_TRACE(c.m_szName);
        // A fresh directory per row, so no row sees another row's file.
        CTempDir dir;
        // The corvalen folder does not exist in the no-file row, so the write must create it.
        const std::string path = dir.fnPath("corvalen/corvalen.conf");
        if (!c.m_strBefore.empty()) {
            dir.fnWrite("corvalen/corvalen.conf", c.m_strBefore);
            ::chmod(path.c_str(), 0644);
        }
        std::string error;
        // This overload takes the path directly instead of deriving it from XDG_CONFIG_HOME.
        ASSERT_TRUE(fnWriteSettings(path, "Service", c.m_values, error)) << error;
        EXPECT_EQ(fnReadFile(path), c.m_strAfter);
        struct stat info = {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Replacing the file whole must not leave a temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.fnDir() / "corvalen"), fs::directory_iterator()),
                  1)
            << "no temporary file is left beside it";
        // What CIniFile reads back must equal what was just written.
        EXPECT_EQ(CIniFile::fnLoad(path).fnFindString("Service", c.m_values[0].first), c.m_values[0].second);
    }
}

// A path that is a folder, or a folder that cannot be written: refused, nothing changed.
TEST(CSettingsKeysTest, RefusesWhatCannotBeWrittenAndLeavesItAsItWas)
{
    CTempDir dir;
    // A folder sits where the file should be.
    fs::create_directories(dir.fnDir() / "folder.conf");
    std::string error;
    EXPECT_FALSE(fnWriteSettings(dir.fnPath("folder.conf"), "Service", {{"KeptUser", "x"}}, error));
    EXPECT_NE(error.find("is not a plain file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir.fnDir() / "folder.conf"));

    if (::geteuid() == 0)
        return; // root writes into a read-only folder all the same
    const std::string path = dir.fnWrite("locked/corvalen.conf", "[Service]\nApi=v5\n");
    ::chmod(dir.fnPath("locked").c_str(), 0500);
    error.clear();
    EXPECT_FALSE(fnWriteSettings(path, "Service", {{"KeptUser", "x"}}, error));
    EXPECT_NE(error.find("could not write"), std::string::npos) << error;
    // The old contents survive the failed write.
    EXPECT_EQ(fnReadFile(path), "[Service]\nApi=v5\n");
    ::chmod(dir.fnPath("locked").c_str(), 0700);
}
} // namespace
