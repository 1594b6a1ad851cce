/*
 * Starts a program with fork and execve, with standard input on /dev/null and output on the given
 * descriptors, and follows it to its end. Everything the child needs is built before fork, so the
 * child only places descriptors and execs. fnReap records the wait status once; fnIsRunning,
 * fnWaitExit, fnKill, fnStop and the destructor all go through it.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/WaitUntil.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// The pointers point into strings, which must outlive them and not change size; the closing
// nullptr ends the list as execve needs, so {"a", "b"} gives three entries.
std::vector<char*> fnPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec only async-signal-safe calls: the test process may have
// other threads (a web engine, servers), one of which may hold a lock when it forks.
void fnPlaceStream(int nFrom, int nTo)
{
    // -1 leaves the child's stream shared with this process.
    if (nFrom < 0)
        return;
    // A dup2 copy never has close-on-exec, but a descriptor already in place keeps an O_CLOEXEC
    // flag, so it is cleared here.
    if (nFrom == nTo)
        ::fcntl(nTo, F_SETFD, 0); // keep it open across exec
    else
        ::dup2(nFrom, nTo);
}
} // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& args,
                             const std::optional<std::vector<std::string>>& env, int nStdout, int nStderr)
{
    std::vector<std::string> argStore = args;
    std::vector<std::string> envStore = env.value_or(std::vector<std::string>());
    std::vector<char*> argv = fnPointers(argStore);
    std::vector<char*> envp = fnPointers(envStore);
    // A given but empty vector means an empty environment; only a missing one passes environ on.
    char* const* ppEnv = env ? envp.data() : environ;
    const int nNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t nParent = ::getpid();
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        // Ended with the thread that started it; and if that already happened before the line
        // above took effect, at once.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent's pid was taken before fork, so a different parent here means it has already
        // ended.
        if (::getppid() != nParent)
            ::_exit(127);
        fnPlaceStream(nNull, STDIN_FILENO);
        fnPlaceStream(nStdout, STDOUT_FILENO);
        fnPlaceStream(nStderr, STDERR_FILENO);
        ::execve(argv[0], argv.data(), ppEnv);
        ::_exit(127);
    }
    if (nNull >= 0)
        ::close(nNull);
    if (nPid < 0)
        throw std::runtime_error("cannot start " + args.at(0));
    m_nPid = nPid;
}

CChildProcess::~CChildProcess()
{
    fnKill();
}

void CChildProcess::fnReap()
{
    int nStatus = 0;
    // The status is stored once: after a successful waitpid the pid is reaped and must not be
    // waited for again.
    if (m_nPid > 0 && !m_status && ::waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid)
        m_status = nStatus;
}

bool CChildProcess::fnIsRunning()
{
    fnReap();
    return m_nPid > 0 && !m_status;
}

std::optional<int> CChildProcess::fnWaitExit(std::chrono::milliseconds bound)
{
    fnWaitUntil([this] { return !fnIsRunning(); }, bound);
    return m_status;
}

void CChildProcess::fnKill()
{
    if (!fnIsRunning())
        return;
    ::kill(m_nPid, SIGKILL);
    int nStatus = 0;
    // SIGKILL cannot be caught, so this blocking wait ends.
    if (::waitpid(m_nPid, &nStatus, 0) == m_nPid)
        m_status = nStatus;
}

void CChildProcess::fnStop(std::chrono::milliseconds bound)
{
    if (!fnIsRunning())
        return;
    ::kill(m_nPid, SIGTERM);
    fnWaitExit(bound);
    // Does nothing when SIGTERM ended it within the bound.
    fnKill();
}

int fnOpenLog(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

std::optional<int> fnExitCode(const std::optional<int>& status)
{
    if (!status)
        return std::nullopt;
    // Checked first, so SIGKILL (9) gives 137 rather than an exit status.
    if (WIFSIGNALED(*status))
        return 128 + WTERMSIG(*status);
    return WEXITSTATUS(*status);
}

std::string fnDescribeStatus(int nStatus)
{
    if (WIFEXITED(nStatus))
        return "exit code " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus))
        return "signal " + std::to_string(WTERMSIG(nStatus));
    return "status " + std::to_string(nStatus);
}
