#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

// What the progress window shows of a batch, worked out without any widget: where the bar
// stands in the bytes of the batch (the photos done and the part of the current one sent), and
// one line of words under it. The percentage label still counts whole photos (fnPercentText).
// Every time comes from the caller, so a test can pass a clock of its own.
//
//   "Photo 2 of 3 · glacier-02.tif · 876 MiB of 1.47 GiB · 42 MiB/s · about 20 s left"
//   "Waiting for the service… (no reply for 12 s)"        no byte moved for kStallShownAfter
//   "Preparing glacier-02.tif for the service…"            while it is converted
//   "The service asks Corvalen to wait (too many requests); trying again in 3 s."
class CBatchProgress
{
public:
    using CTime = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds kStallShownAfter{10};
    static constexpr std::chrono::seconds kRateWindow{5};        // the rate is taken over this long
    static constexpr std::chrono::milliseconds kRateAfter{1000}; // no rate from less than this
    static constexpr std::chrono::seconds kSteadyAfter{3};       // nor the time left before this

    // stallSeconds: how long the transport lets a transfer stand still before it fails.
    explicit CBatchProgress(long stallSeconds = 60) : m_nStallSeconds(stallSeconds) {}

    void fnBeginBatch(int photoCount);
    // The batch turns to photo index (from 0) at path.
    void fnBeginPhoto(int index, const std::string& path);
    void fnPhotosDone(int done);
    void fnPreparing();
    // Bytes of the request body sent so far (a new request starts again from 0).
    void fnTransfer(std::uint64_t sent, std::uint64_t total, CTime now);
    // The service asked for a pause of seconds after "too many requests".
    void fnWaiting(long seconds, CTime now);

    // The bar's range is 0 .. fnBarMax(); both stay within an int.
    int fnBarMax() const { return m_nPhotoCount * m_nStepsPerPhoto; }
    int fnBarPosition() const;
    std::string fnLine(CTime now) const;

private:
    enum class EState
    {
        Idle,
        Preparing,
        Sending,
        Waiting,
    };
    struct CSample
    {
        CTime m_time;
        std::uint64_t m_nSent;
    };
    std::string fnSendingLine(CTime now) const;
    std::string fnPhotoOf() const;
    // Bytes a second over the last kRateWindow; 0 while unknown. span: how long it was measured.
    double fnRate(CTime now, std::chrono::steady_clock::duration& span) const;

    long m_nStallSeconds;
    int m_nPhotoCount = 0;
    int m_nStepsPerPhoto = 1;
    int m_nDone = 0;
    int m_nIndex = 0;
    std::string m_strName;
    EState m_eState = EState::Idle;
    std::uint64_t m_nSent = 0, m_nTotal = 0;
    CTime m_lastMove{};            // when a byte last moved (or the request began)
    CTime m_waitUntil{};           // the end of a pause the service asked for
    std::deque<CSample> m_samples; // of the current request, the last kRateWindow and one before
};

// Bytes as the progress line writes them: "512 bytes", "12 KiB", "876 MiB", "1.47 GiB".
std::string fnProgressSize(std::uint64_t bytes);
