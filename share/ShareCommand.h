#pragma once

#include "HttpTransport.h"
#include "PinterestApi.h"
#include "ServiceConfig.h"
#include "ShareState.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the Share command needs of the windows around it.
class IShareView
{
public:
    virtual ~IShareView() = default;
    // A message box titled "Corvalen"; problem adds the warning icon.
    virtual void fnShowMessage(const std::string& text, bool problem) = 0;
    // While held, transport failures are not shown one by one; the command reports them itself.
    virtual void fnHoldTransportErrors(bool hold) = 0;
    virtual void fnBeginBatch(int photoCount) = 0; // main window disabled, progress window shown
    virtual void fnSetBatchPosition(int position) = 0;
    virtual void fnEndBatch() = 0; // progress window gone, main window enabled
    virtual void fnPumpEvents() = 0;
    virtual void fnOpenBoardPage(const std::string& url) = 0; // default browser, not waited for
    virtual void fnEndDialog(int result) = 0;
};

// A photo that was not pinned, and why.
struct CPhotoFailure
{
    int m_nIndex = 0;
    std::string m_strPath;
    std::string m_strReason;
};

// The Share command: make sure the board exists, pin every photo of the photo list, then show
// the board page and end the main window. Photos pinned once in this run are remembered, so a
// Share after a failed batch sends only what is still missing.
class CShareCommand
{
public:
    CShareCommand(CShareState& state, CPinterestApi& api, CHttpTransport& http, const CServiceConfig& config,
                  IShareView& view, std::string photoListPath);

    void fnOnShare();
    // 1 when the list named at least one photo and every photo is pinned; else 0 (see fnFailures).
    int fnUploadPhotos(const std::string& photoListPath);

    // Why the last batch did not succeed: the photos that failed, or one entry for the list itself.
    const std::vector<CPhotoFailure>& fnFailures() const { return m_failures; }
    std::string fnFailureMessage() const;
    std::string fnBoardPageUrl() const;

private:
    bool fnEnsureBoard(std::string& reason);
    bool fnCheckPhotoList(const std::string& path);
    bool fnUploadOne(int index, const std::string& path, const std::string& board);
    std::string fnUploadKey(int index, const std::string& path, const std::string& board) const;

    CShareState& m_state;
    CPinterestApi& m_api;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
    IShareView& m_view;
    std::string m_strPhotoListPath;
    std::set<std::string> m_pinned;
    std::vector<CPhotoFailure> m_failures;
};

// Opens a photo once for sending. Empty when it is a readable regular file (photo and size filled
// in, the checks made on the open file); else why it cannot be sent. Folders, FIFOs and devices
// are refused without being read.
std::string fnOpenPhotoFile(const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                            std::uint64_t& size);
