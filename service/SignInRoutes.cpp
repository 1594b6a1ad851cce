// Signing in: the sign-in page and its form (/oauth/), for v1's and v5's authorization requests
// alike, which send the browser back to the registered redirect URI with a code, and the v1
// token endpoint, which trades the code for a token.

#include "rules/Encoding.h"
#include "rules/Utf8.h"
#include "service/Crypto.h"
#include "service/Pages.h"
#include "service/Replies.h"
#include "service/Routes.h"
#include "service/Text.h"
#include "service/TokenExchange.h"

#include <httplib.h>
#include <set>

namespace {
// The start of every code in the reserved style: characters that mean something in a URL or a
// form, a UTF-8 letter, and an escape that a second decoding would change.
const char* const kReservedCodeStart = "ab/cd+e=f%&g h\xC3\xA9#?%2F-";
constexpr std::size_t kCodeLength = 40; // characters

using CFields = std::map<std::string, std::string>;

// Name/value pairs by name, the first of a name winning.
template <class TPairs> CFields fnFirstOfEachName(const TPairs& pairs)
{
    CFields fields;
    for (const auto& [name, value] : pairs)
        fields.emplace(name, value);
    return fields;
}

// v5's scopes for boards, pins and accounts, in the order a grant lists them.
const char* const kV5Scopes[] = {"boards:read",         "boards:read_secret", "boards:write",
                                 "boards:write_secret", "pins:read",          "pins:read_secret",
                                 "pins:write",          "pins:write_secret",  "user_accounts:read",
                                 "user_accounts:write"};

// Keeps the scopes this service knows, in a fixed order: v1's, then v5's; nothing known asked
// gives v1's read access.
std::string fnGrantedScope(const std::string& requested)
{
    std::set<std::string> asked;
    std::size_t nStart = 0;
    while (nStart <= requested.size()) {
        std::size_t nEnd = requested.find_first_of(", ", nStart);
        asked.insert(requested.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    bool bRead = asked.count("read_public"), bWrite = asked.count("write_public");
    std::string granted = bRead && bWrite ? "read_public,write_public"
                          : bWrite        ? "write_public"
                          : bRead         ? "read_public"
                                          : "";
    for (const char* pScope : kV5Scopes)
        if (asked.count(pScope))
            granted += (granted.empty() ? "" : ",") + std::string(pScope);
    return granted.empty() ? "read_public" : granted;
}

std::string fnWithQuery(const std::string& uri, const std::string& query)
{
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string fnStateSuffix(const CFields& params)
{
    auto it = params.find("state");
    return it == params.end() ? "" : "&state=" + fnPercentEncode(it->second);
}

// The authorization request's parameters the sign-in form carries back on submit.
CFields fnHiddenFields(const CFields& params)
{
    CFields hidden;
    for (const char* key : {"response_type", "client_id", "redirect_uri", "scope", "state"})
        if (params.count(key))
            hidden[key] = params.at(key);
    return hidden;
}

bool fnCheckAuthorizeRequest(const CRouteContext& context, const CFields& params, httplib::Response& res)
{
    // A bad request is shown here, never sent back to a redirect URI that may not be ours.
    std::string problem;
    if (fnGet(params, "response_type") != "code")
        problem = "The request must ask for an authorization code (response_type=code).";
    else if (!context.fnIsClient(fnGet(params, "client_id")))
        problem = "The application is not known here (client_id).";
    else if (fnGet(params, "redirect_uri") != context.m_strRedirectUri)
        problem = "The redirect address does not match the one registered for the application.";
    if (problem.empty())
        return true;
    fnHtml(res, 400, fnErrorPage("Cannot sign in", problem));
    return false;
}

std::string fnNewCode(const CRouteContext& context)
{
    const ECodeStyle eStyle = context.m_options.m_eCodeStyle;
    if (context.m_codeAlphabet.empty() && eStyle == ECodeStyle::Random)
        return fnRandomHex(20); // 40 hex digits
    static const std::vector<std::string> kHexDigits = fnUtf8Characters("0123456789abcdef");
    const auto& alphabet = context.m_codeAlphabet.empty() ? kHexDigits : context.m_codeAlphabet;
    std::string code;
    std::size_t nCharacters = 0;
    if (eStyle == ECodeStyle::Reserved) {
        code = kReservedCodeStart;
        nCharacters = fnUtf8Characters(code).size();
    }
    for (; nCharacters < kCodeLength; ++nCharacters)
        code += alphabet[fnRandomBelow(alphabet.size())];
    return code;
}

void fnRedirectWithCode(CRouteContext& context, const CFields& params, const CUserRow& user,
                        httplib::Response& res)
{
    std::string code = fnNewCode(context);
    context.m_store.fnIssueCode(code, user.m_nId, fnGrantedScope(fnGet(params, "scope")),
                                context.m_options.m_nCodeLifetime, fnGet(params, "client_id"),
                                context.m_strRedirectUri);
    // The client decodes the query value once and sends that back.
    res.set_redirect(
        fnWithQuery(context.m_strRedirectUri, "code=" + fnPercentEncode(code) + fnStateSuffix(params)), 302);
}

void fnOnAuthorizePage(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    CFields params = fnFirstOfEachName(req.params);
    if (!fnCheckAuthorizeRequest(context, params, res))
        return;
    if (!context.m_options.m_strAutoApprove.empty()) {
        auto user = context.m_store.fnFindUser(context.m_options.m_strAutoApprove);
        if (!user)
            return fnHtml(res, 500,
                          fnErrorPage("Cannot sign in", "The automatic sign-in names no known account."));
        return fnRedirectWithCode(context, params, *user, res);
    }
    fnHtml(res, 200, fnSignInPage(fnHiddenFields(params), ""));
}

void fnOnAuthorizeForm(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    CFields form = fnFirstOfEachName(fnParseFormPairs(req.body));
    if (!fnCheckAuthorizeRequest(context, form, res))
        return;
    if (fnGet(form, "decision") == "deny")
        return res.set_redirect(
            fnWithQuery(context.m_strRedirectUri, "error=access_denied" + fnStateSuffix(form)), 302);
    auto user = context.m_store.fnCheckPassword(fnGet(form, "username"), fnGet(form, "password"));
    if (fnGet(form, "decision") != "approve" || !user)
        return fnHtml(res, 401,
                      fnSignInPage(fnHiddenFields(form), "The user name or password is not right."));
    fnRedirectWithCode(context, form, *user, res);
}

// v1's refusals as before, each now with the RFC's error member too.
void fnOnToken(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    CTokenExchange exchange = fnExchangeCode(context, req, ETokenApi::V1);
    fnSetTokenHeaders(res, exchange.m_eRefusal);
    int nCode = 3;
    std::string message;
    switch (exchange.m_eRefusal) {
    case ETokenRefusal::None:
        return fnJsonReply(res, 200,
                           fnJsonObject({{"access_token", exchange.m_strToken},
                                         {"token_type", "bearer"},
                                         {"scope", exchange.m_strScope}}));
    case ETokenRefusal::NoGrantType:
    case ETokenRefusal::OtherGrantType:
        nCode = 1;
        message = "Unsupported grant type.";
        break;
    case ETokenRefusal::Repeated:
    case ETokenRefusal::TwoClientMethods:
        nCode = 1;
        message = exchange.m_eRefusal == ETokenRefusal::Repeated
                      ? "A parameter was sent more than once."
                      : "The client authenticated in more than one way.";
        break;
    case ETokenRefusal::ClientFailed:
        message = "Authorization failed.";
        break;
    case ETokenRefusal::NoCode:
    case ETokenRefusal::NoRedirectUri:
    case ETokenRefusal::BadCode:
    case ETokenRefusal::NoRefreshToken: // v1 has no refresh grant: these never come
    case ETokenRefusal::BadRefreshToken:
        message = kBadCodeMessage;
        break;
    case ETokenRefusal::OtherRedirectUri:
        message = kOtherRedirectUriMessage;
        break;
    }
    std::string body = fnJsonError(nCode, message);
    body.insert(body.size() - 1, ", \"error\": \"" + std::string(fnOAuthError(exchange.m_eRefusal)) +
                                     "\", \"error_description\": \"" + fnJsonEscape(message) + "\"");
    fnJsonReply(res, fnOAuthStatus(exchange.m_eRefusal), body);
}
} // namespace

void fnAddV1SignInRoutes(httplib::Server& server, CRouteContext& context)
{
    server.Get("/oauth/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnAuthorizePage(context, req, res);
    });
    server.Post("/oauth/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnAuthorizeForm(context, req, res);
    });
    server.Post("/v1/oauth/token/?", [&context](const httplib::Request& req, httplib::Response& res) {
        fnOnToken(context, req, res);
    });
}
