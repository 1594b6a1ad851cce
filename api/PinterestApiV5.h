#pragma once

#include "HttpTransport.h"
#include "PinService.h"
#include "ServiceConfig.h"
#include "ServiceDialect.h"
#include "ShareState.h"

#include <functional>
#include <string>

// The service's current API (v5): OAuth with the user's registered app (HTTP Basic), JSON replies
// read with a JSON parser, boards listed page by page, pins as JSON with the image in base64,
// made from the file while it is sent; photos it cannot take as they are are converted to JPEG.
class CPinterestApiV5 : public IServiceDialect
{
public:
    static constexpr const char* kScope = "boards:read,boards:write,pins:read,pins:write,user_accounts:read";
    static constexpr std::uint64_t kMaxImageBytes = ::kMaxImageBytes; // what the service takes as it is
    static constexpr int kTries = 3;                                  // of a request answered with 429

    CPinterestApiV5(CShareState& state, CHttpTransport& http, const CServiceConfig& config,
                    CServiceHooks hooks = {});

    std::string fnAuthorizationUrl(const std::string& state) const override;
    CResult fnExchangeCode(const std::string& code) override;
    CResult fnWhoAmI() override;
    CResult fnRefreshSignIn(const std::string& refreshToken) override;
    CResult fnEnsureBoard() override;
    CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                        std::string& pinId) override;
    std::string fnBoardPageUrl() const override;

    const std::string& fnBoardId() const { return m_strBoardId; }

private:
    std::string fnBearer() const;
    // A token request (form) with the app's HTTP Basic credentials; the tokens of a good reply
    // go into the share state; pError, when given, receives a refusal's RFC 6749 error code.
    CResult fnRequestToken(const std::string& form, const std::string& refusal,
                           std::string* pError = nullptr);
    // Runs a request again while it is answered with 429, waiting as the reply asks (else 2, then
    // 4 s), kTries times at most, and no longer than a few minutes in all over a Share.
    CResult fnWithRetries(const std::function<CResult()>& request);
    CResult fnFindBoard(bool& found);
    CResult fnCreateBoard();

    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
    CServiceHooks m_hooks;
    std::string m_strBoardId;
    long m_nWaitedSeconds = 0; // after 429 replies, since the Share began
};
