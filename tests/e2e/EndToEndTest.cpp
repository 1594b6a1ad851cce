// Runs the real Corvalen executable (offscreen) against the real stand-in: sign-in through the
// browser pane, board, uploads and the board page, then checks what the service stored.

#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNote = "created by Halvard Optics FS-9600"; // the sample Cindral.ini beside the program

// One test's folder: photos, photo list, a recording xdg-open and a private instance folder.
class CE2EFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        fnWriteRecordingOpener(m_dir / "bin", fnOpenedLog());
        fs::create_directory(m_dir / "instance");
        fs::create_directory(m_dir / "home");
        chmod((m_dir / "instance").c_str(), 0700);
    }

    fs::path fnOpenedLog() const { return m_dir / "opened-urls.txt"; }
    std::string fnStderrLog() const { return (m_dir / "stderr.txt").string(); }
    std::string fnStderr() const { return fnReadFile(fnStderrLog()); }

    std::string fnWritePhoto(const std::string& name, std::size_t size, unsigned seed)
    {
        return m_temp.fnWritePhoto(name, size, seed);
    }

    std::string fnWriteList(const std::vector<std::string>& photos)
    {
        std::ofstream list(m_dir / "photos.ini");
        list << "[Photos]\r\nPhotoNumber=" << photos.size() << "\r\n";
        for (std::size_t i = 0; i < photos.size(); ++i)
            list << "PhotoFileName" << i << "=" << photos[i] << "\r\n";
        return (m_dir / "photos.ini").string();
    }

    // Starts the program against the stand-in, its stderr kept in the test's folder. It speaks v1
    // unless extraEnv says otherwise; an empty value there leaves that variable out.
    CChildProcess& fnStart(const CStandIn& standIn, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& extraEnv = {})
    {
        const char* path = std::getenv("PATH");
        std::map<std::string, std::string> overrides = {
            // A home of its own, to see that the program leaves nothing behind in it.
            {"HOME", (m_dir / "home").string()},
            {"PATH", (m_dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"CORVALEN_API", "v1"},
            {"CORVALEN_API_URL", standIn.fnBaseUrl()},
            {"CORVALEN_WEB_URL", standIn.fnBaseUrl()},
            {"CORVALEN_REDIRECT_URI", standIn.fnBaseUrl() + "/en/"},
            {"CORVALEN_RUNTIME_DIR", (m_dir / "instance").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
        for (const auto& [name, value] : extraEnv)
            overrides[name] = value;
        std::vector<std::string> env = fnEnvironmentWith(overrides, {"XDG_"});
        std::erase_if(env, [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('='));
            return extraEnv.count(name) && extraEnv.at(name).empty();
        });
        std::vector<std::string> args = {CORVALEN_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const int nErr = fnOpenLog(fnStderrLog());
        m_running.push_back(std::make_unique<CChildProcess>(args, env, -1, nErr));
        ::close(nErr);
        return *m_running.back();
    }

    // Exit code, or nothing when the process is still running after the limit.
    static std::optional<int> fnWaitExit(CChildProcess& process, std::chrono::milliseconds limit)
    {
        return fnExitCode(process.fnWaitExit(limit));
    }

    std::vector<std::string> fnOpenedUrls() const { return ::fnOpenedUrls(fnOpenedLog()); }

    CTempDir m_temp{"corvalen-e2e"};
    const fs::path m_dir = m_temp.fnDir();
    std::vector<std::unique_ptr<CChildProcess>> m_running; // killed before the folder goes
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
    ASSERT_TRUE(fnWaitUntil([&] { return !fnOpenedUrls().empty(); }, 5s));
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

// Width and height from a JPEG's start-of-frame marker; nothing when there is none.
std::optional<std::pair<int, int>> fnJpegSize(const std::string& bytes)
{
    for (std::size_t at = 2; at + 9 < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length =
            static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
        if (marker >= 0xC0 && marker <= 0xC3)
            return std::pair{
                static_cast<unsigned char>(bytes[at + 7]) << 8 | static_cast<unsigned char>(bytes[at + 8]),
                static_cast<unsigned char>(bytes[at + 5]) << 8 | static_cast<unsigned char>(bytes[at + 6])};
        at += 2 + length;
    }
    return std::nullopt;
}

// The whole road on the service's v5 API with the user's own app: photos of the kinds v5 takes
// as they are arrive byte for byte, with the note as their description; a TIFF scan arrives as
// a JPEG of its size.
TEST_F(CE2EFixture, V5SignsInPinsAndOpensTheBoard)
{
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = {"--client", "77001:e2e-secret"}});
    std::string jpeg = fnWritePhoto("harbour.jpg", 400000, 7), png = fnWritePhoto("meadow.png", 300000, 8);
    for (const auto& [photo, head] : {std::pair{jpeg, std::string("\xFF\xD8\xFF\xE0", 4)},
                                      std::pair{png, std::string("\x89PNG\r\n\x1A\n", 8)}}) {
        std::fstream file(photo, std::ios::in | std::ios::out | std::ios::binary);
        file.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    const std::map<std::string, std::string> v5 = {
        {"CORVALEN_API", "v5"}, {"CORVALEN_CLIENT_ID", "77001"}, {"CORVALEN_CLIENT_SECRET", "e2e-secret"}};
    const std::string tiff = m_temp.fnWrite("scan.tif", fnTiffBytes(640, 400));
    ASSERT_EQ(fnWaitExit(fnStart(standIn, {jpeg, png, tiff}, v5), 120s), 0)
        << fnStderr() << standIn.fnRequestLog();
    const std::vector<CStoredPin> pins = standIn.fnPins();
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[0].m_strSha256, fnSha256File(jpeg));
    EXPECT_EQ(pins[1].m_strSha256, fnSha256File(png));
    EXPECT_EQ(pins[0].m_strNote, kNote);
    EXPECT_EQ(pins[2].m_strContentType, "image/jpeg");
    const std::string converted = fnReadFile(pins[2].m_strImagePath);
    EXPECT_EQ(converted.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(fnJpegSize(converted), (std::pair{640, 400}));
    EXPECT_NE(standIn.fnRequestLog().find("POST /v5/pins"), std::string::npos);
    EXPECT_EQ(standIn.fnRequestLog().find("/v1/"), std::string::npos);
    ASSERT_TRUE(fnWaitUntil([&] { return !fnOpenedUrls().empty(); }, 5s));
    EXPECT_EQ(fnOpenedUrls(), std::vector<std::string>{standIn.fnBaseUrl() + "/demo/brevan-quillo/"});
}

// On v5 a photo list with an SVG and a PNG cut short: neither is pinned, both are named with the
// reason, the whole photo is pinned, and the run ends with a failure status.
TEST_F(CE2EFixture, V5NamesAnSvgAndADamagedPhotoAsNotPinned)
{
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = {"--client", "77001:e2e-secret"}});
    const std::string whole = m_temp.fnWrite("whole.tif", fnTiffBytes(320, 200));
    const std::string svg = m_temp.fnWrite(
        "drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\"><rect "
                       "width=\"40\" height=\"30\" fill=\"#3060c0\"/></svg>\n");
    // An uncompressed PNG of 21.9 MB, cut to 21 MB: over the 20 MB v5 takes as it is, so converted.
    ASSERT_EQ(vips_init("corvalen-e2e"), 0);
    VipsImage* noise = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 2700, 2700, nullptr), 0);
    VipsImage* rgb = nullptr;
    ASSERT_EQ(vips_bandjoin_const(noise, &rgb, std::array{20.0, 40.0}.data(), 2, nullptr), 0);
    g_object_unref(noise);
    const std::string full = m_temp.fnPath("full.png");
    ASSERT_EQ(vips_pngsave(rgb, full.c_str(), "compression", 0, nullptr), 0) << vips_error_buffer();
    g_object_unref(rgb);
    const std::string cut = m_temp.fnWrite("cut short.png", fnReadFile(full).substr(0, 21'000'000));
    const std::map<std::string, std::string> v5 = {
        {"CORVALEN_API", "v5"}, {"CORVALEN_CLIENT_ID", "77001"}, {"CORVALEN_CLIENT_SECRET", "e2e-secret"}};

    EXPECT_EQ(fnWaitExit(fnStart(standIn, {fnWriteList({svg, cut, whole})}, v5), 120s), 1)
        << fnStderr() << standIn.fnRequestLog();
    const std::vector<CStoredPin> pins = standIn.fnPins();
    ASSERT_EQ(pins.size(), 1u) << fnStderr();
    EXPECT_EQ(fnJpegSize(fnReadFile(pins[0].m_strImagePath)), (std::pair{320, 200}));
    const std::string output = fnStderr();
    EXPECT_NE(output.find("Not every photo could be pinned"), std::string::npos) << output;
    EXPECT_NE(
        output.find(svg + " \u2014 it is an SVG image; Corvalen prepares JPEG, PNG and TIFF photos only."),
        std::string::npos)
        << output;
    EXPECT_NE(output.find(cut + " \u2014 it is damaged: its PNG data could not be decoded whole ("),
              std::string::npos)
        << output;
    EXPECT_TRUE(fnOpenedUrls().empty());
}

// Whether the process holds an open file in folder (one without a name there included).
bool fnHoldsFileIn(pid_t pid, const fs::path& folder)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.parent_path() == folder)
            return true;
    }
    return false;
}

// `Corvalen q` while scans are being converted ends the run, and the converted JPEGs, kept in
// files without a name, leave nothing in the temporary folder.
TEST_F(CE2EFixture, QuitDuringAConversionEndsTheRunAndLeavesNoTemporaryFile)
{
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = {"--client", "77001:e2e-secret"}});
    // Three black scans of 192 megapixels in sparse files: each takes a while to convert, costs no disk.
    std::vector<std::string> scans;
    const std::string header = fnTiffHeader(16000, 12000);
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
        scans.push_back(m_temp.fnWriteSparse(name, header.size() + 16000ull * 12000 * 3));
        std::fstream(scans.back(), std::ios::in | std::ios::out | std::ios::binary) << header;
    }
    const fs::path temporary = m_dir / "tmp", runtime = m_dir / "runtime";
    fs::create_directory(temporary);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> v5 = {{"CORVALEN_API", "v5"},
                                                   {"CORVALEN_CLIENT_ID", "77001"},
                                                   {"CORVALEN_CLIENT_SECRET", "e2e-secret"},
                                                   {"TMPDIR", temporary.string()},
                                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                                   {"VIPS_CONCURRENCY", "1"}};
    CChildProcess& first = fnStart(standIn, scans, v5);
    // Converting: the program holds a file in the temporary folder, one without a name there.
    ASSERT_TRUE(fnWaitUntil([&] { return fnHoldsFileIn(first.fnPid(), temporary); }, 60s)) << fnStderr();

    EXPECT_EQ(fnWaitExit(fnStart(standIn, {"q"}, v5), 30s), 0) << fnStderr();
    EXPECT_TRUE(fnWaitExit(first, 30s).has_value()) << "still running after the quit request";
    EXPECT_LT(standIn.fnPins().size(), scans.size());
    EXPECT_TRUE(fnOpenedUrls().empty());
    EXPECT_TRUE(fs::is_empty(temporary));
}

// The reply to the second of three photos is lost after the service stored it: the run reads the
// board, finds the photo there and does not send it again; every photo is once on the board, and
// the run says which one was found there.
TEST_F(CE2EFixture, V5LostReplyIsFoundOnTheBoardAndNotPinnedTwice)
{
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo",
                        .m_extraArgs = {"--client", "77001:e2e-secret", "--drop-reply-after-store", "1",
                                        "--drop-reply-skip", "1"}});
    std::vector<std::string> photos;
    for (unsigned i = 0; i < 3; ++i)
        photos.push_back(m_temp.fnWrite("photo-" + std::to_string(i) + ".jpg",
                                        std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(200000, 60 + i)));
    const std::map<std::string, std::string> v5 = {
        {"CORVALEN_API", "v5"}, {"CORVALEN_CLIENT_ID", "77001"}, {"CORVALEN_CLIENT_SECRET", "e2e-secret"}};
    ASSERT_EQ(fnWaitExit(fnStart(standIn, {fnWriteList(photos)}, v5), 120s), 0)
        << fnStderr() << standIn.fnRequestLog();
    std::vector<std::string> stored, sent;
    for (const CStoredPin& pin : standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    for (const std::string& photo : photos)
        sent.push_back(fnSha256File(photo));
    EXPECT_EQ(stored, sent); // each photo once, in order
    const std::string output = fnStderr();
    EXPECT_NE(output.find(photos[1] + " \u2014 pinned (found on the board)"), std::string::npos) << output;
    EXPECT_EQ(output.find(photos[0]), std::string::npos) << output;
    ASSERT_TRUE(fnWaitUntil([&] { return !fnOpenedUrls().empty(); }, 5s));
}

// The wall-clock times (seconds since 1970) of the program's --verbose lines that hold text.
std::vector<double> fnLoggedAt(const std::string& output, const std::string& text)
{
    std::vector<double> times;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Corvalen: at=") && line.find(text) != std::string::npos)
            times.push_back(std::stod(line.substr(13)));
    return times;
}

// The end times of the stand-in's log lines for requests that hold text, in order.
std::vector<double> fnRequestsEndedAt(const std::string& log, const std::string& text)
{
    std::vector<double> times;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos && line.find(" end=") != std::string::npos)
            times.push_back(std::stod(line.substr(line.find(" end=") + 5)));
    return times;
}

// On a slow link the next scan is converted while a photo is sent: the program's log of its
// conversions (--verbose) against the stand-in's log of the uploads shows scan 2 converted before
// photo 1's upload ended, and scan 3 before scan 2's. The pins keep the list's order.
TEST_F(CE2EFixture, V5NextScanIsConvertedWhileAPhotoIsSent)
{
    // About 25 KB/s: a photo of 150 KB takes some 8 s to go, a scan converts in well under that.
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo",
                        .m_extraArgs = {"--client", "77001:e2e-secret", "--throttle-kbps", "200"}});
    const std::string first =
        m_temp.fnWrite("first.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(150000, 70));
    const std::string second = m_temp.fnWrite("second.tif", fnTiffBytes(2000, 1500));
    const std::string third = m_temp.fnWrite("third.tif", fnTiffBytes(1500, 2000));
    const std::map<std::string, std::string> v5 = {
        {"CORVALEN_API", "v5"}, {"CORVALEN_CLIENT_ID", "77001"}, {"CORVALEN_CLIENT_SECRET", "e2e-secret"}};
    ASSERT_EQ(fnWaitExit(fnStart(standIn, {"--verbose", first, second, third}, v5), 180s), 0)
        << fnStderr() << standIn.fnRequestLog();
    const std::vector<CStoredPin> pins = standIn.fnPins();
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[0].m_strSha256, fnSha256File(first));
    EXPECT_EQ(pins[1].m_strTitle, "second");
    EXPECT_EQ(pins[2].m_strTitle, "third");

    const std::string output = fnStderr();
    const std::vector<double> uploads = fnRequestsEndedAt(standIn.fnRequestLog(), "POST /v5/pins");
    const std::vector<double> secondReady = fnLoggedAt(output, "converted \"second\"");
    const std::vector<double> thirdReady = fnLoggedAt(output, "converted \"third\"");
    ASSERT_EQ(uploads.size(), 3u) << standIn.fnRequestLog();
    ASSERT_EQ(secondReady.size(), 1u) << output;
    ASSERT_EQ(thirdReady.size(), 1u) << output;
    EXPECT_LT(secondReady[0], uploads[0]) << output << standIn.fnRequestLog();
    EXPECT_LT(thirdReady[0], uploads[1]) << output << standIn.fnRequestLog();
}

// `Corvalen q` while a photo is sent and the next scan converted beside it ends the run and
// leaves nothing in the temporary folder.
TEST_F(CE2EFixture, V5QuitWhileSendingAndConvertingLeavesNothingBehind)
{
    CStandIn standIn(
        CStandInOptions{.m_strAutoApprove = "demo",
                        .m_extraArgs = {"--client", "77001:e2e-secret", "--throttle-kbps", "200"}});
    const std::string first =
        m_temp.fnWrite("first.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(2'000'000, 71));
    // A black scan of 192 megapixels in a sparse file: it takes a while to convert, costs no disk.
    const std::string header = fnTiffHeader(16000, 12000);
    const std::string scan = m_temp.fnWriteSparse("scan.tif", header.size() + 16000ull * 12000 * 3);
    std::fstream(scan, std::ios::in | std::ios::out | std::ios::binary) << header;
    const fs::path temporary = m_dir / "tmp", runtime = m_dir / "runtime";
    fs::create_directory(temporary);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> v5 = {{"CORVALEN_API", "v5"},
                                                   {"CORVALEN_CLIENT_ID", "77001"},
                                                   {"CORVALEN_CLIENT_SECRET", "e2e-secret"},
                                                   {"TMPDIR", temporary.string()},
                                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                                   {"VIPS_CONCURRENCY", "1"}};
    CChildProcess& run = fnStart(standIn, {first, scan}, v5);
    // The scan is converting (a file without a name in the temporary folder) while the first
    // photo is still on its way (not stored yet).
    ASSERT_TRUE(fnWaitUntil([&] { return fnHoldsFileIn(run.fnPid(), temporary); }, 60s)) << fnStderr();
    EXPECT_TRUE(standIn.fnPins().empty());
    EXPECT_EQ(fnWaitExit(fnStart(standIn, {"q"}, v5), 30s), 0) << fnStderr();
    EXPECT_TRUE(fnWaitExit(run, 30s).has_value()) << "still running after the quit request";
    EXPECT_TRUE(standIn.fnPins().empty());
    EXPECT_TRUE(fnOpenedUrls().empty());
    EXPECT_TRUE(fs::is_empty(temporary));
}

// Service settings that cannot be used end the run before any page is asked for, with the reason
// on stderr and a status of their own.
TEST_F(CE2EFixture, UnusableServiceSettingsEndTheRunWithTheirReason)
{
    CStandIn standIn;
    const std::string photo = fnWritePhoto("a.jpg", 1000, 1);
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"CORVALEN_API", "v5"}}, "CORVALEN_CLIENT_ID"},
        {{{"CORVALEN_API", "v7"}}, "must be v1 or v5"},
    };
    for (const auto& [env, reason] : cases) {
        SCOPED_TRACE(reason);
        fs::remove(fnStderrLog());
        EXPECT_EQ(fnWaitExit(fnStart(standIn, {photo}, env), 60s), 5);
        EXPECT_NE(fnStderr().find(reason), std::string::npos) << fnStderr();
    }
    EXPECT_EQ(standIn.fnRequestLog(), "");
}

// With no API named the program speaks v5 to the service; Api=v1 in the settings file keeps the
// whole road on v1, though an app is named. The stand-in's request log shows which API it was
// (it knows the v5 app only when told, and the program's v1 registration only when not).
TEST_F(CE2EFixture, V5IsTheDefaultAndApiV1KeepsTheV1Road)
{
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a photo");
    const std::map<std::string, std::string> env = {
        {"CORVALEN_API", ""}, {"CORVALEN_CLIENT_ID", "77001"}, {"CORVALEN_CLIENT_SECRET", "e2e-secret"}};
    struct CCase
    {
        const char* m_szSettings; // null: no settings file
        std::vector<std::string> m_standInArgs;
        const char* m_szUsed;
        const char* m_szUnused;
    };
    const CCase cases[] = {{nullptr, {"--client", "77001:e2e-secret"}, "/v5/", "/v1/"},
                           {"[Service]\nApi=v1\n", {}, "/v1/", "/v5/"}};
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szUsed);
        const fs::path settings = m_dir / "home" / ".config" / "corvalen" / "corvalen.conf";
        fs::remove(settings);
        if (test.m_szSettings) {
            fs::create_directories(settings.parent_path());
            std::ofstream(settings) << test.m_szSettings;
        }
        CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = test.m_standInArgs});
        ASSERT_EQ(fnWaitExit(fnStart(standIn, {photo}, env), 120s), 0)
            << fnStderr() << standIn.fnRequestLog();
        EXPECT_EQ(standIn.fnPins().size(), 1u);
        const std::string log = standIn.fnRequestLog();
        EXPECT_NE(log.find(std::string("POST ") + test.m_szUsed + "pins"), std::string::npos) << log;
        EXPECT_EQ(log.find(test.m_szUnused), std::string::npos) << log;
    }
}

// Writes an xdg-open into the test's bin/ that records the URL it is given, then runs tail.
void fnWriteOpener(const fs::path& bin, const fs::path& log, const std::string& tail)
{
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n"
                                    << tail << "\n";
}

// Whether the process runs (a zombie does not).
bool fnIsAlive(pid_t pid)
{
    const std::string stat = fnReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// xdg-open starts whether or not it then finds a browser: its status is waited for, and when it
// fails (3: no tool to open the page with, 4: that tool failed) the board's address is said,
// offscreen on stderr, with status 1. One still running when the wait is over (as xdg-open stays
// with a browser it started) has done its part: the run ends well and the opener is left running.
TEST_F(CE2EFixture, OpenerIsWaitedForAndItsFailureGivesTheBoardAddress)
{
    const std::string list = fnWriteList({fnWritePhoto("a.jpg", 1000, 1)});
    const fs::path pidFile = m_dir / "opener.pid";
    const std::pair<std::string, int> cases[] = {
        {"exit 3", 1}, {"exit 4", 1}, {"echo $$ > '" + pidFile.string() + "'\nexec sleep 300", 0}};
    for (const auto& [tail, status] : cases) {
        SCOPED_TRACE(tail);
        fnWriteOpener(m_dir / "bin", fnOpenedLog(), tail);
        fs::remove(fnOpenedLog());
        fs::remove(fnStderrLog());
        CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
        EXPECT_EQ(fnWaitExit(fnStart(standIn, {list}), 120s), status) << fnStderr();
        EXPECT_EQ(standIn.fnPins().size(), 1u);
        const std::string board = standIn.fnBaseUrl() + "/demo/brevan-quillo/";
        EXPECT_EQ(fnOpenedUrls(), std::vector<std::string>{board});
        const bool bSaid =
            fnStderr().find("could not open the board page in your browser. Its address is:\n" + board) !=
            std::string::npos;
        EXPECT_EQ(bSaid, status != 0) << fnStderr();
    }
    const pid_t opener = static_cast<pid_t>(std::stol(fnReadFile(pidFile)));
    EXPECT_TRUE(fnIsAlive(opener));
    ::kill(opener, SIGKILL);
}

// ---- photos given directly -------------------------------------------------------------------

// What the arguments name in one case, and what must come of them.
struct CArgumentsCase
{
    const char* m_szName;
    std::vector<std::string> m_args; // "@name" stands for the file of that name in the test's folder
    int m_nExit;
    std::vector<std::string> m_pinned; // names of the files pinned, in order
    const char* m_szStderrPart;        // empty: none looked for; "@" stands for the test's folder and "/"
};

void PrintTo(const CArgumentsCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

class CArgumentsTest : public CE2EFixture, public testing::WithParamInterface<CArgumentsCase>
{
protected:
    // Files whose first bytes are those of real images (and one that is not), and a photo list.
    void fnMakeFiles()
    {
        fnWriteWithHead("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4), 1);
        fnWriteWithHead("b.png", std::string("\x89PNG\r\n\x1A\n", 8), 2);
        fnWriteWithHead("c.tif", std::string("II*\0", 4), 3);
        fnWriteWithHead("notes.jpg", "just text, named like a photo", 4);
        const std::string list = fnWriteList({(m_dir / "c.tif").string()});
        fs::rename(list, m_dir / "list.ini");
    }

    void fnWriteWithHead(const std::string& name, const std::string& head, unsigned seed)
    {
        const std::string path = fnWritePhoto(name, 50000, seed);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(head.data(), static_cast<std::streamsize>(head.size()));
    }

    std::vector<std::string> fnResolved(const std::vector<std::string>& args) const
    {
        std::vector<std::string> resolved;
        for (const std::string& arg : args)
            resolved.push_back(arg.starts_with("@") ? (m_dir / arg.substr(1)).string() : arg);
        return resolved;
    }
};

TEST_P(CArgumentsTest, ArgumentsDecideWhatIsPinned)
{
    fnMakeFiles();
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    EXPECT_EQ(fnWaitExit(fnStart(standIn, fnResolved(GetParam().m_args)), 120s), GetParam().m_nExit)
        << fnStderr();
    std::vector<std::string> pinned;
    for (const CStoredPin& pin : standIn.fnPins()) {
        EXPECT_EQ(pin.m_strSha256, fnSha256File(pin.m_strFileName)) << pin.m_strFileName;
        pinned.push_back(fs::path(pin.m_strFileName).filename().string());
    }
    EXPECT_EQ(pinned, GetParam().m_pinned);
    std::string part = GetParam().m_szStderrPart;
    if (const std::size_t at = part.find('@'); at != std::string::npos)
        part.replace(at, 1, m_dir.string() + "/");
    EXPECT_NE(fnStderr().find(part), std::string::npos) << fnStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CArgumentsTest,
    testing::Values(
        CArgumentsCase{"ImagesOnly", {"@b.png", "@a.jpg", "@c.tif"}, 0, {"b.png", "a.jpg", "c.tif"}, ""},
        CArgumentsCase{"ListFile", {"@list.ini"}, 0, {"c.tif"}, ""},
        // The first argument decides: a list file first keeps today's rule, the rest is not read.
        CArgumentsCase{"ListFileThenImages", {"@list.ini", "@a.jpg"}, 0, {"c.tif"}, ""},
        CArgumentsCase{"ImageThenNonImage", {"@a.jpg", "@notes.jpg"}, 2, {}, "notes.jpg\" is not a JPEG"},
        // A file that is not an image, first, is taken for a photo list, as before.
        CArgumentsCase{"NonImage", {"@notes.jpg"}, 1, {}, "names no photos"},
        CArgumentsCase{"QuitSwitch", {"@a.jpg", "q"}, 0, {}, ""}),
    [](const auto& info) { return std::string(info.param.m_szName); });

// Files that are not there: one named like a photo (first or among photos) is a missing photo,
// refused before anything is sent; anything else first is a missing photo list.
INSTANTIATE_TEST_SUITE_P(
    MissingFiles, CArgumentsTest,
    testing::Values(
        CArgumentsCase{"NamedJpg", {"@gone.jpg"}, 2, {}, "The photo \"@gone.jpg\" was not found."},
        CArgumentsCase{
            "NamedTiffInCapitals", {"@GONE.TIFF"}, 2, {}, "The photo \"@GONE.TIFF\" was not found."},
        CArgumentsCase{"NamedJpegBeforeAPhoto",
                       {"@gone.jpeg", "@a.jpg"},
                       2,
                       {},
                       "The photo \"@gone.jpeg\" was not found."},
        CArgumentsCase{
            "PngAfterAPhoto", {"@a.jpg", "@gone.png"}, 2, {}, "The photo \"@gone.png\" was not found."},
        CArgumentsCase{
            "TifInAMissingFolder", {"@none/gone.tif"}, 2, {}, "The photo \"@none/gone.tif\" was not found."},
        CArgumentsCase{
            "PhotoListNamedIni", {"@gone.ini"}, 1, {}, "The photo list \"@gone.ini\" does not exist."},
        CArgumentsCase{
            "PhotoListWithoutEnding", {"@scans"}, 1, {}, "The photo list \"@scans\" does not exist."},
        CArgumentsCase{"PhotoListInAFolderNamedJpg",
                       {"@scans.jpg/list"},
                       1,
                       {},
                       "The photo list \"@scans.jpg/list\" does not exist."}),
    [](const auto& info) { return std::string(info.param.m_szName); });
