#pragma once

#include "api/Result.h"
#include "api/ServiceDialect.h"
#include "io/BodyFile.h"
#include "state/ShareState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the Share command needs of the windows around it while the batch runs.
class IShareView
{
public:
    virtual ~IShareView() = default;
    virtual void fnBeginBatch(int photoCount) = 0; // main window disabled, progress window shown
    virtual void fnSetBatchPosition(int position) = 0;
    // The batch turns to photo index (from 0) at path.
    virtual void fnBeginPhoto(int /*index*/, const std::string& /*path*/) {}
    virtual void fnEndBatch() = 0; // progress window gone, main window enabled
    virtual void fnPumpEvents() = 0;
};

// Where the photos of a run are named: a photo list file (INI), or the photos themselves, in order
// (given to the program directly, as "Open with" does).
struct CPhotoSource
{
    CPhotoSource(std::string listPath = {}) : m_strListPath(std::move(listPath)) {}
    CPhotoSource(const char* listPath) : m_strListPath(listPath) {}
    static CPhotoSource fnPhotos(std::vector<std::string> photos)
    {
        CPhotoSource source;
        source.m_photos = std::move(photos);
        return source;
    }
    bool fnIsDirect() const { return !m_photos.empty(); }

    std::string m_strListPath;
    std::vector<std::string> m_photos;
};

// A photo that was not pinned, and why.
struct CPhotoFailure
{
    int m_nIndex = 0;
    std::string m_strPath;
    std::string m_strReason;
};

// The Share command: make sure the board exists and pin every photo of the photo list. Photos
// pinned once in this run are remembered, so a Share after a failed batch sends only what is
// still missing. It shows nothing itself: its result says what became of it.
class CShareCommand
{
public:
    CShareCommand(CShareState& state, IServiceDialect& dialect, IShareView& view, CPhotoSource photos);

    // Done when every photo is pinned (the board's page is then fnBoardPageUrl()); otherwise the
    // text tells the user what was not done and why. Not signed in: "Log In, Please.".
    CResult fnOnShare();
    // 1 when the list named at least one photo and every photo is pinned; else 0 (see
    // fnFailureMessage).
    int fnUploadPhotos(const std::string& photoListPath);

    // Started with neither a photo list nor photos; photos given later take their place.
    bool fnHasNoPhotos() const { return !m_photos.fnIsDirect() && m_photos.m_strListPath.empty(); }
    void fnSetPhotos(std::vector<std::string> photos)
    {
        m_photos = CPhotoSource::fnPhotos(std::move(photos));
    }

    std::string fnFailureMessage() const;
    // After a batch in which every photo was pinned: the photos whose reply was lost and that were
    // then found on the board, as a notice; empty when there were none.
    std::string fnFoundNotice() const;
    std::string fnBoardPageUrl() const;

private:
    bool fnCheckPhotoList(const std::string& path);
    // Pins photos 0 .. count-1, naming each by pathOf; false when one failed.
    bool fnUploadBatch(long long count, const std::function<std::string(int)>& pathOf);
    bool fnUploadOne(int index, long long count, const std::function<std::string(int)>& pathOf,
                     const std::string& board);
    // Opens the photo, or takes the one opened ahead; empty, or why it cannot be sent.
    std::string fnOpen(int index, const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                       std::uint64_t& size);
    // Opens the photo at index when it is still to be pinned, and names it to the dialect as next.
    void fnOpenAhead(int index, const std::string& path, const std::string& board);
    // Sends the photo once. Sent whole without a known outcome: remembered, with when it was sent.
    CResult fnSend(const std::string& key, std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                   const std::string& title);
    // For a photo sent before without a known outcome: whether the board holds it (then pinned).
    // looked: the board was read (never when the outcome is known, or the dialect cannot look).
    CResult fnLookOnBoard(const std::string& key, const std::string& title, bool& found, bool& looked);
    // Reports the photo as not pinned; false when the batch must stop.
    bool fnFailed(int index, const std::string& path, const std::string& reason, const CResult& result);
    // Names photos first .. count-1 not yet pinned as not sent, after the batch stopped.
    void fnNameUnsent(int first, long long count, const std::function<std::string(int)>& pathOf,
                      const std::string& board);
    std::string fnUploadKey(int index, const std::string& path, const std::string& board) const;

    CShareState& m_state;
    IServiceDialect& m_dialect;
    IShareView& m_view;
    CPhotoSource m_photos;
    std::set<std::string> m_pinned;
    // Photos sent whole whose outcome no reply told, with when they were sent: the board is read
    // before they are sent again.
    std::map<std::string, std::chrono::system_clock::time_point> m_unknown;
    std::vector<CPhotoFailure> m_found; // pinned after all: found on the board (the last batch)
    // The photo after the current one, opened ahead so the dialect may ready it.
    struct CAhead
    {
        int m_nIndex = -1;
        std::string m_strPath;
        std::shared_ptr<const CBodyFile> m_pPhoto;
        std::uint64_t m_nSize = 0;
    } m_ahead;
    std::vector<CPhotoFailure> m_failures;
    long long m_nMoreUnsent = 0; // entries after the stop beyond those named in m_failures
    bool m_bSignedOut = false;   // the last batch stopped because the sign-in is no longer taken
};

// Opens a photo once for sending. Empty when it is a readable regular file (photo and size filled
// in, the checks made on the open file); else why it cannot be sent. Folders, FIFOs and devices
// are refused without being read.
std::string fnOpenPhotoFile(const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                            std::uint64_t& size);
