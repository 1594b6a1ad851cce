// "Keep me signed in" through the real program (offscreen) against the real stand-in on v5, beside
// a real desktop keyring: gnome-keyring-daemon's Secret Service on a private session bus (the
// tests run inside with-keyring.py), read back with secret-tool.

#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kExpiredLine = "Your kept sign-in has expired; please sign in again.";
const char* const kNoKeyringLine = "Keeping the sign-in needs the desktop's keyring";

// What a command prints on stdout (its stderr is left alone).
std::string fnOutputOf(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::string fnQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Files under folder whose bytes hold text.
std::vector<std::string> fnFilesHolding(const fs::path& folder, const std::string& text)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && fnReadFile(entry.path()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

class CKeepSignedInTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("CORVALEN_KEYRING_HOME"), nullptr) << "run inside tests/keep/with-keyring.py";
        fnWriteRecordingOpener(m_dir / "bin", m_dir / "opened-urls.txt");
        for (const char* folder : {"instance", "home/.config/corvalen", "tmp"})
            fs::create_directories(m_dir / folder);
        chmod((m_dir / "instance").c_str(), 0700);
        // The browser engine's helper, started through a recorder: each start leaves a line.
        std::ofstream(m_dir / "bin" / "engine") << "#!/bin/sh\necho started >> '" << fnEngineLog().string()
                                                << "'\nexec " << kEngine << " \"$@\"\n";
        fs::permissions(m_dir / "bin" / "engine", fs::perms::owner_all, fs::perm_options::replace);
        m_pStandIn = std::make_unique<CStandIn>(
            CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = {"--client", "77001:keep-secret"}});
        fnSetKeep(true);
    }

    void fnSetKeep(bool keep)
    {
        std::ofstream(fnSettings()) << "[Service]\nKeepSignedIn=" << (keep ? "true" : "false") << "\n";
    }

    fs::path fnSettings() const { return m_dir / "home/.config/corvalen/corvalen.conf"; }
    fs::path fnEngineLog() const { return m_dir / "engine-starts.txt"; }
    std::string fnStderr() const { return fnReadFile(m_dir / "stderr.txt"); }
    std::string fnService() const { return "Corvalen " + m_pStandIn->fnBaseUrl() + " app 77001"; }

    // The keyring's items for the stand-in and app (and user, when given), as secret-tool lists them.
    std::string fnKeyringItems(const std::string& user = {}) const
    {
        return fnOutputOf("secret-tool search --all server " + fnQuoted(fnService()) +
                          (user.empty() ? "" : " user " + fnQuoted(user)) + " 2>&1");
    }
    std::string fnKeptRefreshToken() const
    {
        const std::string secret =
            fnOutputOf("secret-tool lookup server " + fnQuoted(fnService()) + " user demo");
        const nlohmann::json kept = nlohmann::json::parse(secret, nullptr, false);
        return kept.is_object() ? kept.value("refresh_token", "") : "";
    }

    // Starts the program on v5 against the stand-in; prefix runs before it (another bus).
    CChildProcess& fnStart(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& prefix = {})
    {
        const char* path = std::getenv("PATH");
        const std::string base = m_pStandIn->fnBaseUrl();
        std::vector<std::string> env =
            fnEnvironmentWith({{"HOME", (m_dir / "home").string()},
                               {"TMPDIR", (m_dir / "tmp").string()},
                               {"PATH", (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                               {"CORVALEN_API", "v5"},
                               {"CORVALEN_CLIENT_ID", "77001"},
                               {"CORVALEN_CLIENT_SECRET", "keep-secret"},
                               {"CORVALEN_API_URL", base},
                               {"CORVALEN_WEB_URL", base},
                               {"CORVALEN_REDIRECT_URI", base + "/en/"},
                               {"CORVALEN_RUNTIME_DIR", (m_dir / "instance").string()},
                               {"QTWEBENGINEPROCESS_PATH", (m_dir / "bin" / "engine").string()},
                               {"QT_QPA_PLATFORM", "offscreen"},
                               {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                              {"XDG_"});
        std::vector<std::string> args = prefix;
        args.push_back(CORVALEN_BINARY);
        args.insert(args.end(), arguments.begin(), arguments.end());
        const int nErr = fnOpenLog((m_dir / "stderr.txt").string());
        const int nOut = fnOpenLog((m_dir / "stdout.txt").string());
        m_running.push_back(std::make_unique<CChildProcess>(args, env, nOut, nErr));
        ::close(nErr);
        ::close(nOut);
        return *m_running.back();
    }

    std::optional<int> fnRun(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& prefix = {})
    {
        return fnExitCode(fnStart(arguments, prefix).fnWaitExit(120s));
    }

    static constexpr const char* kEngine = "/usr/lib/qt6/libexec/QtWebEngineProcess";
    CTempDir m_temp{"corvalen-keep"};
    const fs::path m_dir = m_temp.fnDir();
    std::unique_ptr<CStandIn> m_pStandIn;
    std::vector<std::unique_ptr<CChildProcess>> m_running;
};

std::size_t fnCount(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Box on: the first run signs in on the page and keeps the refresh token in the keyring only; the
// second renews it, pins without the sign-in page and never starts the browser engine; the
// forget switch removes it.
TEST_F(CKeepSignedInTest, KeptSignInGoesStraightToShareWithoutTheBrowserEngine)
{
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "first photo");
    ASSERT_EQ(fnRun({photo}), 0) << fnStderr() << m_pStandIn->fnRequestLog();
    EXPECT_TRUE(fs::exists(fnEngineLog())) << "the first run signs in through the browser pane";
    EXPECT_EQ(fnCount(fnKeyringItems(), "attribute.user = demo"), 1u) << fnKeyringItems();
    EXPECT_EQ(fnCount(fnKeyringItems("demo"), "label = "), 1u) << fnKeyringItems("demo");
    const std::string kept = fnKeptRefreshToken();
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(fnFilesHolding(m_dir / "home", kept), std::vector<std::string>{});
    EXPECT_EQ(fnFilesHolding(m_dir / "tmp", kept), std::vector<std::string>{});
    struct stat info = {};
    ASSERT_EQ(::stat(fnSettings().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(fnReadFile(fnSettings()).find("KeepSignedIn=true"), std::string::npos);

    fs::remove(fnEngineLog());
    const std::size_t before = m_pStandIn->fnRequestLog().size();
    const std::string second = m_temp.fnWrite("b.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "second photo");
    ASSERT_EQ(fnRun({second}), 0) << fnStderr() << m_pStandIn->fnRequestLog();
    const std::string log = m_pStandIn->fnRequestLog().substr(before);
    EXPECT_EQ(fnCount(log, "GET /oauth/"), 0u) << log;
    EXPECT_EQ(fnCount(log, "POST /v5/oauth/token"), 1u) << log;
    EXPECT_EQ(fnCount(log, "POST /v5/pins"), 1u) << log;
    EXPECT_EQ(m_pStandIn->fnPins().size(), 2u);
    EXPECT_FALSE(fs::exists(fnEngineLog())) << "the browser engine was started";
    // The service rotated the refresh token: the new one is kept in place of the old.
    const std::string rotated = fnKeptRefreshToken();
    EXPECT_EQ(rotated.size(), 64u);
    EXPECT_NE(rotated, kept);
    EXPECT_EQ(fnCount(fnKeyringItems(), "attribute.user = demo"), 1u);

    ASSERT_EQ(fnRun({"--forget-sign-in"}), 0) << fnStderr();
    EXPECT_NE(fnReadFile(m_dir / "stdout.txt").find("Removed the kept sign-in of demo"), std::string::npos)
        << fnReadFile(m_dir / "stdout.txt");
    EXPECT_EQ(fnKeyringItems().find("attribute.user"), std::string::npos) << fnKeyringItems();
    EXPECT_FALSE(fs::exists(fnEngineLog()));
}

// Refresh tokens revoked on the service: the next run says so on the sign-in page, and the kept
// token is gone from the keyring. No sign-in is kept while the page waits for the user.
TEST_F(CKeepSignedInTest, RevokedRefreshTokenShowsTheSignInPageWithTheLine)
{
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "a photo");
    ASSERT_EQ(fnRun({photo}), 0) << fnStderr();
    ASSERT_EQ(fnCount(fnKeyringItems(), "attribute.user = demo"), 1u) << fnKeyringItems();

    m_pStandIn->fnStop();
    m_pStandIn->fnOptions().m_strAutoApprove.clear(); // the sign-in page waits for the user
    m_pStandIn->fnOptions().m_extraArgs.insert(m_pStandIn->fnOptions().m_extraArgs.end(),
                                               {"--revoke-refresh", "demo"});
    m_pStandIn->fnStart();
    fs::remove(m_dir / "stderr.txt");
    const std::size_t before = m_pStandIn->fnRequestLog().size();
    CChildProcess& run = fnStart({photo});
    ASSERT_TRUE(fnWaitUntil(
        [&] { return m_pStandIn->fnRequestLog().find("GET /oauth/", before) != std::string::npos; }, 60s))
        << fnStderr() << m_pStandIn->fnRequestLog();
    EXPECT_NE(fnStderr().find(kExpiredLine), std::string::npos) << fnStderr();
    EXPECT_EQ(fnKeyringItems().find("attribute.user"), std::string::npos) << fnKeyringItems();
    EXPECT_TRUE(run.fnIsRunning());
    EXPECT_EQ(m_pStandIn->fnPins().size(), 1u);
}

// No Secret Service on the session bus: the run signs in and pins as always, says why the box
// cannot be used, and keeps nothing: no keyring item, no kept user, nothing but the settings file.
TEST_F(CKeepSignedInTest, WithoutASecretServiceNothingIsKept)
{
    // A bus of its own with no service to start: nothing answers for the Secret Service.
    const std::string config = m_temp.fnWrite(
        "empty-bus.conf", "<busconfig><type>session</type><listen>unix:tmpdir=" + (m_dir / "tmp").string() +
                              "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                              "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                              "own=\"*\"/></policy></busconfig>\n");
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "a photo");
    ASSERT_EQ(fnRun({photo}, {"/usr/bin/dbus-run-session", "--config-file=" + config, "--"}), 0)
        << fnStderr() << m_pStandIn->fnRequestLog();
    EXPECT_EQ(m_pStandIn->fnPins().size(), 1u);
    EXPECT_NE(fnStderr().find(kNoKeyringLine), std::string::npos) << fnStderr();
    EXPECT_EQ(fnKeyringItems().find("attribute.user"), std::string::npos) << fnKeyringItems();
    EXPECT_EQ(fnReadFile(fnSettings()), "[Service]\nKeepSignedIn=true\n");
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "home"))
        if (!entry.is_directory())
            files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{fnSettings().string()});
}

// The box off (the default): a v5 run keeps nothing, as before.
TEST_F(CKeepSignedInTest, BoxOffKeepsNothing)
{
    fnSetKeep(false);
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "a photo");
    ASSERT_EQ(fnRun({photo}), 0) << fnStderr();
    EXPECT_EQ(fnKeyringItems().find("attribute.user"), std::string::npos) << fnKeyringItems();
    EXPECT_EQ(fnReadFile(fnSettings()), "[Service]\nKeepSignedIn=false\n");
}
} // namespace
