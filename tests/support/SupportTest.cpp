// The test support itself: the deadline wait, the temporary folder, scoped environment variables,
// the scripted server's record, and that a stand-in never outlives the process that started it.

#include "tests/support/Environment.h"
#include "tests/support/FaultServer.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CWaitUntilTest, ReturnsOnceTheConditionHoldsAndTurnsInBetween)
{
    int nChecks = 0;
    int nPauses = 0;
    EXPECT_TRUE(fnWaitUntil([&] { return ++nChecks == 3; }, 60s, [&] { ++nPauses; }));
    EXPECT_EQ(nChecks, 3);
    EXPECT_EQ(nPauses, 2);
}

TEST(CWaitUntilTest, SaysSoWhenTheConditionNeverHolds)
{
    int nChecks = 0;
    EXPECT_FALSE(fnWaitUntil([&] { return ++nChecks < 0; }, 30ms));
    EXPECT_GE(nChecks, 2); // checked again after the last pause
}

TEST(CTempDirTest, IsPrivateHoldsWhatIsWrittenAndGoesWithItsOwner)
{
    fs::path dir;
    {
        CTempDir temp("corvalen-support");
        dir = temp.fnDir();
        struct stat info = {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(temp.fnPath(""), dir.string() + "/");
        const std::string path = temp.fnWrite("a/b/c.bin", std::string("x\0y", 3));
        EXPECT_EQ(path, temp.fnPath("a/b/c.bin"));
        EXPECT_EQ(fnReadFile(path), std::string("x\0y", 3));
        EXPECT_EQ(fs::file_size(temp.fnWriteSparse("sparse", 1u << 30)), 1u << 30);
        EXPECT_EQ(fnReadFile(temp.fnWritePhoto("p.jpg", 1000, 7)), fnRandomBytes(1000, 7));
        EXPECT_NE(fnRandomBytes(1000, 7), fnRandomBytes(1000, 8));
    }
    EXPECT_FALSE(fs::exists(dir));
}

TEST(CScopedEnvTest, PutsTheOldValueBack)
{
    CScopedEnv outer("CORVALEN_SUPPORT_TEST", "old");
    {
        CScopedEnv changed("CORVALEN_SUPPORT_TEST", "new");
        EXPECT_STREQ(std::getenv("CORVALEN_SUPPORT_TEST"), "new");
        CScopedEnv removed("CORVALEN_SUPPORT_TEST", nullptr);
        EXPECT_EQ(std::getenv("CORVALEN_SUPPORT_TEST"), nullptr);
    }
    EXPECT_STREQ(std::getenv("CORVALEN_SUPPORT_TEST"), "old");
    const std::vector<std::string> env = fnEnvironmentWith({{"CORVALEN_OTHER", "1"}}, {"CORVALEN_SUPPORT"});
    EXPECT_EQ(std::count(env.begin(), env.end(), "CORVALEN_OTHER=1"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "CORVALEN_SUPPORT_TEST=old"), 0);
}

TEST(CFaultServerTest, AnswersByItsRulesAndRecordsEachRequest)
{
    CFaultServer server({{"POST /v1/pins/", EFault::Reply, 201, R"({"id": "1"})", 1},
                         {"GET /gone", EFault::Close, 0, "", -1}});
    httplib::Client client(server.fnBaseUrl());
    const auto created = client.Post("/v1/pins/?x=1", "pin body", "text/plain");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    EXPECT_EQ(created->body, R"({"id": "1"})");
    const auto again = client.Post("/v1/pins/", "second", "text/plain"); // the rule was taken once
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_FALSE(client.Get("/gone"));

    const std::vector<CSeenRequest> requests = server.fnRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].m_strLine, "POST /v1/pins/?x=1");
    EXPECT_EQ(requests[0].fnRequestLine(), "POST /v1/pins/?x=1 HTTP/1.1");
    EXPECT_EQ(requests[0].fnHeader("Content-Type"), "text/plain");
    EXPECT_EQ(requests[0].m_strBody, "pin body");
    EXPECT_EQ(requests[1].m_strBody, "second");
    EXPECT_EQ(server.fnRequestLines(),
              (std::vector<std::string>{"POST /v1/pins/?x=1", "POST /v1/pins/", "GET /gone"}));
    EXPECT_GE(server.fnConnections(), 1);
}

// Whether pid is a running corvalen-service (not gone, not a zombie, not another program that
// got its number).
bool fnIsRunningService(pid_t nPid)
{
    const std::string proc = "/proc/" + std::to_string(nPid);
    const std::string stat = fnReadFile(proc + "/stat");
    const std::size_t nClose = stat.rfind(')');
    if (nClose == std::string::npos || nClose + 2 >= stat.size())
        return false;
    const char cState = stat[nClose + 2];
    return cState != 'Z' && cState != 'X' &&
           fnReadFile(proc + "/cmdline").find("corvalen-service") != std::string::npos;
}

// A test process that dies without running any destructor (a crash, SIGKILL, a watchdog) must
// not leave its stand-in running. The holder makes a stand-in, says its process id and folder,
// waits, and is killed.
TEST(CStandInLifetimeTest, EndsWhenTheProcessHoldingItIsKilled)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t nHolder = ::fork();
    ASSERT_GE(nHolder, 0);
    if (nHolder == 0) {
        ::close(pipeFds[0]);
        ::alarm(60); // never outlive a parent that failed to kill it
        try {
            CStandIn standIn;
            const std::string report = std::to_string(standIn.fnPid()) + " " + standIn.fnWorkDir() + "\n";
            (void)!::write(pipeFds[1], report.data(), report.size());
            for (;;)
                ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    std::string report;
    fnWaitUntil(
        [&] {
            char buffer[512];
            pollfd wait = {pipeFds[0], POLLIN, 0};
            if (::poll(&wait, 1, 0) <= 0)
                return false;
            const ssize_t nRead = ::read(pipeFds[0], buffer, sizeof buffer);
            if (nRead <= 0)
                return true; // the holder ended without a report
            report.append(buffer, static_cast<std::size_t>(nRead));
            return report.find('\n') != std::string::npos;
        },
        30s);
    ::close(pipeFds[0]);
    pid_t nStandIn = -1;
    std::string workDir;
    std::istringstream(report) >> nStandIn >> workDir;
    const bool bRanWhileHeld = nStandIn > 0 && fnIsRunningService(nStandIn);

    ::kill(nHolder, SIGKILL);
    int nStatus = 0;
    ::waitpid(nHolder, &nStatus, 0);
    const bool bGone = nStandIn > 0 && fnWaitUntil([&] { return !fnIsRunningService(nStandIn); }, 20s);
    if (nStandIn > 0 && !bGone)
        ::kill(nStandIn, SIGKILL); // no leftover, even when this test fails
    if (!workDir.empty())
        fs::remove_all(workDir); // the holder never ran the stand-in's destructor

    ASSERT_GT(nStandIn, 0) << "the holder did not report its stand-in: " << report;
    EXPECT_TRUE(bRanWhileHeld);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);
    EXPECT_TRUE(bGone) << "the stand-in " << nStandIn << " outlived the process that started it";
}
} // namespace
