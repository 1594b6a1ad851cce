/*
 * Carries out a token request. fnExchangeCode reads the form body (and, for v1, the query), checks
 * the grant type and authenticates the client with Basic or v1 form credentials through
 * fnCheckClient. It then works out the token lifetimes and either spends a refresh token through
 * the store's fnRefresh or redeems a code through fnRedeemCode. Each refusal is recorded in the
 * returned CTokenExchange's m_eRefusal, which fnOAuthError, fnOAuthStatus and fnSetTokenHeaders
 * turn into the error code, the HTTP status and the headers.
 */
#include "service/TokenExchange.h"

#include "rules/Encoding.h"
#include "service/Routes.h"

#include <httplib.h>
#include <map>
#include <optional>
#include <strings.h>

namespace {
struct CClientCredentials
{
    std::string m_strId, m_strSecret;
};

// The Authorization header's Basic credentials: base64 of "id:secret", each form-encoded
// (RFC 6749 section 2.3.1). nullopt when there is no Basic header; bMalformed when there is one
// that cannot be read.
std::optional<CClientCredentials> fnBasicCredentials(const httplib::Request& req, bool& bMalformed)
{
    bMalformed = false;
    std::string header = req.get_header_value("Authorization");
    // The scheme is matched without regard to case; a header that is absent, too short or of
    // another scheme gives nullopt with bMalformed false, so the caller can still accept form
    // credentials.
    if (header.size() < 6 || strncasecmp(header.c_str(), "Basic ", 6) != 0)
        return std::nullopt;
    std::string text = header.substr(6);
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    std::string decoded;
    auto nColon = std::string::npos;
    // Text that does not decode as base64, and decoded text without a colon, both count as
    // malformed.
    if (fnDecodeBase64(text, decoded))
        nColon = decoded.find(':');
    if (nColon == std::string::npos) {
        bMalformed = true;
        return std::nullopt;
    }
    // The split is at the first colon and comes before percent-decoding, so "app:s:x" gives id
    // "app" and secret "s:x", and an encoded %3A in the id stays inside the id.
    return CClientCredentials{fnPercentDecode(decoded.substr(0, nColon), true),
                              fnPercentDecode(decoded.substr(nColon + 1), true)};
}

void fnTakeTokens(const CRedeemed& redeemed, const CTokenLifetimes& lifetimes, CTokenExchange& exchange)
{
    exchange.m_strToken = redeemed.m_strToken;
    exchange.m_strScope = redeemed.m_strScope;
    // An unset lifetime becomes 0, which CTokenExchange reads as a token that does not expire; v1
    // never sets m_nRefresh, so its refresh fields stay 0.
    exchange.m_nExpiresIn = lifetimes.m_nAccess.value_or(0);
    exchange.m_strRefreshToken = redeemed.m_strRefreshToken;
    exchange.m_nRefreshExpiresIn = lifetimes.m_nRefresh.value_or(0);
    exchange.m_nRefreshExpiresAt = redeemed.m_nRefreshExpiresAt;
}

// grant_type=refresh_token from an authenticated client: the old refresh token is spent.
CTokenExchange fnRefresh(CRouteContext& context, std::map<std::string, std::string>& fields,
                         const std::string& clientId, const CTokenLifetimes& lifetimes,
                         CTokenExchange& exchange)
{
    // Fields hold only non-empty values, so a refresh_token that is left out and one sent empty
    // both end here.
    const std::string refreshToken = fnGet(fields, "refresh_token");
    if (refreshToken.empty()) {
        exchange.m_eRefusal = ETokenRefusal::NoRefreshToken;
        return exchange;
    }
    const CRedeemed redeemed = context.m_store.fnRefresh(refreshToken, clientId, lifetimes);
    // Unknown and OtherClient are refused alike, as BadRefreshToken.
    if (redeemed.m_eResult != ERedeem::Issued) {
        exchange.m_eRefusal = ETokenRefusal::BadRefreshToken;
        return exchange;
    }
    fnTakeTokens(redeemed, lifetimes, exchange);
    return exchange;
}
} // namespace

CTokenExchange fnExchangeCode(CRouteContext& context, const httplib::Request& req, ETokenApi eApi)
{
    CTokenExchange exchange;
    // Returns a copy of exchange with the refusal set, so each failed check can end the call in
    // one statement.
    auto fnRefuse = [&](ETokenRefusal eRefusal) {
        exchange.m_eRefusal = eRefusal;
        return exchange;
    };
    // Parameters come in the body; one without a value counts as left out, and none may repeat.
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : fnParseFormPairs(req.body)) {
        // A name sent with an empty value is never stored, so it does not count as a repeat when
        // the same name comes again with a value.
        if (fields.count(name))
            return fnRefuse(ETokenRefusal::Repeated);
        if (!value.empty())
            fields.emplace(name, value);
    }
    // emplace does not replace, so a body value wins over the same name in the query, and repeats
    // between query and body are not refused.
    if (eApi == ETokenApi::V1)
        for (const auto& [name, value] : req.params)
            if (!value.empty())
                fields.emplace(name, value);

    std::string grantType = fnGet(fields, "grant_type");
    if (grantType.empty())
        return fnRefuse(ETokenRefusal::NoGrantType);
    // refresh_token is taken only for v5; a v1 request with it is refused as OtherGrantType below.
    exchange.m_bRefreshGrant = grantType == "refresh_token" && eApi == ETokenApi::V5;
    if (grantType != "authorization_code" && !exchange.m_bRefreshGrant)
        return fnRefuse(ETokenRefusal::OtherGrantType);

    bool bMalformed = false;
    auto basic = fnBasicCredentials(req, bMalformed);
    bool bFormSecret = fields.count("client_secret") > 0;
    // A Basic header that cannot be read still counts as a client method here, so sending it
    // together with client_secret is refused as TwoClientMethods.
    if ((basic || bMalformed) && bFormSecret)
        return fnRefuse(ETokenRefusal::TwoClientMethods);
    CClientCredentials client;
    // v5 accepts only Basic credentials. A v5 request that sends only a form secret, and any
    // request whose Basic header could not be read and that has no form secret, falls to
    // ClientFailed.
    if (basic)
        client = *basic;
    else if (bFormSecret && eApi == ETokenApi::V1)
        client = {fnGet(fields, "client_id"), fnGet(fields, "client_secret")};
    else
        return fnRefuse(ETokenRefusal::ClientFailed);
    // A client_id beside Basic credentials must name the same client.
    if (fields.count("client_id") && fields["client_id"] != client.m_strId)
        return fnRefuse(ETokenRefusal::ClientFailed);
    if (!context.fnCheckClient(client.m_strId, client.m_strSecret))
        return fnRefuse(ETokenRefusal::ClientFailed);

    CTokenLifetimes lifetimes;
    lifetimes.m_nAccess = context.m_options.m_nTokenLifetime;
    // v1 keeps an unset access lifetime, and its tokens never expire; v5 falls back to its default
    // lifetime.
    if (!lifetimes.m_nAccess && eApi == ETokenApi::V5)
        lifetimes.m_nAccess = kDefaultV5TokenLifetime;
    // An unset refresh lifetime in the options means no refresh token is issued.
    if (eApi == ETokenApi::V5)
        lifetimes.m_nRefresh = context.m_options.m_nRefreshLifetime;
    // A refresh grant returns here, so it needs neither a code nor a redirect URI.
    if (exchange.m_bRefreshGrant)
        return fnRefresh(context, fields, client.m_strId, lifetimes, exchange);

    // The code must be the one issued, character for character, as the form decodes it.
    std::string code = fnGet(fields, "code");
    if (code.empty())
        return fnRefuse(ETokenRefusal::NoCode);
    // The authorization request always names its redirect URI, so the RFC wants it here too; v1
    // lets it be left out, as the program's v1 client does.
    auto redirect = fields.find("redirect_uri");
    if (redirect == fields.end() && eApi == ETokenApi::V5)
        return fnRefuse(ETokenRefusal::NoRedirectUri);

    // The pointer points into fields, which outlives the call; nullptr tells the store to skip the
    // redirect comparison.
    CRedeemed redeemed = context.m_store.fnRedeemCode(
        code, client.m_strId, redirect == fields.end() ? nullptr : &redirect->second, lifetimes);
    switch (redeemed.m_eResult) {
    case ERedeem::Issued:
        break;
    case ERedeem::OtherRedirect:
        return fnRefuse(ETokenRefusal::OtherRedirectUri);
    case ERedeem::Unknown:
    // A code issued to another client gets the same reply as an unknown one, so the two cannot be
    // told apart.
    case ERedeem::OtherClient:
        return fnRefuse(ETokenRefusal::BadCode);
    }
    fnTakeTokens(redeemed, lifetimes, exchange);
    return exchange;
}

const char* fnOAuthError(ETokenRefusal eRefusal)
{
    switch (eRefusal) {
    case ETokenRefusal::None:
        // None has no error code; callers only need one for refusals.
        return "";
    case ETokenRefusal::OtherGrantType:
        return "unsupported_grant_type";
    case ETokenRefusal::ClientFailed:
        return "invalid_client";
    case ETokenRefusal::BadCode:
    case ETokenRefusal::OtherRedirectUri:
    case ETokenRefusal::BadRefreshToken:
        return "invalid_grant";
    case ETokenRefusal::Repeated:
    case ETokenRefusal::NoGrantType:
    case ETokenRefusal::TwoClientMethods:
    case ETokenRefusal::NoCode:
    case ETokenRefusal::NoRedirectUri:
    case ETokenRefusal::NoRefreshToken:
        break;
    }
    return "invalid_request";
}

int fnOAuthStatus(ETokenRefusal eRefusal)
{
    // For example, ClientFailed gives 401, NoCode gives 400 and None gives 200.
    return eRefusal == ETokenRefusal::None ? 200 : eRefusal == ETokenRefusal::ClientFailed ? 401 : 400;
}

void fnSetTokenHeaders(httplib::Response& res, ETokenRefusal eRefusal)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("Pragma", "no-cache");
    // Only invalid_client carries the Basic challenge, which tells the client to authenticate that
    // way.
    if (eRefusal == ETokenRefusal::ClientFailed)
        res.set_header("WWW-Authenticate", "Basic realm=\"corvalen-service\"");
}
