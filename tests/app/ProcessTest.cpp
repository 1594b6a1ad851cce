// The real Corvalen executable started as child processes under the offscreen platform: the
// quit switch, the single-instance lock and socket, and the start-ups that must end silently.
// Every wait is bounded; a child still running at the end of a test is killed.

#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/LocalSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Bounds, not expectations: a healthy start-up takes well under a second.
constexpr auto s_windowBound = 45s;
constexpr auto s_exitBound = 15s;
// Nothing listens on the discard port of loopback, so no request leaves the machine.
constexpr const char* s_szClosedService = "http://127.0.0.1:9";

constexpr const char* s_szLockName = "CORVALEN_INSTANCE.lock";
constexpr const char* s_szSocketName = "CORVALEN_INSTANCE.sock";

bool fnIsCleanExit(std::optional<int> status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A private temporary folder per test; the instance folder inside it is what the program uses.
class CProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory(m_root));
        m_runtimeDir = m_root / "instance";
        ASSERT_EQ(::mkdir(m_runtimeDir.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        m_processes.clear(); // kills what still runs
        if (HasFailure())
            fnPrintLog();
    }

    CChildProcess& fnStart(const Args& args, const std::map<std::string, std::string>& extraEnv = {})
    {
        std::map<std::string, std::string> env = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
            {"CORVALEN_API", "v1"}, // needs no app
            {"CORVALEN_API_URL", s_szClosedService},
            {"CORVALEN_WEB_URL", s_szClosedService},
            {"CORVALEN_REDIRECT_URI", std::string(s_szClosedService) + "/signed-in"},
            {"CORVALEN_RUNTIME_DIR", m_runtimeDir.string()},
        };
        env.insert(extraEnv.begin(), extraEnv.end());
        Args argv = {CORVALEN_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        const int nLog = fnOpenLog((m_root / "output.log").string());
        m_processes.push_back(std::make_unique<CChildProcess>(argv, fnEnvironmentWith(env), nLog, nLog));
        ::close(nLog);
        EXPECT_GT(m_processes.back()->fnPid(), 0);
        return *m_processes.back();
    }

    fs::path fnSocketPath() const { return m_runtimeDir / s_szSocketName; }

    // Waits until the process listens on its instance socket, the sign that its window is up.
    // False when it ends first or the bound runs out.
    bool fnWaitForWindow(CChildProcess& process)
    {
        fnWaitUntil([&] { return fnLocalSocketAnswers(fnSocketPath()) || !process.fnIsRunning(); },
                    s_windowBound);
        return fnLocalSocketAnswers(fnSocketPath());
    }

    // Starts a first instance and waits for its window.
    CChildProcess& fnStartFirst()
    {
        CChildProcess& first = fnStart({});
        EXPECT_TRUE(fnWaitForWindow(first)) << "the first instance never listened";
        return first;
    }

    // Runs a start that must end by itself with exit code 0.
    void fnRunToCleanExit(const Args& args)
    {
        const std::optional<int> status = fnStart(args).fnWaitExit(s_exitBound);
        ASSERT_TRUE(status) << "the start did not end";
        EXPECT_TRUE(fnIsCleanExit(status)) << fnDescribeStatus(*status);
    }

    void fnExpectEndsCleanly(CChildProcess& process)
    {
        const std::optional<int> status = process.fnWaitExit(s_exitBound);
        ASSERT_TRUE(status) << "the process kept running";
        EXPECT_TRUE(fnIsCleanExit(status)) << fnDescribeStatus(*status);
    }

    std::string fnOutput() const { return fnReadFile(m_root / "output.log"); }

    void fnPrintLog() const
    {
        std::cerr << "---- output of the started processes ----\n" << fnOutput() << "\n----\n";
    }

    CTempDir m_temp{"corvalen-apptest"};
    const fs::path m_root = m_temp.fnDir();
    fs::path m_runtimeDir;
    std::vector<std::unique_ptr<CChildProcess>> m_processes; // after the folder: gone first
};

// A test name for an argument list: "-q" and "/q" must not read the same.
std::string fnArgsName(const Args& args)
{
    std::string strName;
    for (const std::string& arg : args) {
        strName += strName.empty() ? "" : "_";
        for (char c : arg) {
            if (c == '/')
                strName += "slash";
            else if (c == '-')
                strName += "dash";
            else if (std::isalnum(static_cast<unsigned char>(c)))
                strName += c;
        }
    }
    return strName.empty() ? "none" : strName;
}

// ---- a running first instance --------------------------------------------------------------

// The program speaks the user's language (LANGUAGE), here German, with its translation built in;
// English, and a language it has no translation for, read as the program's own English texts.
TEST_F(CProcessTest, SaysWhatWentWrongInTheUsersLanguage)
{
    const std::string photo = (m_root / "missing.jpg").string();
    const std::pair<const char*, std::string> cases[] = {
        {"de", "Corvalen: Das Foto \u201e" + photo +
                   "\u201c wurde nicht gefunden. Pr\u00fcfen Sie Namen und Ordner; nichts wurde gesendet.\n"},
        {"en", "Corvalen: The photo \"" + photo +
                   "\" was not found. Check its name and folder; nothing was sent.\n"},
        {"xx", "Corvalen: The photo \"" + photo +
                   "\" was not found. Check its name and folder; nothing was sent.\n"},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(language);
        fs::remove(m_root / "output.log");
        const std::optional<int> status =
            fnStart({photo}, {{"LANGUAGE", language}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}})
                .fnWaitExit(s_exitBound);
        ASSERT_TRUE(status) << "the start did not end";
        EXPECT_EQ(fnExitCode(status), 2);
        EXPECT_NE(fnOutput().find(expected), std::string::npos) << fnOutput(); // beside Qt's own warnings
    }
}

TEST_F(CProcessTest, SecondStartsWithoutQuitSwitchLeaveTheFirstRunning)
{
    CChildProcess& first = fnStartFirst();
    // "-q" is an ordinary argument, so it asks for the window to come to the front like the rest.
    for (const Args& args : {Args{}, Args{"-q"}, Args{"other-photos.ini"}, Args{"x", "-Q", "//q", "qq"}}) {
        SCOPED_TRACE(fnArgsName(args));
        fnRunToCleanExit(args);
        EXPECT_TRUE(first.fnIsRunning());
    }
    // Still listening after every request, and still ends on the quit switch.
    EXPECT_TRUE(fnLocalSocketAnswers(fnSocketPath()));
    fnRunToCleanExit({"/Q"});
    fnExpectEndsCleanly(first);
}

class CQuitSecondStartTest : public CProcessTest, public ::testing::WithParamInterface<Args>
{
};

TEST_P(CQuitSecondStartTest, EndsTheFirstInstanceWithCodeZero)
{
    CChildProcess& first = fnStartFirst();
    fnRunToCleanExit(GetParam());
    fnExpectEndsCleanly(first);
}

INSTANTIATE_TEST_SUITE_P(Switches, CQuitSecondStartTest,
                         ::testing::Values(Args{"photos.ini", "q"}, Args{"-q", "/Q"}, Args{"a", "b", "/q"}),
                         [](const auto& info) { return fnArgsName(info.param); });

TEST_F(CProcessTest, StartAfterTheFirstWasKilledBecomesTheFirstInstance)
{
    CChildProcess& killed = fnStartFirst();
    killed.fnKill();
    ASSERT_FALSE(killed.fnIsRunning());
    // The killed process leaves its lock and socket files behind, and nothing answers.
    ASSERT_TRUE(fs::exists(fnSocketPath()));
    ASSERT_FALSE(fnLocalSocketAnswers(fnSocketPath()));

    CChildProcess& next = fnStartFirst();
    EXPECT_TRUE(next.fnIsRunning());
    fnRunToCleanExit({"/q"});
    fnExpectEndsCleanly(next);
}

TEST_F(CProcessTest, MissingInstanceFolderIsCreatedPrivate)
{
    m_runtimeDir = m_root / "not-yet";
    CChildProcess& first = fnStartFirst();
    struct stat info = {};
    ASSERT_EQ(::stat(m_runtimeDir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fnRunToCleanExit({"q"});
    fnExpectEndsCleanly(first);
}

// ---- starts that end at once ----------------------------------------------------------------

// --version says whether this build brings an app registered with the service (in fixed words,
// which cannot show its values).
TEST_F(CProcessTest, VersionSaysWhetherTheBuildBringsAnApp)
{
    const std::optional<int> status = fnStart({"--version"}).fnWaitExit(s_exitBound);
    ASSERT_TRUE(status) << "the start did not end";
    EXPECT_TRUE(fnIsCleanExit(status)) << fnDescribeStatus(*status);
    const std::string app = CORVALEN_BUILD_CARRIES_APP
                                ? "Built with an app registered with the service.\n"
                                : "Built without an app: the service's v5 API needs your own "
                                  "(CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET).\n";
    EXPECT_EQ(fnOutput(), "Corvalen " CORVALEN_VERSION "\n" + app);
}

class CQuitFirstStartTest : public CProcessTest, public ::testing::WithParamInterface<Args>
{
};

TEST_P(CQuitFirstStartTest, ExitsAtOnceWithoutWindow)
{
    fnRunToCleanExit(GetParam());
    EXPECT_FALSE(fs::exists(fnSocketPath()));
}

INSTANTIATE_TEST_SUITE_P(Switches, CQuitFirstStartTest,
                         ::testing::Values(Args{"q"}, Args{"/Q"}, Args{"photos.ini", "Q"}),
                         [](const auto& info) { return fnArgsName(info.param); });

// An instance folder that others could reach, or that is not a plain folder of ours, is not
// used at all: the start ends with a failure status, says on stderr which folder and why, and
// leaves nothing in it.
struct CBadFolderCase
{
    const char* m_szName;
    void (*m_fnMake)(const fs::path& path, const fs::path& scratch);
    const char* m_szReason;
};

void fnMakeWithMode(const fs::path& path, mode_t nMode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), nMode), 0);
}

const CBadFolderCase s_badFolders[] = {
    {"GroupReadable", [](const fs::path& p, const fs::path&) { fnMakeWithMode(p, 0750); },
     "has mode 0750, must be 0700"},
    {"WorldReadable", [](const fs::path& p, const fs::path&) { fnMakeWithMode(p, 0755); },
     "has mode 0755, must be 0700"},
    {"WorldSearchable", [](const fs::path& p, const fs::path&) { fnMakeWithMode(p, 0701); },
     "has mode 0701, must be 0700"},
    {"Sticky", [](const fs::path& p, const fs::path&) { fnMakeWithMode(p, 01700); },
     "has mode 1700, must be 0700"},
    {"SymlinkToPrivateFolder",
     [](const fs::path& p, const fs::path& scratch) {
         ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
         fs::create_symlink(scratch, p);
     },
     "is a symbolic link"},
    {"RegularFile", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "x"; }, "is not a folder"},
    {"MissingParent", [](const fs::path&, const fs::path&) {},
     "cannot be created: No such file or directory"},
};

void PrintTo(const CBadFolderCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

class CBadFolderTest : public CProcessTest, public ::testing::WithParamInterface<CBadFolderCase>
{
protected:
    // Runs a start that must be refused, and returns what it printed.
    std::string fnRunRefusedStart(const Args& args)
    {
        const std::optional<int> status = fnStart(args).fnWaitExit(s_exitBound);
        EXPECT_TRUE(status) << "the start did not end";
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << fnDescribeStatus(*status);
        }
        return fnOutput();
    }
};

TEST_P(CBadFolderTest, StartIsRefusedAloudAndLeavesNothing)
{
    const fs::path scratch = m_root / "scratch";
    m_runtimeDir = std::string(GetParam().m_szName) == "MissingParent" ? m_root / "no" / "such" / "instance"
                                                                       : m_root / "bad";
    GetParam().m_fnMake(m_runtimeDir, scratch);
    if (HasFatalFailure())
        return;
    for (const Args& args : {Args{}, Args{"q"}}) {
        SCOPED_TRACE(fnArgsName(args));
        const std::string output = fnRunRefusedStart(args);
        EXPECT_NE(
            output.find("instance folder \"" + m_runtimeDir.string() + "\": it " + GetParam().m_szReason),
            std::string::npos)
            << output;
        EXPECT_NE(output.find("CORVALEN_RUNTIME_DIR"), std::string::npos) << output;
    }
    for (const fs::path& folder : {m_runtimeDir, scratch}) {
        if (fs::is_directory(folder)) {
            EXPECT_TRUE(fs::is_empty(folder)) << folder;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, CBadFolderTest, ::testing::ValuesIn(s_badFolders),
                         [](const auto& info) { return std::string(info.param.m_szName); });

TEST_F(CBadFolderTest, FolderOfAnotherUserIsRefusedNamingItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    m_runtimeDir = m_root / "theirs";
    ASSERT_EQ(::mkdir(m_runtimeDir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_runtimeDir.c_str(), 65534, 65534), 0);
    EXPECT_NE(fnRunRefusedStart({}).find("is owned by user 65534"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(m_runtimeDir));
}

TEST_F(CBadFolderTest, PlaceWhereNoFolderCanBeMadeIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "as another user the folder below is just not ours";
    m_runtimeDir = "/sys/corvalen-instance-test";
    EXPECT_NE(fnRunRefusedStart({}).find("\"/sys/corvalen-instance-test\": it cannot be created"),
              std::string::npos);
}

// A folder whose socket path is longer than a socket address holds still works: the quit switch
// reaches the instance, which ends.
TEST_F(CProcessTest, LongInstanceFolderStillTakesTheQuitSwitch)
{
    m_runtimeDir = m_root / std::string(100, 'l') / std::string(60, 'm');
    ASSERT_TRUE(fs::create_directories(m_runtimeDir));
    ASSERT_EQ(::chmod(m_runtimeDir.c_str(), 0700), 0);
    ASSERT_GT(fnSocketPath().string().size(), sizeof(sockaddr_un::sun_path));
    CChildProcess& first = fnStart({});
    // The socket cannot be reached by its path here, so the socket file is watched instead.
    fnWaitUntil([&] { return fs::exists(fnSocketPath()) || !first.fnIsRunning(); }, s_windowBound);
    ASSERT_TRUE(fs::exists(fnSocketPath())) << "the first instance never listened";
    fnRunToCleanExit({"q"});
    fnExpectEndsCleanly(first);
}

// ---- what a second start says ----------------------------------------------------------------

// Plays the first instance: holds the lock and, if asked, listens on the socket, so the test
// reads exactly what a second start sends, without a browser engine in the way.
class CSecondStartTest : public CProcessTest
{
protected:
    void SetUp() override
    {
        CProcessTest::SetUp();
        m_nLockFd = ::open((m_runtimeDir / s_szLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(m_nLockFd, 0);
        ASSERT_EQ(::flock(m_nLockFd, LOCK_EX | LOCK_NB), 0);
    }

    void TearDown() override
    {
        if (m_nListenFd >= 0)
            ::close(m_nListenFd);
        ::close(m_nLockFd);
        CProcessTest::TearDown();
    }

    void fnListen()
    {
        m_nListenFd = fnBindLocal(fnSocketPath(), 8);
        ASSERT_GE(m_nListenFd, 0);
    }

    // What the one connection of the ended second start carried; it waits in the backlog.
    std::string fnReceived()
    {
        const int nFd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (nFd < 0)
            return "<no connection>";
        std::string strBytes;
        char buffer[128];
        ssize_t nRead = 0;
        while ((nRead = ::read(nFd, buffer, sizeof(buffer))) > 0)
            strBytes.append(buffer, static_cast<std::size_t>(nRead));
        ::close(nFd);
        return strBytes;
    }

    bool fnAnotherConnectionWaits()
    {
        ::fcntl(m_nListenFd, F_SETFL, O_NONBLOCK);
        const int nFd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nFd >= 0)
            ::close(nFd);
        return nFd >= 0;
    }

    int m_nLockFd = -1;
    int m_nListenFd = -1;
};

struct CRequestCase
{
    Args m_args;
    const char* m_szLine;
};

void PrintTo(const CRequestCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.m_args) << " sends "
        << ::testing::PrintToString(std::string(c.m_szLine));
}

class CSecondStartRequestTest : public CSecondStartTest, public ::testing::WithParamInterface<CRequestCase>
{
};

TEST_P(CSecondStartRequestTest, SendsOneRequestLineAndEnds)
{
    fnListen();
    ::fcntl(m_nListenFd, F_SETFL, O_NONBLOCK);
    fnRunToCleanExit(GetParam().m_args);
    EXPECT_EQ(fnReceived(), GetParam().m_szLine);
    EXPECT_FALSE(fnAnotherConnectionWaits());
}

INSTANTIATE_TEST_SUITE_P(Switches, CSecondStartRequestTest,
                         ::testing::Values(CRequestCase{{"/Q"}, "2025\n"}, CRequestCase{{"q"}, "2025\n"},
                                           CRequestCase{{"photos.ini", "/q"}, "2025\n"},
                                           CRequestCase{{"-q", "x", "Q"}, "2025\n"},
                                           CRequestCase{{}, "raise\n"}, CRequestCase{{"-q"}, "raise\n"},
                                           CRequestCase{{"photos.ini"}, "raise\n"},
                                           CRequestCase{{"//q", "qq", "/"}, "raise\n"}),
                         [](const auto& info) { return fnArgsName(info.param.m_args); });

// Photos given to a second start are not slipped into the running batch: the first is told, and
// the second says so and ends with its own status.
TEST_F(CSecondStartTest, PhotosGivenWhileOneRunsAreRefusedAsBusy)
{
    const fs::path photo = m_root / "scan.jpg";
    std::ofstream(photo, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << "rest of a photo";
    fnListen();
    ::fcntl(m_nListenFd, F_SETFL, O_NONBLOCK);
    const std::optional<int> status = fnStart({photo.string()}).fnWaitExit(s_exitBound);
    ASSERT_TRUE(status) << "the start did not end";
    EXPECT_EQ(fnExitCode(status), 4) << fnDescribeStatus(*status);
    EXPECT_EQ(fnReceived(), "busy\n");
    EXPECT_NE(fnOutput().find("already running"), std::string::npos) << fnOutput();
}

TEST_F(CProcessTest, RunningInstanceTellsOfPhotosItDidNotTake)
{
    const fs::path photo = m_root / "scan.png";
    std::ofstream(photo, std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8) << "rest";
    CChildProcess& first = fnStartFirst();
    EXPECT_EQ(fnExitCode(fnStart({photo.string()}).fnWaitExit(s_exitBound)), 4);
    // Offscreen nobody can read the notice, so the first instance writes it to its stderr.
    EXPECT_TRUE(
        fnWaitUntil([&] { return fnOutput().find("already at work") != std::string::npos; }, s_exitBound))
        << fnOutput();
    EXPECT_TRUE(first.fnIsRunning());
    fnRunToCleanExit({"q"});
    fnExpectEndsCleanly(first);
}

TEST_F(CSecondStartTest, EndsWithoutEffectWhileNothingListensYet)
{
    for (const Args& args : {Args{}, Args{"/Q"}}) {
        SCOPED_TRACE(fnArgsName(args));
        fnRunToCleanExit(args);
        EXPECT_FALSE(fs::exists(fnSocketPath()));
    }
}

} // namespace
