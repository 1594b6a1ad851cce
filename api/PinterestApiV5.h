#pragma once

#include "api/HttpTransport.h"
#include "api/ServiceConfig.h"
#include "api/ServiceDialect.h"
#include "convert/PhotoPreparer.h"
#include "rules/PinService.h"
#include "state/ShareState.h"

#include <functional>
#include <nlohmann/json_fwd.hpp>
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
    CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size, const std::string& title,
                        std::string& pinId) override;
    // The next photo is converted (when it must be) while this one is sent: one conversion at a
    // time, and at most one converted photo waits for its turn.
    void fnPrepareNext(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                       const std::string& title) override;
    // Reads the board's pins page by page (kMostPinPages at most).
    CResult fnLookForPin(const std::string& title, std::chrono::system_clock::time_point since,
                         CPinSearch& search) override;
    std::string fnBoardPageUrl() const override;

    static constexpr int kMostPinPages = 20; // of 250 pins, read when looking for a pin
    // How much earlier than our clock says the service's clock may date a pin and still be taken
    // for the photo sent then.
    static constexpr std::chrono::seconds kClockSkew{30};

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
    CResult fnWalkPages(const std::string& path, int mostPages, const std::string& refusal,
                        const std::function<bool(const nlohmann::json& item)>& visit, bool& whole);
    CResult fnFindBoard(bool& found);
    CResult fnCreateBoard();
    // The photo ready to send: readied ahead when it is the one named by fnPrepareNext, else now.
    CPreparedPhoto fnPrepare(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                             const std::string& title);
    // Starts converting the photo named by fnPrepareNext, if any.
    void fnStartNext();
    std::unique_ptr<CPhotoPreparer::CPending> fnPrepareLogged(std::shared_ptr<const CBodyFile> photo,
                                                              std::uint64_t size, const std::string& title);

    // A photo to ready ahead, and its conversion once started.
    struct CAhead
    {
        std::shared_ptr<const CBodyFile> m_pPhoto;
        std::uint64_t m_nSize = 0;
        std::string m_strTitle;
        std::unique_ptr<CPhotoPreparer::CPending> m_pPending;
    };

    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
    CServiceHooks m_hooks;
    std::string m_strBoardId;
    long m_nWaitedSeconds = 0; // after 429 replies, since the Share began
    CAhead m_ahead;            // its conversion started
    CAhead m_next;             // named by fnPrepareNext, to start once the photo being sent is ready
};
