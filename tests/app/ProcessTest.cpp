// The real Corvalen executable started as child processes under the offscreen platform: the
// quit switch, the single-instance lock and socket, and the start-ups that must end silently.
// Every wait is bounded; a child still running at the end of a test is killed.

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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

std::string fnDescribeStatus(int nStatus)
{
    if (WIFEXITED(nStatus))
        return "exit code " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus))
        return "signal " + std::to_string(WTERMSIG(nStatus));
    return "status " + std::to_string(nStatus);
}

bool fnIsCleanExit(std::optional<int> status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

sockaddr_un fnSocketAddress(const fs::path& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// True when something accepts connections on the socket path now. A socket file left by a
// killed process refuses, so this tells a live instance from a stale file.
bool fnSocketAnswers(const fs::path& path)
{
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = fnSocketAddress(path);
    const bool bAnswers = ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(nFd);
    return bAnswers;
}

// One started Corvalen process, its output kept in a log file for the failure report.
class CCorvalenProcess
{
public:
    CCorvalenProcess(const Args& args, const std::map<std::string, std::string>& env, const fs::path& log)
    {
        std::vector<std::string> argStore = {CORVALEN_EXECUTABLE};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore = fnMergedEnvironment(env);
        std::vector<char*> argv = fnPointers(argStore);
        std::vector<char*> envp = fnPointers(envStore);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (::posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~CCorvalenProcess() { fnKill(); }
    CCorvalenProcess(const CCorvalenProcess&) = delete;
    CCorvalenProcess& operator=(const CCorvalenProcess&) = delete;

    bool fnStarted() const { return m_nPid > 0; }

    // The wait status once the process has ended within the bound, else nothing.
    std::optional<int> fnWaitExit(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_status) {
            fnReap();
            if (m_status || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

    bool fnIsRunning()
    {
        fnReap();
        return m_nPid > 0 && !m_status;
    }

    void fnKill()
    {
        if (!fnIsRunning())
            return;
        ::kill(m_nPid, SIGKILL);
        int nStatus = 0;
        if (::waitpid(m_nPid, &nStatus, 0) == m_nPid)
            m_status = nStatus;
    }

private:
    void fnReap()
    {
        int nStatus = 0;
        if (m_nPid > 0 && !m_status && ::waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid)
            m_status = nStatus;
    }

    static std::vector<std::string> fnMergedEnvironment(const std::map<std::string, std::string>& env)
    {
        std::map<std::string, std::string> merged;
        for (char** p = environ; *p; ++p) {
            const std::string strEntry = *p;
            const auto nEq = strEntry.find('=');
            if (nEq != std::string::npos)
                merged[strEntry.substr(0, nEq)] = strEntry.substr(nEq + 1);
        }
        for (const auto& [name, value] : env)
            merged[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : merged)
            entries.push_back(name + "=" + value);
        return entries;
    }

    static std::vector<char*> fnPointers(std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    pid_t m_nPid = -1;
    std::optional<int> m_status;
};

// A private temporary folder per test; the instance folder inside it is what the program uses.
class CProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/corvalen-apptest-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
        m_runtimeDir = m_root / "instance";
        ASSERT_EQ(::mkdir(m_runtimeDir.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        m_processes.clear(); // kills what still runs
        if (HasFailure())
            fnPrintLog();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    CCorvalenProcess& fnStart(const Args& args)
    {
        const std::map<std::string, std::string> env = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
            {"CORVALEN_API_URL", s_szClosedService},
            {"CORVALEN_WEB_URL", s_szClosedService},
            {"CORVALEN_REDIRECT_URI", std::string(s_szClosedService) + "/signed-in"},
            {"CORVALEN_RUNTIME_DIR", m_runtimeDir.string()},
        };
        m_processes.push_back(std::make_unique<CCorvalenProcess>(args, env, m_root / "output.log"));
        EXPECT_TRUE(m_processes.back()->fnStarted());
        return *m_processes.back();
    }

    fs::path fnSocketPath() const { return m_runtimeDir / s_szSocketName; }

    // Waits until the process listens on its instance socket, the sign that its window is up.
    // False when it ends first or the bound runs out.
    bool fnWaitForWindow(CCorvalenProcess& process)
    {
        const auto deadline = std::chrono::steady_clock::now() + s_windowBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fnSocketAnswers(fnSocketPath()))
                return true;
            if (!process.fnIsRunning())
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Starts a first instance and waits for its window.
    CCorvalenProcess& fnStartFirst()
    {
        CCorvalenProcess& first = fnStart({});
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

    void fnExpectEndsCleanly(CCorvalenProcess& process)
    {
        const std::optional<int> status = process.fnWaitExit(s_exitBound);
        ASSERT_TRUE(status) << "the process kept running";
        EXPECT_TRUE(fnIsCleanExit(status)) << fnDescribeStatus(*status);
    }

    std::string fnOutput() const
    {
        std::ifstream log(m_root / "output.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    void fnPrintLog() const
    {
        std::cerr << "---- output of the started processes ----\n" << fnOutput() << "\n----\n";
    }

    fs::path m_root;
    fs::path m_runtimeDir;
    std::vector<std::unique_ptr<CCorvalenProcess>> m_processes;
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

TEST_F(CProcessTest, SecondStartsWithoutQuitSwitchLeaveTheFirstRunning)
{
    CCorvalenProcess& first = fnStartFirst();
    // "-q" is an ordinary argument, so it asks for the window to come to the front like the rest.
    for (const Args& args : {Args{}, Args{"-q"}, Args{"other-photos.ini"}, Args{"x", "-Q", "//q", "qq"}}) {
        SCOPED_TRACE(fnArgsName(args));
        fnRunToCleanExit(args);
        EXPECT_TRUE(first.fnIsRunning());
    }
    // Still listening after every request, and still ends on the quit switch.
    EXPECT_TRUE(fnSocketAnswers(fnSocketPath()));
    fnRunToCleanExit({"/Q"});
    fnExpectEndsCleanly(first);
}

class CQuitSecondStartTest : public CProcessTest, public ::testing::WithParamInterface<Args>
{
};

TEST_P(CQuitSecondStartTest, EndsTheFirstInstanceWithCodeZero)
{
    CCorvalenProcess& first = fnStartFirst();
    fnRunToCleanExit(GetParam());
    fnExpectEndsCleanly(first);
}

INSTANTIATE_TEST_SUITE_P(Switches, CQuitSecondStartTest,
                         ::testing::Values(Args{"photos.ini", "q"}, Args{"-q", "/Q"}, Args{"a", "b", "/q"}),
                         [](const auto& info) { return fnArgsName(info.param); });

TEST_F(CProcessTest, StartAfterTheFirstWasKilledBecomesTheFirstInstance)
{
    CCorvalenProcess& killed = fnStartFirst();
    killed.fnKill();
    ASSERT_FALSE(killed.fnIsRunning());
    // The killed process leaves its lock and socket files behind, and nothing answers.
    ASSERT_TRUE(fs::exists(fnSocketPath()));
    ASSERT_FALSE(fnSocketAnswers(fnSocketPath()));

    CCorvalenProcess& next = fnStartFirst();
    EXPECT_TRUE(next.fnIsRunning());
    fnRunToCleanExit({"/q"});
    fnExpectEndsCleanly(next);
}

TEST_F(CProcessTest, MissingInstanceFolderIsCreatedPrivate)
{
    m_runtimeDir = m_root / "not-yet";
    CCorvalenProcess& first = fnStartFirst();
    struct stat info = {};
    ASSERT_EQ(::stat(m_runtimeDir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fnRunToCleanExit({"q"});
    fnExpectEndsCleanly(first);
}

// ---- starts that end at once ----------------------------------------------------------------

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
    CCorvalenProcess& first = fnStart({});
    // The socket cannot be reached by its path here, so the lock's holder is watched instead.
    const auto deadline = std::chrono::steady_clock::now() + s_windowBound;
    while (!fs::exists(fnSocketPath()) && first.fnIsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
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
        m_nListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = fnSocketAddress(fnSocketPath());
        ASSERT_EQ(::bind(m_nListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(m_nListenFd, 8), 0);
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

TEST_F(CSecondStartTest, EndsWithoutEffectWhileNothingListensYet)
{
    for (const Args& args : {Args{}, Args{"/Q"}}) {
        SCOPED_TRACE(fnArgsName(args));
        fnRunToCleanExit(args);
        EXPECT_FALSE(fs::exists(fnSocketPath()));
    }
}

} // namespace
