/*
 * Pins a batch of photos to the user's board through the service dialect and builds the report of
 * what was not pinned. The photos are named by an INI photo list or given directly. fnOnShare
 * checks the sign-in and the board, then fnUploadBatch walks the indices and calls fnUploadOne for
 * each. fnUploadOne opens the photo, or takes the one fnOpenAhead opened; when an earlier send had
 * no known outcome, it looks on the board first, then sends through fnSend. Keys made of the
 * board, index and path record pinned photos in m_pinned and uncertain sends in m_unknown, and
 * both outlive a batch, so a later Share skips what is pinned and checks what is uncertain.
 */
#include "share/ShareCommand.h"

#include "ini/IniFile.h"
#include "rules/PinService.h"
#include "translations/Tr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The INI section that holds PhotoNumber and the PhotoFileName<i> keys.
constexpr const char* kSection = "Photos";
constexpr int kFirstListFailure = -1; // index of a failure that concerns the list, not a photo
constexpr int kMostUnsentNamed = 20;  // photos named one by one after a batch stopped; the rest counted

// A photo as the report names it: its path, or its list entry when the list names no file.
std::string fnPhotoName(const CPhotoFailure& failure)
{
    // An entry whose path is empty is named by its key instead, so index 4 reads "PhotoFileName4".
    return failure.m_strPath.empty() ? "PhotoFileName" + std::to_string(failure.m_nIndex) : failure.m_strPath;
}
} // namespace

std::string fnOpenPhotoFile(const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                            std::uint64_t& size)
{
    // An empty path is refused before any open is tried, and photo and size are left as they were.
    if (path.empty())
        return fnTr("ShareCommand", "no file is named.");
    photo = CBodyFile::fnOpen(path);
    return photo->fnCheckRegular(size);
}

CShareCommand::CShareCommand(CShareState& state, IServiceDialect& dialect, IShareView& view,
                             CPhotoSource photos)
    : m_state(state), m_dialect(dialect), m_view(view), m_photos(std::move(photos))
{}

CResult CShareCommand::fnOnShare()
{
    // Without an access token, nothing is cleared or sent.
    if (m_state.m_strAccessToken.empty())
        return CResult::fnRefusal(0, fnTr("ShareCommand", "Log In, Please."));
    // The state of the previous batch is reset here, but m_pinned and m_unknown are kept, so a
    // retry sends only what is still missing.
    m_failures.clear();
    m_nMoreUnsent = 0;
    m_bSignedOut = false;
    // Pins sent to a board that is not there would all be refused: stop here with the reason.
    if (const CResult board = m_dialect.fnEnsureBoard(); !board) {
        CResult failed = CResult::fnRefusal(
            board.m_nStatus,
            fnFill(fnTr("ShareCommand", "The board \"%1\" could not be found or created: %2"),
                   {kBoardName, board.m_strText}));
        // The board's sign-in state is passed on, so the caller can ask the user to sign in again.
        failed.m_bSignedOut = board.m_bSignedOut;
        return failed;
    }
    bool done = false;
    if (m_photos.fnIsDirect()) {
        const auto& photos = m_photos.m_photos;
        // Direct photos are indexed straight from the vector, so their count is its size.
        done = fnUploadBatch(static_cast<long long>(photos.size()), [&](int i) { return photos[i]; });
    } else {
        // The && stops the upload when the list file is missing. Only 1 from fnUploadPhotos counts
        // as done.
        done = fnCheckPhotoList(m_photos.m_strListPath) && fnUploadPhotos(m_photos.m_strListPath) == 1;
    }
    if (done)
        return CResult::fnDone();
    CResult failed = CResult::fnRefusal(0, fnFailureMessage());
    failed.m_bSignedOut = m_bSignedOut;
    return failed;
}

bool CShareCommand::fnCheckPhotoList(const std::string& path)
{
    // Only whether the path exists is checked here. Reading the list and checking its entries
    // happen in fnUploadPhotos.
    struct stat info
    {
    };
    if (path.empty())
        m_failures.push_back(
            {kFirstListFailure, path, fnTr("ShareCommand", "Corvalen was started without a photo list.")});
    else if (stat(path.c_str(), &info) != 0)
        m_failures.push_back({kFirstListFailure, path,
                              fnFill(fnTr("ShareCommand", "The photo list \"%1\" does not exist."), {path})});
    return m_failures.empty();
}

int CShareCommand::fnUploadPhotos(const std::string& photoListPath)
{
    m_failures.clear();
    m_nMoreUnsent = 0;
    const CIniFile list = CIniFile::fnLoad(photoListPath);
    const std::optional<long long> number = list.fnFindInteger(kSection, "PhotoNumber");
    const long long count = number.value_or(0);
    // Indices are int, so PhotoNumber must lie between 1 and INT32_MAX. A missing key gives 0,
    // which is reported as naming no photos, while -3 or 2^40 is reported as invalid.
    if (count <= 0 || count > INT32_MAX) {
        const std::string why =
            count < 0 || count > INT32_MAX
                ? fnTr("ShareCommand", "The photo list \"%1\" has an invalid PhotoNumber.")
                : fnTr("ShareCommand",
                       "The photo list \"%1\" names no photos (PhotoNumber is missing or 0).");
        m_failures.push_back({kFirstListFailure, photoListPath, fnFill(why, {photoListPath})});
        return 0;
    }
    return fnUploadBatch(
               count,
               [&](int i) { return list.fnGetString(kSection, "PhotoFileName" + std::to_string(i), ""); })
               ? 1
               : 0;
}

// Reports the batch through the view and returns true only when no failure was recorded.
bool CShareCommand::fnUploadBatch(long long count, const std::function<std::string(int)>& pathOf)
{
    // m_found describes only the last batch, so it is cleared at the start of each one.
    m_found.clear();
    m_view.fnBeginBatch(static_cast<int>(count));
    m_view.fnPumpEvents();
    // Read once per batch and put into every key, so a pin is remembered only for the board it was
    // made on.
    const std::string board = m_dialect.fnBoardPageUrl(); // names the board the pins are remembered for
    for (int i = 0; i < count; ++i) {
        if (!fnUploadOne(i, count, pathOf, board)) {
            // A photo that cannot be opened (or a sign-in no longer taken) ends the batch; the
            // photos after it are named too, so the report lists every photo that was not sent.
            fnNameUnsent(i + 1, count, pathOf, board);
            break;
        }
        m_view.fnSetBatchPosition(i + 1);
        m_view.fnPumpEvents();
    }
    // Tells the dialect that no next photo is coming, and m_ahead is dropped, so nothing readied
    // in advance outlives the batch.
    m_dialect.fnPrepareNext(nullptr, 0, {}); // what was readied for a photo not sent goes
    m_ahead = {};
    m_view.fnEndBatch();
    return m_failures.empty();
}

void CShareCommand::fnNameUnsent(int first, long long count, const std::function<std::string(int)>& pathOf,
                                 const std::string& board)
{
    // The failure that stopped the batch is always the last one recorded, since both ways
    // fnUploadOne returns false push a failure first.
    const std::string reason = fnFill(fnTr("ShareCommand", "not sent, since the batch stopped at %1."),
                                      {fnPhotoName(m_failures.back())});
    int named = 0;
    int i = first;
    for (; i < count && named < kMostUnsentNamed; ++i) {
        const std::string path = pathOf(i);
        // Entries already pinned in an earlier batch are not named as unsent.
        if (!m_pinned.count(fnUploadKey(i, path, board))) {
            m_failures.push_back({i, path, reason});
            ++named;
        }
    }
    // Everything from where the loop stopped is counted, pinned or not. With count 50 and first 3,
    // entries 3 to 22 are named (when none were pinned before), i ends at 23, and 27 more are
    // counted.
    m_nMoreUnsent = count - i;
}

// false when the batch must stop here (the photo cannot be opened); upload failures go on.
bool CShareCommand::fnUploadOne(int index, long long count, const std::function<std::string(int)>& pathOf,
                                const std::string& board)
{
    const std::string path = pathOf(index);
    const std::string key = fnUploadKey(index, path, board);
    // Already pinned in this run, so it is skipped without being opened or shown.
    if (m_pinned.count(key))
        return true;
    m_view.fnBeginPhoto(index, path);
    std::uint64_t size = 0;
    std::shared_ptr<const CBodyFile> photo;
    if (std::string problem = fnOpen(index, path, photo, size); !problem.empty()) {
        // A list entry without a path gets a reason that names its missing key. Direct photos have
        // no keys, so they keep the generic reason.
        if (path.empty() && !m_photos.fnIsDirect())
            problem = fnFill(fnTr("ShareCommand", "PhotoFileName%1 is missing from the photo list."),
                             {std::to_string(index)});
        m_failures.push_back({index, path, problem});
        return false;
    }
    const std::string title = fnPinTitle(path);
    // A photo sent whole without a known outcome (before, or just now) may be on the board: it is
    // looked for there before it is sent again, and sent at most twice in a batch. Where the
    // board cannot be read (v1), it is not sent again in the same batch.
    CResult pinned;
    // Attempt 0 first looks on the board, but only when an earlier batch left this key uncertain.
    // If that send went whole without an outcome, attempt 1 reads the board and, when the photo is
    // not there, sends it a second and last time.
    for (int attempt = 0;; ++attempt) {
        bool found = false, looked = false;
        if (const CResult read = fnLookOnBoard(key, title, found, looked); !read)
            return fnFailed(index, path, read.m_strText, read);
        if (found) {
            m_found.push_back({index, path, fnTr("ShareCommand", "pinned (found on the board)")});
            return true;
        }
        // Only reached on attempt 1, where pinned holds the result of the first send; a dialect
        // that could not read the board gives no safe way to send again.
        if (attempt == 1 && !looked)
            return fnFailed(index, path, pinned.m_strText, pinned);
        // Only on the first attempt, so a second send does not open the next photo again. Doing it
        // before the send lets the dialect ready that photo in advance.
        if (attempt == 0 && index + 1 < count)
            fnOpenAhead(index + 1, pathOf(index + 1), board);
        pinned = fnSend(key, photo, size, title);
        if (pinned)
            return true;
        // A send that did not go whole has no doubt about its outcome, so it fails at once and
        // does not loop.
        if (!pinned.m_bSentWhole || attempt == 1)
            return fnFailed(
                index, path,
                pinned.m_bSentWhole
                    ? fnFill(fnTr("ShareCommand",
                                  "%1 Corvalen looks for it on the board before it sends it again."),
                             {pinned.m_strText})
                    : pinned.m_strText,
                pinned);
    }
}

bool CShareCommand::fnFailed(int index, const std::string& path, const std::string& reason,
                             const CResult& result)
{
    m_failures.push_back({index, path, reason});
    // The service no longer takes the sign-in (or will not be waited for any longer): every
    // further photo would be refused too.
    m_bSignedOut = result.m_bSignedOut;
    // True lets the batch go on after this failure. False ends it when the sign-in is gone or the
    // result stops the batch.
    return !m_bSignedOut && !result.m_bStopsBatch;
}

std::string CShareCommand::fnOpen(int index, const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                                  std::uint64_t& size)
{
    // The photo opened ahead is used only when both its index and its path match. It is moved out
    // and m_ahead is reset, so it is used once.
    if (m_ahead.m_nIndex == index && m_ahead.m_strPath == path && m_ahead.m_pPhoto) {
        photo = std::move(m_ahead.m_pPhoto);
        size = m_ahead.m_nSize;
        m_ahead = {};
        return {};
    }
    return fnOpenPhotoFile(path, photo, size);
}

void CShareCommand::fnOpenAhead(int index, const std::string& path, const std::string& board)
{
    // Reset first, so a photo readied for an earlier index can never be taken by mistake.
    m_ahead = {};
    if (m_pinned.count(fnUploadKey(index, path, board)))
        return;
    CAhead ahead{index, path, nullptr, 0};
    // An open failure is dropped here: fnOpen opens the file again at its turn and reports the
    // reason then.
    if (!fnOpenPhotoFile(path, ahead.m_pPhoto, ahead.m_nSize).empty())
        return; // said at its turn
    m_dialect.fnPrepareNext(ahead.m_pPhoto, ahead.m_nSize, fnPinTitle(path));
    m_ahead = std::move(ahead);
}

CResult CShareCommand::fnSend(const std::string& key, std::shared_ptr<const CBodyFile> photo,
                              std::uint64_t size, const std::string& title)
{
    // Taken before the post, so the later board search also covers a pin made while the request
    // was still on its way.
    const auto since = std::chrono::system_clock::now();
    std::string pinId;
    CResult pinned = m_dialect.fnPostPhoto(std::move(photo), size, title, pinId);
    if (pinned) {
        m_pinned.insert(key);
        m_unknown.erase(key);
    } else if (pinned.m_bSentWhole) {
        m_unknown.emplace(key, since); // the first such send counts: a pin from any of them is it
    }
    return pinned;
}

CResult CShareCommand::fnLookOnBoard(const std::string& key, const std::string& title, bool& found,
                                     bool& looked)
{
    found = looked = false;
    const auto unknown = m_unknown.find(key);
    // With no uncertain send recorded, the outcome is known, and the board is not read.
    if (unknown == m_unknown.end())
        return CResult::fnDone();
    CPinSearch search;
    CResult read = m_dialect.fnLookForPin(title, unknown->second, search);
    if (!read) {
        read.m_strText =
            fnFill(fnTr("ShareCommand", "it was sent, but no reply told whether it was pinned, and "
                                        "the board could not be read to see: %1"),
                   {read.m_strText});
        return read;
    }
    // When the dialect cannot read the board, looked stays false, and fnUploadOne then refuses a
    // second send.
    looked = search.m_bRead;
    if (search.m_bFound) {
        found = true;
        m_pinned.insert(key);
        m_unknown.erase(unknown);
    } else if (!search.m_bWhole) {
        return CResult::fnRefusal(
            0,
            fnTr("ShareCommand", "it was sent, but no reply told whether it was pinned, and the board holds "
                                 "more pins than Corvalen reads, so it was not sent again, lest it be pinned "
                                 "twice. Look for it on the board."));
    }
    return read;
}

// Joins the board, the index and the path with newlines, giving "B\n3\n/a.jpg". The same file at
// another index, or on another board, counts as a different photo.
std::string CShareCommand::fnUploadKey(int index, const std::string& path, const std::string& board) const
{
    return board + '\n' + std::to_string(index) + '\n' + path;
}

std::string CShareCommand::fnFailureMessage() const
{
    // A lone list-level failure, such as a missing file or an invalid PhotoNumber, is shown as its
    // text without a heading.
    if (m_failures.size() == 1 && m_failures.front().m_nIndex == kFirstListFailure)
        return m_failures.front().m_strReason;
    // Photos found on the board stand among the others, in the list's order.
    std::vector<CPhotoFailure> named = m_found;
    named.insert(named.end(), m_failures.begin(), m_failures.end());
    // The sort is stable, so when two entries share an index, the found entry comes before the
    // failure.
    std::stable_sort(named.begin(), named.end(),
                     [](const CPhotoFailure& a, const CPhotoFailure& b) { return a.m_nIndex < b.m_nIndex; });
    std::string text = fnTr("ShareCommand", "Not every photo could be pinned:") + "\n";
    for (const CPhotoFailure& failure : named)
        text += "\n\u2022 " + fnPhotoName(failure) + " \u2014 " + failure.m_strReason;
    if (m_nMoreUnsent > 0)
        text += "\n\u2022 " +
                fnFill(fnTr("ShareCommand", "%1 more entries of the list after these were not sent."),
                       {std::to_string(m_nMoreUnsent)});
    text += "\n\n";
    // The closing advice depends on whether the batch stopped because the sign-in is no longer
    // accepted.
    text += m_bSignedOut
                ? fnTr("ShareCommand", "The service asks you to sign in again. Photos already pinned "
                                       "stay on the board; once you have signed in, the rest are sent.")
                : fnTr("ShareCommand",
                       "Photos already pinned stay on the board; press Share to try the rest again.");
    return text;
}

std::string CShareCommand::fnFoundNotice() const
{
    // Empty when no reply was lost, so the caller can skip the notice.
    if (m_found.empty())
        return {};
    std::string text =
        fnTr("ShareCommand", "Every photo is on the board. The service's reply to these was lost on "
                             "the way, so Corvalen looked on the board and found them there rather "
                             "than pin them twice:") +
        "\n";
    for (const CPhotoFailure& found : m_found)
        text += "\n\u2022 " + fnPhotoName(found) + " \u2014 " + found.m_strReason;
    return text;
}

// Forwarded from the dialect, which also supplies the board part of every upload key.
std::string CShareCommand::fnBoardPageUrl() const
{
    return m_dialect.fnBoardPageUrl();
}
