/*
 * Checks single-instance start-up. fnIsQuitSwitch and fnHasQuitSwitch decide from the arguments
 * whether a start asks for a quit. fnInstanceDirectory chooses the folder that holds the lock and
 * socket, from the environment. A CSingleInstance calls fnAcquire to learn its role; the first one
 * calls fnListen, and later starts use fnSignalRunning to send a quit or raise request that
 * arrives as a Qt signal. The tests pump the event loop of the QCoreApplication made in main, and
 * fork child processes to play another user or a killed holder of the lock.
 */
#include "instance/SingleInstance.h"

#include "tests/support/Environment.h"
#include "tests/support/LocalSocket.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- quit switch --------------------------------------------------------------------------

struct CSwitchCase
{
    const char* m_szArg;
    bool m_bQuit;
};

class CQuitSwitchTest : public ::testing::TestWithParam<CSwitchCase>
{
};

TEST_P(CQuitSwitchTest, MatchesOnlyQAfterOneOptionalSlash)
{
    // The argument is streamed on failure, since names alone do not show blanks.
    EXPECT_EQ(fnIsQuitSwitch(GetParam().m_szArg), GetParam().m_bQuit) << GetParam().m_szArg;
}

// Only a single q or Q, with at most one leading '/', counts; case does not matter, but no other
// prefix or extra character is accepted.
INSTANTIATE_TEST_SUITE_P(
    Args, CQuitSwitchTest,
    ::testing::Values(CSwitchCase{"q", true}, CSwitchCase{"Q", true}, CSwitchCase{"/q", true},
                      CSwitchCase{"/Q", true}, CSwitchCase{"-q", false}, CSwitchCase{"//q", false},
                      CSwitchCase{"qq", false}, CSwitchCase{"/qq", false}, CSwitchCase{"", false},
                      CSwitchCase{"/", false}, CSwitchCase{"q ", false}, CSwitchCase{" q", false},
                      CSwitchCase{"\\q", false}, CSwitchCase{"quit", false}, CSwitchCase{"p", false}),
    [](const ::testing::TestParamInfo<CSwitchCase>& info) {
        // Every character spelled out: "-q", "q " and " q" must not read the same.
        std::string strName;
        for (const char c : std::string(info.param.m_szArg)) {
            if (c == '/')
                strName += "Slash";
            else if (c == '\\')
                strName += "Backslash";
            else if (c == '-')
                strName += "Dash";
            else if (c == ' ')
                strName += "Blank";
            else
                strName += c;
        }
        // The empty argument would give an empty test name, so it gets "Empty" instead.
        return strName.empty() ? std::string("Empty") : strName;
    });

TEST(CQuitSwitchListTest, LooksAtEveryArgumentAfterTheProgramName)
{
    // Every argument after the first is checked, not only the last one.
    EXPECT_TRUE(fnHasQuitSwitch({"Corvalen", "/Q"}));
    EXPECT_TRUE(fnHasQuitSwitch({"Corvalen", "photos.ini", "x", "q"}));
    EXPECT_FALSE(fnHasQuitSwitch({"Corvalen", "photos.ini", "-q"}));
    EXPECT_FALSE(fnHasQuitSwitch({"q"})); // the program name itself does not count
    EXPECT_FALSE(fnHasQuitSwitch({}));
}

// ---- instance directory ---------------------------------------------------------------------

TEST(CInstanceDirectoryTest, PrefersOwnVariableThenXdgThenTmp)
{
    // The last fallback depends on the effective user id; for id 1000 it would be
    // /tmp/corvalen-1000.
    const std::string strTmp = "/tmp/corvalen-" + std::to_string(::geteuid());
    {
        // Each block sets both variables it depends on, so the three cases do not lean on one
        // another.
        CScopedEnv own("CORVALEN_RUNTIME_DIR", "/x/own");
        CScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/7");
        // The program's own variable wins and is used as given, with no "corvalen" added.
        EXPECT_EQ(CSingleInstance::fnInstanceDirectory(), "/x/own");
    }
    {
        CScopedEnv own("CORVALEN_RUNTIME_DIR", nullptr);
        CScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/7");
        // With its own variable unset, the XDG folder is used with "/corvalen" appended.
        EXPECT_EQ(CSingleInstance::fnInstanceDirectory(), "/run/user/7/corvalen");
    }
    {
        // An empty value counts as unset.
        CScopedEnv own("CORVALEN_RUNTIME_DIR", "");
        CScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(CSingleInstance::fnInstanceDirectory(), strTmp);
    }
}

// Every test gets its own instance directory through CORVALEN_RUNTIME_DIR, apart from any real
// instance and from the other tests.
class CSingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_directory(m_temp.fnDir()));
        // A path inside the temporary folder that does not exist yet; fnAcquire creates it, as
        // CreatesAPrivateDirectory shows.
        m_strDir = m_temp.fnPath("instance");
        // Kept as a member, so the setting stays in place for the whole test.
        m_env = std::make_unique<CScopedEnv>("CORVALEN_RUNTIME_DIR", m_strDir.c_str());
    }

    // The socket lies beside the lock in the instance directory under this fixed name.
    std::string fnSocketPath() const { return m_strDir + "/CORVALEN_INSTANCE.sock"; }

    // Runs the event loop until the condition holds or the bound passes.
    static bool fnWaitFor(const std::function<bool()>& condition) { return fnPumpUntil(condition, 5s); }

    // Must show that something does NOT happen (a late, wrong signal): there is no event to await
    // for that, so the loop turns for a bounded while, ending early should it happen after all.
    static void fnSettle(const std::function<bool()>& wrongThing) { fnPumpUntil(wrongThing, 300ms); }

    // A first instance that holds the lock and listens, its requests counted.
    void fnListenAsFirst(CSingleInstance& first)
    {
        // An ASSERT here only returns from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(first.fnAcquire(), CSingleInstance::ERole::First);
        // Connected before fnListen, so no request that arrives once listening starts can be
        // missed.
        QObject::connect(&first, &CSingleInstance::quitRequested, [this] { ++m_nQuit; });
        QObject::connect(&first, &CSingleInstance::raiseRequested, [this] { ++m_nRaise; });
        ASSERT_TRUE(first.fnListen());
    }

    CTempDir m_temp{"corvalen-instance"};
    std::string m_strDir;
    std::unique_ptr<CScopedEnv> m_env;
    // Requests counted by the handlers connected in fnListenAsFirst.
    int m_nQuit = 0;
    int m_nRaise = 0;
};

TEST_F(CSingleInstanceTest, CreatesAPrivateDirectory)
{
    CSingleInstance instance;
    ASSERT_EQ(instance.fnAcquire(), CSingleInstance::ERole::First);
    struct stat info = {};
    // lstat rather than stat, so a symbolic link would show as a link and fail the folder check.
    ASSERT_EQ(::lstat(m_strDir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Exactly 0700: no bit for group or others, and no special bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(CSingleInstanceTest, UsesOwnFolderInTheXdgRuntimeDirectory)
{
    const std::string strRuntime = m_temp.fnDir().string();
    CScopedEnv own("CORVALEN_RUNTIME_DIR", nullptr);
    CScopedEnv xdg("XDG_RUNTIME_DIR", strRuntime.c_str());
    CSingleInstance first, second;
    ASSERT_EQ(first.fnAcquire(), CSingleInstance::ERole::First);
    EXPECT_EQ(second.fnAcquire(), CSingleInstance::ERole::Second);
    EXPECT_TRUE(fs::exists(strRuntime + "/corvalen/CORVALEN_INSTANCE.lock"));
    // The folder made under XDG_RUNTIME_DIR must be private to the owner as well.
    EXPECT_EQ(fs::status(strRuntime + "/corvalen").permissions(), fs::perms::owner_all);
}

TEST_F(CSingleInstanceTest, SecondLockInTheSameProcessConflicts)
{
    auto pFirst = std::make_unique<CSingleInstance>();
    CSingleInstance second;
    EXPECT_EQ(pFirst->fnAcquire(), CSingleInstance::ERole::First);
    // The lock conflicts even within one process, so it belongs to the CSingleInstance object, not
    // to the process.
    EXPECT_EQ(second.fnAcquire(), CSingleInstance::ERole::Second);
    EXPECT_EQ(pFirst->fnAcquire(), CSingleInstance::ERole::First); // asking again changes nothing
    // Only the object that holds the lock may listen.
    EXPECT_FALSE(second.fnListen());

    // Destroying the holder releases the lock, so the next instance is first again.
    pFirst.reset();
    CSingleInstance third;
    EXPECT_EQ(third.fnAcquire(), CSingleInstance::ERole::First);
}

TEST_F(CSingleInstanceTest, ListenNeedsTheLock)
{
    CSingleInstance instance;
    EXPECT_FALSE(instance.fnListen());
}

// The directory cases that must make a start give up silently.
struct CDirectoryCase
{
    const char* m_szName;
    // Turns the given instance directory path into an unusable one before fnAcquire runs.
    std::function<void(const std::string&)> m_fnPrepare;
};

class CUnusableDirectoryTest : public CSingleInstanceTest,
                               public ::testing::WithParamInterface<CDirectoryCase>
{
};

TEST_P(CUnusableDirectoryTest, IsUnusableAndCannotBeSignalled)
{
    GetParam().m_fnPrepare(m_strDir);
    CSingleInstance instance;
    // An unusable directory leaves the instance unable to listen or to signal, so the start must
    // give up.
    EXPECT_EQ(instance.fnAcquire(), CSingleInstance::ERole::Unusable);
    EXPECT_FALSE(instance.fnListen());
    EXPECT_FALSE(CSingleInstance::fnSignalRunning(false));
}

void fnMakeDirectory(const std::string& dir, fs::perms perms)
{
    // Permissions are set explicitly afterwards, because create_directory applies the umask.
    fs::create_directory(dir);
    fs::permissions(dir, perms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CUnusableDirectoryTest,
    ::testing::Values(CDirectoryCase{"ReadableByOthers",
                                     [](const std::string& dir) {
                                         fnMakeDirectory(dir, fs::perms::owner_all | fs::perms::group_read |
                                                                  fs::perms::group_exec |
                                                                  fs::perms::others_read |
                                                                  fs::perms::others_exec);
                                     }},
                      CDirectoryCase{"WritableByOthers",
                                     [](const std::string& dir) {
                                         // Mode 0707 gives others full access.
                                         fnMakeDirectory(dir, fs::perms::owner_all | fs::perms::others_all);
                                     }},
                      CDirectoryCase{"OwnerCannotWrite",
                                     [](const std::string& dir) {
                                         // Mode 0500 leaves the owner no right to write.
                                         fnMakeDirectory(dir, fs::perms::owner_read | fs::perms::owner_exec);
                                     }},
                      CDirectoryCase{"SymlinkToPrivateDirectory",
                                     [](const std::string& dir) {
                                         // The link points at a folder that is private itself; the
                                         // link alone must still be refused.
                                         fnMakeDirectory(dir + ".real", fs::perms::owner_all);
                                         fs::create_directory_symlink(dir + ".real", dir);
                                     }},
                      CDirectoryCase{"RegularFile",
                                     [](const std::string& dir) {
                                         std::ofstream(dir) << "not a folder";
                                     }},
                      CDirectoryCase{"MissingParent",
                                     [](const std::string& dir) {
                                         ::setenv("CORVALEN_RUNTIME_DIR", (dir + "/missing/parent").c_str(),
                                                  1);
                                     }}),
    [](const ::testing::TestParamInfo<CDirectoryCase>& info) { return std::string(info.param.m_szName); });

// A child process running work with the write end of a pipe; the parent keeps the read end.
struct CPipedChild
{
    // -1 means the pipe or the fork failed; the read end may still be open when only the fork
    // failed.
    pid_t m_nPid = -1;
    int m_nReadFd = -1;
};

CPipedChild fnForkWithPipe(const std::function<void(int writeFd)>& work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    // The child closes the read end it never uses and runs work.
    if (child == 0) {
        ::close(pipeFds[0]);
        work(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    return {child, pipeFds[0]};
}

// Another user's private folder cannot even be opened by us; the refusal names its owner instead
// of only "Permission denied". Played by a child process that gives up root for another user.
TEST_F(CSingleInstanceTest, SquattedFolderOfAnotherUserNamesItsOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away and becoming another user needs root";
    constexpr uid_t kSquatter = 23456;
    constexpr uid_t kUs = 34567;
    // Mode 0701 lets the other user pass through the temporary folder to reach m_strDir.
    fs::permissions(m_temp.fnDir(), fs::perms::owner_all | fs::perms::others_exec); // reachable by kUs
    fnMakeDirectory(m_strDir, fs::perms::owner_all);
    // The folder then belongs to kSquatter with mode 0700, so kUs cannot open it.
    ASSERT_EQ(::chown(m_strDir.c_str(), kSquatter, kSquatter), 0);

    const CPipedChild child = fnForkWithPipe([&](int writeFd) {
        // Groups and gid are dropped before uid, because once the uid is no longer root they could
        // not be changed; exit code 2 marks a failed set-up, 1 a wrong result.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUs) != 0 || ::setuid(kUs) != 0)
            ::_exit(2);
        CSingleInstance instance;
        const bool unusable = instance.fnAcquire() == CSingleInstance::ERole::Unusable;
        const std::string& problem = instance.fnProblem();
        const bool written =
            ::write(writeFd, problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
        ::_exit(unusable && written ? 0 : 1);
    });
    ASSERT_GE(child.m_nPid, 0);
    std::string problem;
    char buffer[256];
    // Reads until end of file, which comes once the child exits and its write end is closed.
    for (ssize_t got; (got = ::read(child.m_nReadFd, buffer, sizeof buffer)) > 0;)
        problem.append(buffer, static_cast<std::size_t>(got));
    ::close(child.m_nReadFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child.m_nPid, &status, 0), child.m_nPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The message must name both the owner's id and the caller's own id.
    EXPECT_EQ(problem, "is owned by user 23456, not by you (user 34567)");
}

class CSignalTest : public CSingleInstanceTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CSignalTest, RequestReachesTheFirstInstance)
{
    // true sends a quit request, false a raise request.
    const bool bQuit = GetParam();
    CSingleInstance first;
    ASSERT_NO_FATAL_FAILURE(fnListenAsFirst(first));

    CSingleInstance second;
    ASSERT_EQ(second.fnAcquire(), CSingleInstance::ERole::Second);
    ASSERT_TRUE(CSingleInstance::fnSignalRunning(bQuit));
    EXPECT_TRUE(fnWaitFor([&] { return m_nQuit + m_nRaise > 0; }));
    // After the first request arrives, the loop turns 300 ms longer to catch a duplicate.
    fnSettle([&] { return m_nQuit + m_nRaise > 1; }); // no second signal may follow
    EXPECT_EQ(m_nQuit, bQuit ? 1 : 0);
    EXPECT_EQ(m_nRaise, bQuit ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(QuitAndRaise, CSignalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Quit" : "Raise";
                         });

TEST_F(CSingleInstanceTest, NothingListeningMeansNoSignal)
{
    // Before any fnAcquire the instance directory does not exist, so there is nothing to connect
    // to.
    EXPECT_FALSE(CSingleInstance::fnSignalRunning(true)); // no directory yet
    CSingleInstance first;
    ASSERT_EQ(first.fnAcquire(), CSingleInstance::ERole::First);
    // The lock is held but fnListen was never called, so nobody is listening yet.
    EXPECT_FALSE(CSingleInstance::fnSignalRunning(true)); // locked, window not ready
}

TEST_F(CSingleInstanceTest, StaleSocketFileDoesNotStopListening)
{
    CSingleInstance first;
    ASSERT_EQ(first.fnAcquire(), CSingleInstance::ERole::First);
    // What a killed instance leaves behind: a bound socket file nobody listens on.
    const int nFd = fnBindLocal(fnSocketPath(), -1);
    ASSERT_GE(nFd, 0);
    ::close(nFd);
    ASSERT_TRUE(fs::exists(fnSocketPath()));

    int nRaise = 0;
    QObject::connect(&first, &CSingleInstance::raiseRequested, [&] { ++nRaise; });
    ASSERT_TRUE(first.fnListen());
    ASSERT_TRUE(CSingleInstance::fnSignalRunning(false));
    EXPECT_TRUE(fnWaitFor([&] { return nRaise == 1; }));
}

TEST_F(CSingleInstanceTest, GarbageIsIgnoredAndLaterRequestsStillWork)
{
    CSingleInstance first;
    ASSERT_NO_FATAL_FAILURE(fnListenAsFirst(first));

    // Each payload is not a valid request; every one arrives on its own connection, kept open to
    // the end.
    const std::vector<std::string> garbage = {"hello\n", "2025", "20250\n", std::string(4096, 'x'),
                                              "raise now\n"};
    std::vector<int> clients;
    for (const std::string& bytes : garbage) {
        const int nFd = fnConnectLocal(fnSocketPath());
        ASSERT_GE(nFd, 0);
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        ASSERT_EQ(::send(nFd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        clients.push_back(nFd);
    }
    // An open connection that sends nothing must not stop the real request from being handled.
    const int nSilent = fnConnectLocal(fnSocketPath()); // connects and never speaks
    ASSERT_GE(nSilent, 0);
    ASSERT_TRUE(CSingleInstance::fnSignalRunning(false));
    EXPECT_TRUE(fnWaitFor([&] { return m_nRaise == 1; }));
    fnSettle([&] { return m_nRaise + m_nQuit > 1; });
    // Only the real request counts: the garbage must raise nothing and must quit nothing.
    EXPECT_EQ(m_nRaise, 1);
    EXPECT_EQ(m_nQuit, 0);
    for (int nFd : clients)
        ::close(nFd);
    ::close(nSilent);
}

// A listener that never accepts: once its backlog is full, connecting would wait for ever.
TEST_F(CSingleInstanceTest, SignalGivesUpOnAPeerThatNeverAccepts)
{
    // Made by hand with mode 0700, since no CSingleInstance is created here to prepare the
    // directory.
    fs::create_directory(m_strDir);
    fs::permissions(m_strDir, fs::perms::owner_all);
    const int nListener = fnBindLocal(fnSocketPath(), 0);
    ASSERT_GE(nListener, 0);
    std::vector<int> fillers;
    // Connects until the first refusal; 64 tries is the bound on filling the backlog.
    for (int i = 0; i < 64; ++i) {
        const int nFd = fnConnectLocal(fnSocketPath(), true);
        if (nFd < 0)
            break;
        fillers.push_back(nFd);
    }
    // The refusal must be EAGAIN, which shows a full backlog rather than some other failure.
    ASSERT_EQ(errno, EAGAIN) << "backlog never filled";
    // fnSignalRunning must give up and report failure instead of waiting on the full listener.
    EXPECT_FALSE(CSingleInstance::fnSignalRunning(true));
    for (int nFd : fillers)
        ::close(nFd);
    ::close(nListener);
}

// The kernel drops the lock of a process that is killed, so the next start is a first one.
TEST_F(CSingleInstanceTest, LockOfAKilledProcessIsReleased)
{
    const CPipedChild child = fnForkWithPipe([](int writeFd) {
        CSingleInstance held;
        // The child reports its role through the pipe, 'F' for first and 'x' for anything else.
        const char role = held.fnAcquire() == CSingleInstance::ERole::First ? 'F' : 'x';
        (void)!::write(writeFd, &role, 1);
        ::alarm(10); // never outlive a parent that failed to kill us
        ::pause();
    });
    ASSERT_GE(child.m_nPid, 0);
    // Waits up to 5000 ms for the child's report byte.
    pollfd wait = {child.m_nReadFd, POLLIN, 0};
    char role = 0;
    const bool bReported = ::poll(&wait, 1, 5000) == 1 && ::read(child.m_nReadFd, &role, 1) == 1;
    ::close(child.m_nReadFd);

    CSingleInstance whileHeld;
    // Taken while the child is still alive and holds the lock, so this start must be second.
    const CSingleInstance::ERole eWhileHeld = whileHeld.fnAcquire();
    ::kill(child.m_nPid, SIGKILL);
    int nStatus = 0;
    ::waitpid(child.m_nPid, &nStatus, 0);

    // Checked only after the kill and waitpid, so the child is killed and reaped even when the
    // report failed.
    ASSERT_TRUE(bReported);
    EXPECT_EQ(role, 'F');
    EXPECT_EQ(eWhileHeld, CSingleInstance::ERole::Second);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);
    CSingleInstance afterKill;
    // The lock is free again once the killed holder has been reaped.
    EXPECT_EQ(afterKill.fnAcquire(), CSingleInstance::ERole::First);
}

} // namespace

int main(int argc, char** argv)
{
    // Made before any test runs, so the event loop that the waits turn exists for every test.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
