// Signing in: the sign-in page and its form (/oauth/), which send the browser back to the
// registered redirect URI with a code, and the v1 token endpoint, which trades the code for a token.

#include "Crypto.h"
#include "Encoding.h"
#include "Pages.h"
#include "Registration.h"
#include "Replies.h"
#include "Routes.h"
#include "Text.h"

#include <httplib.h>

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

// Keeps the scopes this service knows, in a fixed order; nothing asked gives read access.
std::string fnGrantedScope(const std::string& requested)
{
    bool bRead = false, bWrite = false;
    std::size_t nStart = 0;
    while (nStart <= requested.size()) {
        std::size_t nEnd = requested.find_first_of(", ", nStart);
        std::string item =
            requested.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        bRead |= item == "read_public";
        bWrite |= item == "write_public";
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    if (bRead && bWrite)
        return "read_public,write_public";
    return bWrite ? "write_public" : "read_public";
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
    else if (fnGet(params, "client_id") != kClientId)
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
                                context.m_options.m_nCodeLifetime);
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

void fnOnToken(CRouteContext& context, const httplib::Request& req, httplib::Response& res)
{
    CFields form = fnFirstOfEachName(fnParseFormPairs(req.body));
    for (const auto& [key, value] : req.params)
        form.emplace(key, value);
    if (fnGet(form, "grant_type") != "authorization_code")
        return fnFail(res, 400, 1, "Unsupported grant type.");
    if (fnGet(form, "client_id") != kClientId ||
        !fnConstantTimeEquals(fnGet(form, "client_secret"), kClientSecret))
        return fnFail(res, 401, 3, "Authorization failed.");
    // The code must be the one issued, character for character, as the form decodes it.
    std::string code = fnGet(form, "code");
    std::string scope;
    auto token = code.empty() ? std::nullopt : context.m_store.fnRedeemCode(code, scope);
    if (!token)
        return fnFail(res, 400, 3, "The authorization code is not valid.");
    fnJsonReply(res, 200,
                fnJsonObject({{"access_token", *token}, {"token_type", "bearer"}, {"scope", scope}}));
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
