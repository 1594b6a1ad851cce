#pragma once

#include <cstdint>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class CRouteContext;

// The token endpoint's work for v1 and v5 alike, as RFC 6749 (sections 2.3.1, 3.2, 4.1.3 and 5)
// asks: the client authenticates with HTTP Basic (v1 also still with client_id and client_secret
// in the form, never with both), the code must have been issued to that client, and for the
// redirect URI of its authorization request. A refused request leaves the code unspent.
// v5 also issues a refresh token with every code and takes grant_type=refresh_token (section 6):
// the refresh token must be the client's, unexpired and unrevoked, and is replaced by a new one
// with each use (rotation).

enum class ETokenApi
{
    V1, // form credentials taken; parameters also from the query; redirect_uri may be left out
    V5, // HTTP Basic only; redirect_uri required, as the document's OauthAccessTokenRequestCode says;
        // refresh tokens
};

// Why a token request was refused; each API words it in its own form.
enum class ETokenRefusal
{
    None,
    Repeated,         // a parameter came twice (invalid_request)
    NoGrantType,      // (invalid_request)
    OtherGrantType,   // (unsupported_grant_type)
    ClientFailed,     // unknown client, wrong secret, no credentials (invalid_client)
    TwoClientMethods, // Basic and form credentials together (invalid_request)
    NoCode,           // (invalid_request)
    NoRedirectUri,    // (invalid_request)
    BadCode,          // unknown, spent, expired or another client's (invalid_grant)
    OtherRedirectUri, // not the one the code was issued for (invalid_grant)
    NoRefreshToken,   // (invalid_request)
    BadRefreshToken,  // unknown, spent (rotated), expired, revoked or another client's (invalid_grant)
};

struct CTokenExchange
{
    ETokenRefusal m_eRefusal = ETokenRefusal::None;
    std::string m_strToken, m_strScope;
    std::int64_t m_nExpiresIn = 0; // 0: the token does not expire
    bool m_bRefreshGrant = false;  // the request was grant_type=refresh_token
    std::string m_strRefreshToken; // v5: the refresh token that comes with the access token
    std::int64_t m_nRefreshExpiresIn = 0, m_nRefreshExpiresAt = 0;
};

CTokenExchange fnExchangeCode(CRouteContext& context, const httplib::Request& req, ETokenApi eApi);

// The RFC's error code for a refusal ("invalid_grant", ...), and its HTTP status (401 for
// invalid_client, else 400).
// The refusals v1 and v5 word alike.
inline constexpr const char* kBadCodeMessage = "The authorization code is not valid.";
inline constexpr const char* kBadRefreshTokenMessage = "The refresh token is not valid.";
inline constexpr const char* kOtherRedirectUriMessage =
    "The redirect URI is not the one the authorization code was issued for.";
const char* fnOAuthError(ETokenRefusal eRefusal);
int fnOAuthStatus(ETokenRefusal eRefusal);
// Headers every token reply carries (no caching), and an invalid_client one the Basic challenge.
void fnSetTokenHeaders(httplib::Response& res, ETokenRefusal eRefusal);
