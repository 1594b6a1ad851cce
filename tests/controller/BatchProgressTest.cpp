// The progress window's line and bar as the controller level words them, with a clock of the
// test's own: no window, no waiting.

#include "controller/BatchProgress.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using CTime = CBatchProgress::CTime;

// One mebibyte, 1,048,576 bytes; every size in these tests is a multiple or part of it.
constexpr std::uint64_t kMiB = 1024 * 1024;
// Every case's times are offsets from this fixed point on the test's own clock, so no real time
// passes.
const CTime kStart = CTime() + 1000s;

// Photo 2 of 3, glacier-02.tif (1.47 GiB), sent at 42 MiB/s from kStart on.
void fnSteadyUpload(CBatchProgress& progress, std::chrono::milliseconds upTo)
{
    // 1505 MiB is 1505 / 1024 ≈ 1.4697 GiB, which the line writes as "1.47 GiB".
    constexpr std::uint64_t total = 1505 * kMiB; // 1.47 GiB
    // One report every 100 ms, including upTo itself: for 500 ms that is six reports, the last at
    // 42 × 0.5 = 21 MiB, the second case's figure.
    for (auto at = 0ms; at <= upTo; at += 100ms)
        progress.fnTransfer(static_cast<std::uint64_t>(42.0 * kMiB * at.count() / 1000), total, kStart + at);
}

// One row of the table: what the state is, how the progress is driven, when the line is asked for,
// and the text expected.
struct CCase
{
    const char* m_szState;
    // Runs after the shared setup of photo 2 of 3 and feeds the reports that make this state.
    std::function<void(CBatchProgress&)> m_fnDrive;
    // Can be later than the last report, which is how the no-byte and stall cases are made.
    CTime m_now;
    std::string m_strLine;
};

TEST(CBatchProgressTest, LineForEachStateOfTheBatch)
{
    // For 20.9 s: 42 × 20.9 = 877.8 MiB, shown rounded down as 877 MiB; (1505 − 877.8) / 42 ≈ 14.9
    // s, shown as "about 15 s".
    const CCase cases[] = {
        {"the photo's turn, nothing sent yet", [](CBatchProgress&) {}, kStart,
         "Photo 2 of 3 · glacier-02.tif"},
        {"rate unknown: under a second of sending", [](CBatchProgress& p) { fnSteadyUpload(p, 500ms); },
         kStart + 500ms, "Photo 2 of 3 · glacier-02.tif · 21 MiB of 1.47 GiB"},
        {"rate known, time left not yet: not steady", [](CBatchProgress& p) { fnSteadyUpload(p, 2000ms); },
         kStart + 2000ms, "Photo 2 of 3 · glacier-02.tif · 84 MiB of 1.47 GiB · 42 MiB/s"},
        {"steady: the rate over the last seconds and the time left",
         [](CBatchProgress& p) { fnSteadyUpload(p, 20900ms); }, kStart + 20900ms,
         "Photo 2 of 3 · glacier-02.tif · 877 MiB of 1.47 GiB · 42 MiB/s · about 15 s left"},
        {"slower lately: the rate is of the last few seconds, not since the start",
         [](CBatchProgress& p) {
             // Ten seconds at 42 MiB/s ends at 420 MiB.
             fnSteadyUpload(p, 10000ms);
             // Then 2 MiB/s for ten more seconds: 440 MiB by 20 s, and (1505 − 440) / 2 ≈ 532 s
             // left, which the line writes as "about 9 min".
             for (auto at = 10100ms; at <= 20000ms; at += 100ms)
                 p.fnTransfer(420 * kMiB +
                                  static_cast<std::uint64_t>(2.0 * kMiB * (at - 10000ms).count() / 1000),
                              1505 * kMiB, kStart + at);
         },
         kStart + 20000ms,
         "Photo 2 of 3 · glacier-02.tif · 440 MiB of 1.47 GiB · 2 MiB/s · about 9 min left"},
        {"no byte for 9 s: still the bytes", [](CBatchProgress& p) { fnSteadyUpload(p, 1000ms); },
         kStart + 10000ms, "Photo 2 of 3 · glacier-02.tif · 42 MiB of 1.47 GiB"},
        {"stall: no byte for 12 s", [](CBatchProgress& p) { fnSteadyUpload(p, 1000ms); }, kStart + 13000ms,
         "Waiting for the service… (no reply for 12 s)"},
        {"stall counts up to the stall limit and no further",
         [](CBatchProgress& p) { fnSteadyUpload(p, 1000ms); }, kStart + 500s,
         "Waiting for the service… (no reply for 60 s)"},
        {"conversion", [](CBatchProgress& p) { p.fnPreparing(); }, kStart,
         "Preparing glacier-02.tif for the service…"},
        {"waiting after 429, 7 of 10 s left",
         [](CBatchProgress& p) {
             fnSteadyUpload(p, 1000ms);
             // A wait of 10 s from kStart + 2 s; asked at kStart + 5 s, 3 s have passed and 7 are
             // left.
             p.fnWaiting(10, kStart + 2000ms);
         },
         kStart + 5000ms, "The service asks Corvalen to wait (too many requests); trying again in 7 s."},
        {"the request sent again after the wait starts afresh",
         [](CBatchProgress& p) {
             fnSteadyUpload(p, 1000ms);
             p.fnWaiting(1, kStart + 2000ms);
             // A fresh transfer of zero bytes ends the wait: the line shows "0 bytes" with no rate
             // and no stall.
             p.fnTransfer(0, 1505 * kMiB, kStart + 3000ms);
         },
         kStart + 3000ms, "Photo 2 of 3 · glacier-02.tif · 0 bytes of 1.47 GiB"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szState);
        // A new object for each case, so no case's reports leak into the next; the stall case at
        // 500 s expects the count to stop at this 60.
        CBatchProgress progress(60);
        progress.fnBeginBatch(3);
        progress.fnPhotosDone(1);
        // Index 1 is "Photo 2"; the line shows only the file's name, never its folder.
        progress.fnBeginPhoto(1, "/home/ann/scans/glacier-02.tif");
        test.m_fnDrive(progress);
        EXPECT_EQ(progress.fnLine(test.m_now), test.m_strLine);
    }
}

// The bar moves with the bytes: the photos done plus the part of the current one sent, while the
// percentage (not worked out here) still counts whole photos.
TEST(CBatchProgressTest, BarMovesWithTheBytesOfTheBatch)
{
    CBatchProgress progress;
    progress.fnBeginBatch(4);
    ASSERT_GT(progress.fnBarMax(), 0);
    EXPECT_EQ(progress.fnBarPosition(), 0);
    progress.fnBeginPhoto(0, "a.tif");
    progress.fnTransfer(250, 1000, kStart);
    // 250 of 1000 bytes of the first of four photos is 1/4 × 1/4 = 1/16 of the bar.
    EXPECT_EQ(progress.fnBarPosition(), progress.fnBarMax() / 16); // a quarter of the first of four
    progress.fnPhotosDone(1);
    progress.fnBeginPhoto(1, "b.tif");
    progress.fnTransfer(500, 1000, kStart + 1s);
    // One photo done plus half of the second: 1.5 / 4 = 3/8.
    EXPECT_EQ(progress.fnBarPosition(), progress.fnBarMax() * 3 / 8); // one and a half of four
    progress.fnPhotosDone(4);
    EXPECT_EQ(progress.fnBarPosition(), progress.fnBarMax());
    // A batch too long for a thousand steps a photo still fits the bar's int.
    progress.fnBeginBatch(5'000'000);
    progress.fnPhotosDone(5'000'000);
    EXPECT_EQ(progress.fnBarPosition(), progress.fnBarMax());
    // Even with five million photos, the bar keeps at least one step per photo.
    EXPECT_GE(progress.fnBarMax(), 5'000'000);
}

TEST(CBatchProgressTest, SizesAsTheLineWritesThem)
{
    // 1023 bytes stays in bytes while 1024 becomes KiB, and 1 MiB short of 1 GiB still shows as
    // 1023 MiB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {876 * kMiB + kMiB / 2, "876 MiB"},
        {1024 * kMiB - 1, "1023 MiB"},
        {1505 * kMiB, "1.47 GiB"},
    };
    // The byte count is streamed into any failure so the failing row can be told apart.
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(fnProgressSize(bytes), text) << bytes;
}
} // namespace
