/*
 * Holds the progress state for a batch of photos and turns it into a bar position and a status
 * line. The controller calls fnBeginBatch once, then fnBeginPhoto, fnPreparing, fnTransfer and
 * fnWaiting as each photo moves on, and fnPhotosDone as photos finish. fnBarPosition and fnLine
 * read that state at the time given. fnTransfer records byte samples trimmed to the rate window,
 * and fnRate derives the speed and time left from them.
 */
#include "controller/BatchProgress.h"

#include "translations/Tr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {
using std::chrono::duration;
using std::chrono::milliseconds;

// Caps the bar steps per photo. This keeps the bar fine-grained for short batches.
constexpr int kMostStepsPerPhoto = 1000;
// Transfer reports that arrive closer together than this add no new sample, which keeps the sample
// list short on fast transfers.
constexpr milliseconds kSampleEvery{100};
const std::string kDot = " \u00B7 ";

double fnSeconds(std::chrono::steady_clock::duration span)
{
    return duration<double>(span).count();
}

// "about 20 s left": seconds up to five by five below a minute, then whole minutes.
std::string fnTimeLeft(double seconds)
{
    // Below 59.5 s the value is rounded up to a multiple of five, with five as the least. For
    // example, 12.3 s shows as 15 s and 0.4 s as 5 s. From 59.5 s on it is rounded to the nearest
    // minute: 59.5 s shows as 1 min and 150 s as 3 min.
    if (seconds < 59.5) {
        const long rounded = std::max(5L, static_cast<long>(std::ceil(seconds / 5)) * 5);
        return fnFill(fnTr("BatchProgress", "about %1 s left"), {std::to_string(rounded)});
    }
    return fnFill(fnTr("BatchProgress", "about %1 min left"), {std::to_string(std::lround(seconds / 60))});
}

std::string fnFileName(const std::string& path)
{
    // With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    return path.substr(path.find_last_of('/') + 1);
}
} // namespace

// Each unit is truncated, not rounded: 1536 bytes shows as "1 KiB". Only GiB gets two decimals.
std::string fnProgressSize(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes < kKiB)
        return fnFill(fnTr("BatchProgress", "%1 bytes"), {std::to_string(bytes)});
    if (bytes < kMiB)
        return std::to_string(bytes / kKiB) + " KiB";
    if (bytes < kGiB)
        return std::to_string(bytes / kMiB) + " MiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    return text;
}

void CBatchProgress::fnBeginBatch(int photoCount)
{
    m_nPhotoCount = std::max(photoCount, 0);
    // Chooses the steps per photo so that count × steps stays within int. For example, 3 photos
    // get 1000 steps each and 5,000,000 photos get 429. A count of 0 divides by 1 and gets 1000.
    m_nStepsPerPhoto = std::clamp(INT_MAX / std::max(m_nPhotoCount, 1), 1, kMostStepsPerPhoto);
    m_nDone = 0;
    // Clears the per-photo state with no name, so fnLine shows nothing until the first photo
    // begins.
    fnBeginPhoto(0, {});
}

void CBatchProgress::fnBeginPhoto(int index, const std::string& path)
{
    m_nIndex = index;
    m_strName = fnFileName(path);
    m_eState = EState::Idle;
    m_nSent = m_nTotal = 0;
    m_samples.clear();
}

void CBatchProgress::fnPhotosDone(int done)
{
    m_nDone = done;
    m_eState = EState::Idle;
    m_nSent = m_nTotal = 0;
    m_samples.clear();
}

void CBatchProgress::fnPreparing()
{
    m_eState = EState::Preparing;
}

void CBatchProgress::fnTransfer(std::uint64_t sent, std::uint64_t total, CTime now)
{
    // A new request has begun when the state was not Sending, when sent went backwards, or when
    // total changed. In that case the samples and the stall clock start again from zero.
    if (m_eState != EState::Sending || sent < m_nSent || total != m_nTotal) { // a request of its own
        m_eState = EState::Sending;
        m_samples.clear();
        m_nSent = 0;
        m_lastMove = now;
    }
    // Only growth in sent bytes resets the stall clock. Repeated reports of the same count let it
    // run on.
    if (sent > m_nSent)
        m_lastMove = now;
    m_nSent = sent;
    m_nTotal = total;
    if (m_samples.empty() || now - m_samples.back().m_time >= kSampleEvery)
        m_samples.push_back({now, sent});
    // One sample at or before the window's start is kept, to measure the whole window.
    while (m_samples.size() > 1 && m_samples[1].m_time <= now - kRateWindow)
        m_samples.pop_front();
}

void CBatchProgress::fnWaiting(long seconds, CTime now)
{
    m_eState = EState::Waiting;
    m_waitUntil = now + std::chrono::seconds(seconds);
}

int CBatchProgress::fnBarPosition() const
{
    // Finished photos count their full steps, and the current photo adds its sent fraction. For
    // example, with 1000 steps, 1 photo done and 250 of 1000 bytes sent, the position is 1250.
    // min() keeps sent bytes from exceeding total.
    std::uint64_t position =
        static_cast<std::uint64_t>(m_nDone) * static_cast<std::uint64_t>(m_nStepsPerPhoto);
    if (m_nTotal > 0 && m_nDone < m_nPhotoCount)
        position += static_cast<std::uint64_t>(static_cast<double>(std::min(m_nSent, m_nTotal)) /
                                               static_cast<double>(m_nTotal) * m_nStepsPerPhoto);
    return static_cast<int>(std::min<std::uint64_t>(position, static_cast<std::uint64_t>(fnBarMax())));
}

double CBatchProgress::fnRate(CTime now, std::chrono::steady_clock::duration& span) const
{
    span = {};
    if (m_samples.empty())
        return 0;
    auto first = m_samples.begin();
    // Repeats the trimming done in fnTransfer, because now may be later than the last sample.
    while (std::next(first) != m_samples.end() && std::next(first)->m_time <= now - kRateWindow)
        ++first;
    span = now - first->m_time;
    // The rate is 0 until kRateAfter has passed or while nothing new was sent. The line then shows
    // no speed.
    if (span < kRateAfter || m_nSent <= first->m_nSent)
        return 0;
    return static_cast<double>(m_nSent - first->m_nSent) / fnSeconds(span);
}

std::string CBatchProgress::fnSendingLine(CTime now) const
{
    // Once nothing has moved for kStallShownAfter, a stall message replaces the line. The seconds
    // it shows stop at m_nStallSeconds.
    if (now - m_lastMove >= kStallShownAfter) {
        const long still = std::min(static_cast<long>(fnSeconds(now - m_lastMove)), m_nStallSeconds);
        return fnFill(fnTr("BatchProgress", "Waiting for the service\u2026 (no reply for %1 s)"),
                      {std::to_string(still)});
    }
    std::string line =
        fnPhotoOf() + kDot + m_strName + kDot +
        fnFill(fnTr("BatchProgress", "%1 of %2"), {fnProgressSize(m_nSent), fnProgressSize(m_nTotal)});
    std::chrono::steady_clock::duration span{};
    const double rate = fnRate(now, span);
    if (rate <= 0)
        return line;
    line += kDot + fnProgressSize(static_cast<std::uint64_t>(rate)) + "/s";
    // Time left is shown only after the rate has been measured over kSteadyAfter, and only while
    // bytes remain to be sent.
    if (span >= kSteadyAfter && m_nSent < m_nTotal)
        line += kDot + fnTimeLeft(static_cast<double>(m_nTotal - m_nSent) / rate);
    return line;
}

std::string CBatchProgress::fnLine(CTime now) const
{
    switch (m_eState) {
    case EState::Preparing:
        return fnFill(fnTr("BatchProgress", "Preparing %1 for the service\u2026"), {m_strName});
    case EState::Waiting: {
        // Rounds up and never goes below zero: 2.1 s left shows as 3 s.
        const long left = std::max(0L, static_cast<long>(std::ceil(fnSeconds(m_waitUntil - now))));
        return fnFill(fnTr("BatchProgress",
                           "The service asks Corvalen to wait (too many requests); trying again in %1 s."),
                      {std::to_string(left)});
    }
    case EState::Sending:
        return fnSendingLine(now);
    case EState::Idle:
        break;
    }
    // Idle with no name, as at the start of a batch, shows nothing.
    if (m_strName.empty())
        return {};
    return fnPhotoOf() + kDot + m_strName;
}

// "Photo 2 of 3"
std::string CBatchProgress::fnPhotoOf() const
{
    // m_nIndex counts from zero, so one is added for display.
    return fnFill(fnTr("BatchProgress", "Photo %1 of %2"),
                  {std::to_string(m_nIndex + 1), std::to_string(m_nPhotoCount)});
}
