#pragma once

#include "HttpTransport.h"
#include "PinService.h"
#include "ServiceConfig.h"
#include "ServiceDialect.h"
#include "ShareState.h"

#include <functional>
#include <string>

// Waits the given seconds while the window stays responsive, saying why; false when the run is
// to end instead.
using FnServiceWait = std::function<bool(long seconds, const std::string& why)>;

// The service's current API (v5): OAuth with the user's registered app (HTTP Basic), JSON replies
// read with a JSON parser, boards listed page by page, pins as JSON with the image in base64,
// made from the file while it is sent; photos it cannot take as they are are converted to JPEG.
class CPinterestApiV5 : public IServiceDialect
{
public:
    static constexpr const char* kScope = "boards:read,boards:write,pins:read,pins:write,user_accounts:read";
    static constexpr std::uint64_t kMaxImageBytes = ::kMaxImageBytes; // what the service takes as it is
    static constexpr int kTries = 3;                                  // of a request answered with 429

    CPinterestApiV5(CShareState& state, CHttpTransport& http, const CServiceConfig& config);

    // How a wait for the service (after a 429) is spent; without one, the thread sleeps.
    void fnSetWait(FnServiceWait wait) { m_fnWait = std::move(wait); }
    // Called about every 50 ms while a photo is converted (off this thread); false abandons the
    // conversion. Without one, the thread just waits.
    void fnSetPump(std::function<bool()> pump) { m_fnPump = std::move(pump); }

    std::string fnAuthorizationUrl(const std::string& state) const override;
    CResult fnExchangeCode(const std::string& code) override;
    CResult fnWhoAmI() override;
    CResult fnEnsureBoard() override;
    CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                        std::string& pinId) override;
    std::string fnBoardPageUrl() const override;

    const std::string& fnBoardId() const { return m_strBoardId; }

private:
    std::string fnBearer() const;
    // Runs a request again while it is answered with 429, waiting as the reply asks (else 2, 4,
    // 8 s), kTries times at most.
    CResult fnWithRetries(const std::function<CResult()>& request);
    CResult fnFindBoard(bool& found);
    CResult fnCreateBoard();

    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
    FnServiceWait m_fnWait;
    std::function<bool()> m_fnPump;
    std::string m_strBoardId;
};
