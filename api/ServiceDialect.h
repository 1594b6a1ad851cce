#pragma once

#include "api/Result.h"
#include "io/BodyFile.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kBoardSlug = "brevan-quillo";
inline constexpr const char* kBoardName = "Brevan Quillo";

// What looking for a pin on the board found.
struct CPinSearch
{
    bool m_bRead = false; // the board was read (false: the dialect cannot look)
    bool m_bFound = false;
    bool m_bWhole = true; // the whole board was read (false: it stopped at the most pages it reads)
};

// What the sign-in and the Share command need of the service, whatever version of its API is
// spoken. An implementation works on the run's share state: the token, the user name and the
// board it finds or makes are kept there.
class IServiceDialect
{
public:
    virtual ~IServiceDialect() = default;

    // The authorization page the browser pane opens; state comes back in the redirect.
    virtual std::string fnAuthorizationUrl(const std::string& state) const = 0;
    // Trades the authorization code for an access token (set in the share state only when the
    // reply held a non-empty one).
    virtual CResult fnExchangeCode(const std::string& code) = 0;
    // Looks up who the token belongs to; the user name goes into the share state.
    virtual CResult fnWhoAmI() = 0;
    // Trades a refresh token for an access token (and the new refresh token the reply brings),
    // both into the share state. A refusal of the token itself (expired, revoked) comes back
    // with m_bSignedOut set. Only v5 has refresh tokens.
    virtual CResult fnRefreshSignIn(const std::string& refreshToken)
    {
        (void)refreshToken;
        return CResult::fnRefusal(0, "This API of the service has no refresh tokens.");
    }
    // Finds the board kBoardName of the user, or makes it; its slug goes into the share state.
    virtual CResult fnEnsureBoard() = 0;
    // Pins one photo, opened already, on that board with the note and (where the API has titles)
    // the title; the pin's id into pinId. A failure whose m_bSentWhole is set may have been pinned
    // all the same.
    virtual CResult fnPostPhoto(std::shared_ptr<const CBodyFile> photo, std::uint64_t size,
                                const std::string& title, std::string& pinId) = 0;
    // The photo that will be pinned after the next fnPostPhoto: a dialect that converts photos may
    // ready it while that one is sent. Null: no photo follows (the batch ended), whatever was
    // readied goes. Nothing by default.
    virtual void fnPrepareNext(std::shared_ptr<const CBodyFile> /*photo*/, std::uint64_t /*size*/,
                               const std::string& /*title*/)
    {}
    // Looks on the board for a pin titled title that was made at or after since (when a photo was
    // sent without a known outcome). By default the dialect cannot look: nothing is read.
    virtual CResult fnLookForPin(const std::string& /*title*/,
                                 std::chrono::system_clock::time_point /*since*/, CPinSearch& search)
    {
        search = {};
        return CResult::fnDone();
    }
    // The board's page on the web site.
    virtual std::string fnBoardPageUrl() const = 0;
};

// Waits the given seconds while the window stays responsive, saying why; false when the run is
// to end instead.
using FnServiceWait = std::function<bool(long seconds, const std::string& why)>;

// What a dialect asks of the program around it while it works.
struct CServiceHooks
{
    // How a pause the service asked for (after "too many requests") is spent; without one, the
    // thread sleeps.
    FnServiceWait m_fnWait;
    // Called about every 50 ms while a photo is converted (off this thread); false abandons the
    // conversion. Without one, the thread just waits.
    std::function<bool()> m_fnPump;
    // Takes a line for the run's log (--verbose), from any thread; without one, nothing is logged.
    std::function<void(const std::string& line)> m_fnLog;
};

class CHttpTransport;
struct CServiceConfig;
struct CShareState;

// The dialect the configuration names (v1 or v5), working on the run's share state and transport.
std::unique_ptr<IServiceDialect> fnMakeDialect(CShareState& state, CHttpTransport& http,
                                               const CServiceConfig& config, CServiceHooks hooks = {});
