// Runs the real Corvalen executable (offscreen) against the real stand-in: sign-in through the
// browser pane, board, uploads and the board page, then checks what the service stored.

#include "StandIn.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNote = "created by Halvard Optics FS-9600"; // the sample Cindral.ini beside the program

template <class FnDone> bool fnWaitFor(FnDone done, std::chrono::milliseconds limit)
{
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// One test's folder: photos, photo list, a recording xdg-open and a private instance folder.
class CE2EFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "corvalen-e2e-XXXXXX").string();
        m_dir = mkdtemp(pattern.data());
        fs::create_directories(m_dir / "bin");
        fs::create_directory(m_dir / "instance");
        fs::create_directory(m_dir / "home");
        chmod((m_dir / "instance").c_str(), 0700);
        std::ofstream(m_dir / "bin/xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << fnOpenedLog() << "'\n";
        chmod((m_dir / "bin/xdg-open").c_str(), 0755);
    }
    void TearDown() override
    {
        for (pid_t pid : m_running)
            kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        fs::remove_all(m_dir);
    }

    std::string fnOpenedLog() const { return (m_dir / "opened-urls.txt").string(); }
    std::string fnStderrLog() const { return (m_dir / "stderr.txt").string(); }
    std::string fnStderr() const
    {
        std::ifstream in(fnStderrLog());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string fnWritePhoto(const std::string& name, std::size_t size, unsigned seed)
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return (m_dir / name).string();
    }

    std::string fnWriteList(const std::vector<std::string>& photos)
    {
        std::ofstream list(m_dir / "photos.ini");
        list << "[Photos]\r\nPhotoNumber=" << photos.size() << "\r\n";
        for (std::size_t i = 0; i < photos.size(); ++i)
            list << "PhotoFileName" << i << "=" << photos[i] << "\r\n";
        return (m_dir / "photos.ini").string();
    }

    pid_t fnStart(const CStandIn& standIn, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            if (std::string_view(*entry).rfind("PATH=", 0) != 0 &&
                std::string_view(*entry).rfind("HOME=", 0) != 0 &&
                std::string_view(*entry).rfind("XDG_", 0) != 0)
                env.emplace_back(*entry);
        // A home of its own, to see that the program leaves nothing behind in it.
        env.push_back("HOME=" + (m_dir / "home").string());
        const char* path = getenv("PATH");
        env.push_back("PATH=" + (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.push_back("CORVALEN_API_URL=" + standIn.fnBaseUrl());
        env.push_back("CORVALEN_WEB_URL=" + standIn.fnBaseUrl());
        env.push_back("CORVALEN_REDIRECT_URI=" + standIn.fnBaseUrl() + "/en/");
        env.push_back("CORVALEN_RUNTIME_DIR=" + (m_dir / "instance").string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        std::vector<std::string> args = {CORVALEN_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, fnStderrLog().c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        EXPECT_EQ(posix_spawn(&pid, CORVALEN_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        m_running.push_back(pid);
        return pid;
    }

    // Exit code, or nothing when the process is still running after the limit.
    std::optional<int> fnWaitExit(pid_t pid, std::chrono::milliseconds limit)
    {
        int status = 0;
        if (!fnWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return std::nullopt;
        std::erase(m_running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<std::string> fnOpenedUrls() const
    {
        std::ifstream in(fnOpenedLog());
        std::vector<std::string> urls;
        for (std::string line; std::getline(in, line);)
            urls.push_back(line);
        return urls;
    }

    fs::path m_dir;
    std::vector<pid_t> m_running;
};

TEST_F(CE2EFixture, SignsInPinsEveryPhotoOpensTheBoardAndExits)
{
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    const std::vector<std::string> photos = {fnWritePhoto("harbour.jpg", 1500000, 1),
                                             fnWritePhoto("glacier.TIFF", 2500001, 2),
                                             fnWritePhoto("meadow.png", 700000, 3)};
    const std::string list = fnWriteList(photos);

    ASSERT_EQ(fnWaitExit(fnStart(standIn, {list}), 120s), 0) << standIn.fnRequestLog();
    const std::vector<CStoredBoard> boards = standIn.fnBoards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].m_strName, "Brevan Quillo");
    EXPECT_EQ(boards[0].m_strDescription, kNote);
    std::vector<CStoredPin> pins = standIn.fnPins();
    ASSERT_EQ(pins.size(), 3u);
    const char* types[] = {"image/jpeg", "image/tiff", "image/png"};
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].m_strSha256, fnSha256File(photos[i])) << photos[i];
        EXPECT_EQ(pins[i].m_nSize, fs::file_size(photos[i]));
        EXPECT_EQ(pins[i].m_strNote, kNote);
        EXPECT_EQ(pins[i].m_strFileName, photos[i]);
        EXPECT_EQ(pins[i].m_strContentType, types[i]);
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "home")) << "the program keeps no files, cookies or cache";
    ASSERT_TRUE(fnWaitFor([&] { return !fnOpenedUrls().empty(); }, 5s));
    EXPECT_EQ(fnOpenedUrls(), std::vector<std::string>{standIn.fnBaseUrl() + "/demo/brevan-quillo/"});

    // A second run finds the board and pins into it.
    ASSERT_EQ(fnWaitExit(fnStart(standIn, {list}), 120s), 0);
    EXPECT_EQ(standIn.fnBoards().size(), 1u);
    EXPECT_EQ(standIn.fnPins().size(), 6u);
}

// Without a screen nobody can read a message box or press Share again: the run says on stderr
// what went wrong and ends with a failure status once the batch has stopped.
TEST_F(CE2EFixture, MissingPhotoEndsTheUnattendedRunWithItsReason)
{
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    const std::string present = fnWritePhoto("present.jpg", 400000, 4);
    const std::string missing = (m_dir / "missing.tif").string();
    const std::string list = fnWriteList({present, missing});

    EXPECT_EQ(fnWaitExit(fnStart(standIn, {list}), 120s), 1) << standIn.fnRequestLog();
    ASSERT_EQ(standIn.fnPins().size(), 1u);
    EXPECT_EQ(standIn.fnPins()[0].m_strSha256, fnSha256File(present));
    EXPECT_TRUE(fnOpenedUrls().empty());
    const std::string output = fnStderr();
    EXPECT_NE(output.find("Not every photo could be pinned"), std::string::npos) << output;
    EXPECT_NE(output.find(missing + " \u2014 it cannot be opened: No such file or directory."),
              std::string::npos)
        << output;
}
} // namespace
