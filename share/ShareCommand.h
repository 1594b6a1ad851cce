#pragma once

#include "BodyFile.h"
#include "Result.h"
#include "ServiceDialect.h"
#include "ShareState.h"

#include <cstdint>
#include <functional>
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
    std::string fnBoardPageUrl() const;

private:
    bool fnCheckPhotoList(const std::string& path);
    // Pins photos 0 .. count-1, naming each by pathOf; false when one failed.
    bool fnUploadBatch(long long count, const std::function<std::string(int)>& pathOf);
    bool fnUploadOne(int index, const std::string& path, const std::string& board);
    // Names photos first .. count-1 not yet pinned as not sent, after the batch stopped.
    void fnNameUnsent(int first, long long count, const std::function<std::string(int)>& pathOf,
                      const std::string& board);
    std::string fnUploadKey(int index, const std::string& path, const std::string& board) const;

    CShareState& m_state;
    IServiceDialect& m_dialect;
    IShareView& m_view;
    CPhotoSource m_photos;
    std::set<std::string> m_pinned;
    std::vector<CPhotoFailure> m_failures;
    long long m_nMoreUnsent = 0; // entries after the stop beyond those named in m_failures
    bool m_bSignedOut = false;   // the last batch stopped because the sign-in is no longer taken
};

// Opens a photo once for sending. Empty when it is a readable regular file (photo and size filled
// in, the checks made on the open file); else why it cannot be sent. Folders, FIFOs and devices
// are refused without being read.
std::string fnOpenPhotoFile(const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                            std::uint64_t& size);
