#pragma once

#include "HttpTransport.h"
#include "ServiceConfig.h"
#include "ShareState.h"

#include <optional>
#include <string>
#include <string_view>

// The application's registration with the service.
inline constexpr const char* kClientId = "7305518260094417723";
inline constexpr const char* kClientSecret =
    "9c1e5a0f3b7d24e68a0c51f9d3b2e7a4610fd8c5b93e2a7d04c6f1b8e5a3d920";
inline constexpr const char* kScope = "read_public,write_public";

// What the sign-in needs of the window around it.
class ISignInView
{
public:
    virtual ~ISignInView() = default;
    virtual void fnBeginWait() = 0; // wait cursor on
    virtual void fnEndWait() = 0;   // and off again
};

// A fresh, unguessable state value for one run: 128 bits from the system's random source, in hex.
std::string fnMakeStateValue();

// Decodes application/x-www-form-urlencoded text once: "+" is a space, "%XX" a byte.
std::string fnFormDecode(std::string_view text);

// The authorization code carried by a redirect URL, or nullopt when the URL is not the sign-in
// redirect. The URL's query and fragment parameters (names and values decoded once) must hold a
// "state" parameter equal to ours, and no other state, and a "code" parameter; the code is the
// first such parameter's decoded value.
std::optional<std::string> fnParseRedirect(std::string_view url, std::string_view state);

// OAuth authorization-code sign-in, watched through the URLs the browser pane loads:
//
//   authorization page --(user approves)--> redirect URI ?code=C&state=S
//       --> fnExchangeCode(C) --> m_strAccessToken
//       --> fnGetUserInfo      --> m_strUserName  --> signed in: the caller runs the Share command
class CSignInFlow
{
public:
    CSignInFlow(CShareState& state, CHttpTransport& http, const CServiceConfig& config, ISignInView& view,
                std::string stateValue = fnMakeStateValue());

    std::string fnAuthorizationUrl() const;
    // Handles one loaded document's URL; true when it completed the sign-in.
    bool fnOnUrlRedirect(const std::string& url);
    // 1 when the reply held a non-empty access token (now in the share state), else 0.
    int fnExchangeCode(const std::string& code);
    // 1 when the reply held a non-empty id, or a user name that is not empty; else 0.
    int fnGetUserInfo(std::string& userId);

    const std::string& fnStateValue() const { return m_strStateValue; }

private:
    // Tells the user why a reply that did come did not sign them in.
    void fnReportRefusal(const std::string& what, const std::string& reply);

    CShareState& m_state;
    CHttpTransport& m_http;
    const CServiceConfig& m_config;
    ISignInView& m_view;
    std::string m_strStateValue;
    std::string m_strRedeemedCode; // the code that last bought a token
    bool m_bSignedIn = false;      // and the user lookup with that token succeeded
};
