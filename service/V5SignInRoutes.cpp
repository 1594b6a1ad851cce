// The v5 token endpoint: trades a code from the sign-in page (/oauth/, shared with v1), or a
// refresh token, for a token and a new refresh token. Replies as the OpenAPI document's
// OauthAccessTokenResponseCode and OauthAccessTokenResponseRefresh; refusals as its Error, with
// the RFC 6749 error member beside code and message.

#include "service/Replies.h"
#include "service/Routes.h"
#include "service/TokenExchange.h"

#include <algorithm>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {
void fnOnTokenV5(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    CTokenExchange exchange = fnExchangeCode(context, req, ETokenApi::V5);
    fnSetTokenHeaders(res, exchange.m_eRefusal);
    if (exchange.m_eRefusal == ETokenRefusal::None) {
        // The grant is kept as the sign-in page took it, comma-separated; the reply lists it
        // space-delimited, as RFC 6749 (section 3.3) has scopes.
        std::string scope = exchange.m_strScope;
        std::replace(scope.begin(), scope.end(), ',', ' ');
        nlohmann::ordered_json reply = {
            {"access_token", exchange.m_strToken},
            {"token_type", "bearer"},
            {"expires_in", exchange.m_nExpiresIn},
            {"scope", scope},
            {"response_type", exchange.m_bRefreshGrant ? "refresh_token" : "authorization_code"},
            {"refresh_token", exchange.m_strRefreshToken},
            {"refresh_token_expires_in", exchange.m_nRefreshExpiresIn},
            {"refresh_token_expires_at", exchange.m_nRefreshExpiresAt}};
        return fnJsonReply(res, 200, reply.dump());
    }
    std::string message;
    switch (exchange.m_eRefusal) {
    case ETokenRefusal::None:
        break;
    case ETokenRefusal::Repeated:
        message = "Invalid request: a parameter was sent more than once.";
        break;
    case ETokenRefusal::NoGrantType:
        message = "Invalid request: grant_type is required.";
        break;
    case ETokenRefusal::OtherGrantType:
        message = "Unsupported grant type: the stand-in grants tokens for authorization codes and "
                  "refresh tokens only.";
        break;
    case ETokenRefusal::ClientFailed:
        message = "Authentication failed.";
        break;
    case ETokenRefusal::TwoClientMethods:
        message = "Invalid request: the client authenticated in more than one way.";
        break;
    case ETokenRefusal::NoCode:
        message = "Invalid request: code is required.";
        break;
    case ETokenRefusal::NoRedirectUri:
        message = "Invalid request: redirect_uri is required.";
        break;
    case ETokenRefusal::BadCode:
        message = kBadCodeMessage;
        break;
    case ETokenRefusal::OtherRedirectUri:
        message = kOtherRedirectUriMessage;
        break;
    case ETokenRefusal::NoRefreshToken:
        message = "Invalid request: refresh_token is required.";
        break;
    case ETokenRefusal::BadRefreshToken:
        message = kBadRefreshTokenMessage;
        break;
    }
    int nStatus = fnOAuthStatus(exchange.m_eRefusal);
    nlohmann::ordered_json reply = {{"code", nStatus == 401 ? 2 : 1},
                                    {"message", message},
                                    {"error", fnOAuthError(exchange.m_eRefusal)},
                                    {"error_description", message}};
    fnJsonReply(res, nStatus, reply.dump());
}
} // namespace

void fnAddV5SignInRoutes(httplib::Server& server, CRouteContext& context)
{
    server.Post("/v5/oauth/token/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnTokenV5(context, req, res);
    });
}
