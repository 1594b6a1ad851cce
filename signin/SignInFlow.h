#pragma once

#include "api/Result.h"
#include "api/ServiceDialect.h"
#include "state/ShareState.h"

#include <string>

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

// What one loaded page did to the sign-in.
enum class ERedirect
{
    NotOurs,  // not the sign-in redirect, or one whose work is done already: nothing happened
    SignedIn, // the code bought a token and the user is known: the Share command may run
    Failed,   // the redirect came, but the exchange or the lookup failed (see the result's text)
    Refused,  // the redirect came without a code: the user refused, or the service ended the sign-in
};

// OAuth authorization-code sign-in, watched through the URLs the browser pane loads:
//
//   authorization page --(user approves)--> redirect URI ?code=C&state=S
//       --> fnExchangeCode(C) --> access token in the share state
//       --> fnGetUserInfo      --> user name in the share state --> SignedIn
//
// The service's own requests are made by the dialect; this class keeps the state value and
// makes sure a code is spent once.
class CSignInFlow
{
public:
    CSignInFlow(IServiceDialect& dialect, ISignInView& view, std::string stateValue = fnMakeStateValue());

    std::string fnAuthorizationUrl() const;
    // Handles one loaded document's URL; a failure's text is in failure.
    ERedirect fnOnUrlRedirect(const std::string& url, CResult& failure);
    // Whether url is the sign-in redirect (it carries our state), with a code or without.
    bool fnIsRedirect(const std::string& url) const;
    // Trades the code for a token (only a non-empty one counts), with the wait cursor up.
    CResult fnExchangeCode(const std::string& code);
    // Looks up the signed-in user.
    CResult fnGetUserInfo();

    const std::string& fnStateValue() const { return m_strStateValue; }

private:
    IServiceDialect& m_dialect;
    ISignInView& m_view;
    std::string m_strStateValue;
    std::string m_strRedeemedCode; // the code that last bought a token
    bool m_bSignedIn = false;      // and the user lookup with that token succeeded
};
