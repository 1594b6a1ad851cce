#include "ShareCommand.h"

#include "IniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kSection = "Photos";
constexpr int kFirstListFailure = -1; // index of a failure that concerns the list, not a photo

// Keeps transport failures held for the life of one command.
class CHeldErrors
{
public:
    explicit CHeldErrors(IShareView& view) : m_view(view) { m_view.fnHoldTransportErrors(true); }
    ~CHeldErrors() { m_view.fnHoldTransportErrors(false); }
    CHeldErrors(const CHeldErrors&) = delete;
    CHeldErrors& operator=(const CHeldErrors&) = delete;

private:
    IShareView& m_view;
};

} // namespace

std::string fnOpenPhotoFile(const std::string& path, std::shared_ptr<const CBodyFile>& photo,
                            std::uint64_t& size)
{
    if (path.empty())
        return "no file is named.";
    photo = CBodyFile::fnOpen(path);
    return photo->fnCheckRegular(size);
}

CShareCommand::CShareCommand(CShareState& state, CPinterestApi& api, CHttpTransport& http,
                             const CServiceConfig& config, IShareView& view, std::string photoListPath)
    : m_state(state), m_api(api), m_http(http), m_config(config), m_view(view),
      m_strPhotoListPath(std::move(photoListPath))
{}

void CShareCommand::fnOnShare()
{
    if (m_state.m_strAccessToken.empty()) {
        m_view.fnShowMessage("Log In, Please.", false);
        return;
    }
    m_failures.clear();
    CHeldErrors held(m_view);
    m_state.m_strBoardSlug.clear();
    std::string reason;
    if (!fnEnsureBoard(reason)) {
        m_view.fnShowMessage(
            "The board \"" + std::string(kBoardName) + "\" could not be found or created: " + reason, true);
        return;
    }
    if (!fnCheckPhotoList(m_strPhotoListPath) || fnUploadPhotos(m_strPhotoListPath) != 1) {
        m_view.fnShowMessage(fnFailureMessage(), true);
        return;
    }
    m_view.fnOpenBoardPage(fnBoardPageUrl());
    m_view.fnEndDialog(8);
}

bool CShareCommand::fnEnsureBoard(std::string& reason)
{
    std::string boardId;
    if (m_api.fnFindBoard(kBoardSlug, boardId))
        return true;
    if (m_api.fnCreateBoard(kBoardName, m_state.m_strNote, boardId) && !m_state.m_strBoardSlug.empty())
        return true;
    // Pins sent to a board that is not there would all be refused: stop here with the reason.
    if (m_http.fnLastResult() != ETransportResult::Ok)
        reason = m_http.fnLastError();
    else
        reason = "the service refused it (HTTP status " + std::to_string(m_http.fnLastStatus()) + ").";
    return false;
}

bool CShareCommand::fnCheckPhotoList(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty())
        m_failures.push_back({kFirstListFailure, path, "Corvalen was started without a photo list."});
    else if (stat(path.c_str(), &info) != 0)
        m_failures.push_back({kFirstListFailure, path, "The photo list \"" + path + "\" does not exist."});
    return m_failures.empty();
}

int CShareCommand::fnUploadPhotos(const std::string& photoListPath)
{
    m_failures.clear();
    const CIniFile list = CIniFile::fnLoad(photoListPath);
    const std::optional<long long> number = list.fnFindInteger(kSection, "PhotoNumber");
    const long long count = number.value_or(0);
    if (count <= 0 || count > INT32_MAX) {
        const std::string why = count < 0 || count > INT32_MAX
                                    ? "has an invalid PhotoNumber."
                                    : "names no photos (PhotoNumber is missing or 0).";
        m_failures.push_back(
            {kFirstListFailure, photoListPath, "The photo list \"" + photoListPath + "\" " + why});
        return 0;
    }
    m_view.fnBeginBatch(static_cast<int>(count));
    m_view.fnPumpEvents();
    const std::string board = m_state.m_strUserName + "/" + m_state.m_strBoardSlug;
    for (int i = 0; i < count; ++i) {
        const std::string path = list.fnGetString(kSection, "PhotoFileName" + std::to_string(i), "");
        if (!fnUploadOne(i, path, board))
            break; // a photo that cannot be opened ends the batch
        m_view.fnSetBatchPosition(i + 1);
        m_view.fnPumpEvents();
    }
    m_view.fnEndBatch();
    return m_failures.empty() ? 1 : 0;
}

// false when the batch must stop here (the photo cannot be opened); upload failures go on.
bool CShareCommand::fnUploadOne(int index, const std::string& path, const std::string& board)
{
    const std::string key = fnUploadKey(index, path, board);
    if (m_pinned.count(key))
        return true;
    std::uint64_t size = 0;
    std::shared_ptr<const CBodyFile> photo;
    if (std::string problem = fnOpenPhotoFile(path, photo, size); !problem.empty()) {
        if (path.empty())
            problem = "PhotoFileName" + std::to_string(index) + " is missing from the photo list.";
        m_failures.push_back({index, path, problem});
        return false;
    }
    CRequestBody body;
    std::string error;
    CPinResult result;
    if (!m_api.fnMakePinBody(board, m_state.m_strNote, std::move(photo), size, body, error))
        m_failures.push_back({index, path, error});
    else if (m_api.fnPostPin(body, result) && result.m_bPinned)
        m_pinned.insert(key);
    else
        m_failures.push_back({index, path, result.m_strReason});
    return true;
}

std::string CShareCommand::fnUploadKey(int index, const std::string& path, const std::string& board) const
{
    return board + '\n' + std::to_string(index) + '\n' + path;
}

std::string CShareCommand::fnFailureMessage() const
{
    if (m_failures.size() == 1 && m_failures.front().m_nIndex == kFirstListFailure)
        return m_failures.front().m_strReason;
    std::string text = "Not every photo could be pinned:\n";
    for (const CPhotoFailure& failure : m_failures) {
        const std::string name = failure.m_strPath.empty()
                                     ? "PhotoFileName" + std::to_string(failure.m_nIndex)
                                     : failure.m_strPath;
        text += "\n\u2022 " + name + " \u2014 " + failure.m_strReason;
    }
    text += "\n\nPhotos already pinned stay on the board; press Share to try the rest again.";
    return text;
}

std::string CShareCommand::fnBoardPageUrl() const
{
    return m_config.m_strWebBase + "/" + fnPercentEncode(m_state.m_strUserName) + "/" +
           fnPercentEncode(m_state.m_strBoardSlug) + "/";
}
