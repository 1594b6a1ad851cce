#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program a test starts: the stand-in, or the real Corvalen executable. Its standard input is
// /dev/null; its output goes where the test says. It is killed when the thread that started it
// ends (PR_SET_PDEATHSIG), so a test that crashes leaves nothing running, and by the destructor.
class CChildProcess
{
public:
    // args[0] is the program's path. env: the whole environment (see fnEnvironmentWith), or
    // nothing to pass this process's on. nStdout, nStderr: descriptors the child writes to, -1 to
    // share this process's; the caller may close them once the constructor has returned. Throws
    // std::runtime_error when no process could be made; a program that cannot be run ends at once
    // with exit code 127.
    CChildProcess(const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& env,
                  int nStdout = -1, int nStderr = -1);
    ~CChildProcess(); // kills it if it still runs
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    pid_t fnPid() const { return m_nPid; }
    bool fnIsRunning();
    // The wait status once the process has ended within the bound, else nothing.
    std::optional<int> fnWaitExit(std::chrono::milliseconds bound);
    void fnKill();                                // SIGKILL, then waits for it
    void fnStop(std::chrono::milliseconds bound); // SIGTERM; SIGKILL if it is still there after bound

private:
    void fnReap();

    pid_t m_nPid = -1;
    std::optional<int> m_status;
};

// Opens path for a child's output: created (mode 0600) or appended to, close-on-exec. -1 on failure.
int fnOpenLog(const std::string& path);
// The exit code of a wait status, or 128 + the signal that ended it (as a shell reports it).
std::optional<int> fnExitCode(const std::optional<int>& status);
// "exit code 3", "signal 9": a wait status for a failure message.
std::string fnDescribeStatus(int nStatus);
