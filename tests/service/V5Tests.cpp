// The stand-in's v5 API over HTTP, as a v5 client meets it: the token endpoint (RFC 6749, HTTP
// Basic), the account, boards page by page, and pins whose images come base64-encoded in JSON.
// Replies are checked against the OpenAPI document's schemas: field names, types, statuses.

#include "rules/Encoding.h"
#include "rules/FormData.h"
#include "rules/Registration.h"
#include "tests/service/RawSocket.h"
#include "tests/support/Memory.h"
#include "tests/support/StandIn.h"
#include "tests/support/WaitUntil.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

// Declared so that fnRun can pass the test's own environment, PATH included, to the program it
// spawns.
extern char** environ;

namespace {
// Comma-separated, as the sign-in form sends them. The token tests expect them back
// space-separated, which is why they pass this through regex_replace.
const std::string kV5Scope = "boards:read,boards:write,pins:read,pins:write,user_accounts:read";
// fnImage stamps these leading bytes over the random data. The pin tests pair each with its
// content type, and a mismatch is expected to be refused.
const std::string kPngMagic = "\x89PNG\r\n\x1a\n";
const std::string kJpegMagic = "\xff\xd8\xff\xe0";

// An image: the magic bytes of its type, then random bytes.
std::string fnImage(const std::string& magic, std::size_t nSize, unsigned nSeed)
{
    // A fixed seed makes each image the same on every run. The tests use different seeds so that
    // different cases have different digests.
    std::mt19937 random(nSeed);
    std::string bytes(nSize, '\0');
    // Each 32-bit draw keeps only its low byte once cast to char.
    for (auto& c : bytes)
        c = static_cast<char>(random());
    // The replacement overwrites the first magic.size() bytes in place, so the length stays nSize
    // whenever nSize is at least the magic's length.
    return bytes.replace(0, magic.size(), magic);
}

// Builds a v5 pin request with an image_base64 media source. The default description is the note
// that the stored pin and --list are later expected to show.
std::string fnPinBody(const std::string& boardId, const std::string& contentType, const std::string& base64,
                      const std::string& description = "created by Acme Scan 9000")
{
    return json{
        {"board_id", boardId},
        {"description", description},
        {"media_source", {{"source_type", "image_base64"}, {"content_type", contentType}, {"data", base64}}}}
        .dump();
}

// The third argument turns off exceptions, so a body that is not JSON parses to a discarded value
// rather than throwing. Callers' is_object checks then fail; no result at all gives null.
json fnJson(const httplib::Result& result)
{
    return result ? json::parse(result->body, nullptr, false) : json();
}

// The document's Error: exactly code (an integer) and message (a string); the token endpoint's
// also carry the RFC's error.
void fnExpectError(const httplib::Result& result, int nStatus, const std::string& what, int nCode = -1,
                   const std::string& oauthError = "")
{
    // An ASSERT failure here returns only from this helper, and the calling test goes on.
    ASSERT_TRUE(result) << what;
    EXPECT_EQ(result->status, nStatus) << what << ": " << result->body;
    json body = fnJson(result);
    ASSERT_TRUE(body.is_object()) << what << ": " << result->body;
    EXPECT_TRUE(body["code"].is_number_integer()) << what << ": " << result->body;
    EXPECT_TRUE(body["message"].is_string()) << what << ": " << result->body;
    // Passing -1 skips the code check. The token endpoint's callers use it, and check the RFC
    // error string instead.
    if (nCode >= 0) {
        EXPECT_EQ(body["code"], nCode) << what;
    }
    // An exact member count: 2 for a plain Error, 4 once error and error_description are added.
    // Any extra field in the reply therefore fails.
    EXPECT_EQ(body.size(), oauthError.empty() ? 2u : 4u) << what << ": " << result->body;
    if (!oauthError.empty()) {
        EXPECT_EQ(body["error"], oauthError) << what;
        // The RFC's description must carry the same text as the document's message.
        EXPECT_EQ(body["error_description"], body["message"]) << what;
    }
}

// The document's Board: id (digits) and name required; the other fields as typed there.
void fnExpectBoard(const json& board, const std::string& name, const std::string& privacy)
{
    ASSERT_TRUE(board.is_object()) << board;
    // value() with a "" default turns a missing id into "", which fails the digits match instead
    // of throwing.
    EXPECT_TRUE(std::regex_match(board.value("id", ""), std::regex("\\d+"))) << board;
    EXPECT_EQ(board["name"], name);
    EXPECT_EQ(board["privacy"], privacy);
    // Every board in these tests is created with a token of the "demo" user.
    EXPECT_EQ(board["owner"]["username"], "demo");
    EXPECT_TRUE(board["description"].is_string() || board["description"].is_null()) << board;
    EXPECT_TRUE(board["pin_count"].is_number_integer()) << board;
    EXPECT_TRUE(board["is_ads_only"].is_boolean()) << board;
    // created_at must be UTC to the whole second with a trailing Z; fractional seconds or an
    // offset fail the match.
    EXPECT_TRUE(
        std::regex_match(board.value("created_at", ""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << board;
}

// Runs a program (found on PATH) and returns what it printed, or "" when it failed.
std::string fnRun(std::vector<std::string> args)
{
    // The child's stdout is redirected into the pipe's write end, and the parent reads the read
    // end.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The child closes its copy of the read end, so the only reader is the parent.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t nPid = -1;
    // posix_spawnp looks argv[0] up on PATH, and the child gets the test's environment through
    // environ.
    int nError = posix_spawnp(&nPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent closed its write end just above. Once the child exits and its copy closes, read
    // returns 0 and the loop ends; an open write end here would keep the loop waiting for ever.
    std::string out;
    char buffer[4096];
    ssize_t nRead;
    // When the spawn failed there is no child, so nothing is read.
    while (nError == 0 && (nRead = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(nRead));
    ::close(pipeFds[0]);
    int nStatus = -1;
    if (nError == 0)
        ::waitpid(nPid, &nStatus, 0);
    // A failed spawn, a death by signal and a nonzero exit all give "". Output printed before a
    // failing exit is discarded, so callers see any failure as empty output.
    return nError == 0 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? out : std::string();
}

// The stand-in's peak resident memory (VmHWM), in bytes.
std::uint64_t fnPeakMemory(pid_t nPid)
{
    // A result of 0 or less is reported as 0, which each caller's ASSERT_GT turns into a failure
    // rather than a meaningless comparison.
    const long kb = fnPeakResidentKb(nPid);
    return kb > 0 ? static_cast<std::uint64_t>(kb) * 1024 : 0;
}

struct CClient
{
    // Client credentials that fnExchange sends with HTTP Basic. Both members are percent-encoded
    // there before they are joined with ':'.
    std::string m_strId, m_strSecret;
};
const CClient kApp{kClientId, kClientSecret};

class CV5Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CStandInOptions options;
        options.m_users = {"demo:demo-pass", "other:other-pass"};
        options.m_extraArgs = fnExtraArgs();
        m_pStandIn = std::make_unique<CStandIn>(options);
        m_pClient = std::make_unique<httplib::Client>(m_pStandIn->fnBaseUrl());
        m_pClient->set_connection_timeout(5);
        // The long read and write timeouts leave time for the multi-megabyte pin uploads.
        m_pClient->set_read_timeout(20);
        m_pClient->set_write_timeout(20);
    }
    virtual std::vector<std::string> fnExtraArgs() { return {}; }

    // Sent at sign-in and again at the exchange. A different value at the exchange is refused with
    // invalid_grant.
    std::string fnRedirectUri() { return m_pStandIn->fnBaseUrl() + "/en/"; }

    // Signs in on the sign-in page with v5's parameters and returns the code the redirect carries.
    std::string fnCode(const std::string& user = "demo", const std::string& clientId = kClientId)
    {
        // Posts the sign-in form directly with decision=approve, so no page is fetched first. The
        // password is derived from the user name.
        httplib::Params form = {{"response_type", "code"},    {"redirect_uri", fnRedirectUri()},
                                {"client_id", clientId},      {"scope", kV5Scope},
                                {"state", "v5-state"},        {"username", user},
                                {"password", user + "-pass"}, {"decision", "approve"}};
        auto result = m_pClient->Post("/oauth/", form);
        std::smatch match;
        std::string location = result ? result->get_header_value("Location") : "";
        // The redirect must carry a 40-hex-digit code and echo the state. If it does not, the test
        // fails but continues, and the function returns "".
        EXPECT_TRUE(std::regex_search(location, match, std::regex("\\?code=([0-9a-f]{40})&state=v5-state$")))
            << location;
        // match[1] is the captured code; when the search failed the match holds no groups and ""
        // is returned.
        return match.size() > 1 ? match[1].str() : std::string();
    }

    // std::nullopt sends no Authorization header, which the cases about missing client
    // authentication use.
    httplib::Result fnExchange(const std::string& form, const std::optional<CClient>& basic,
                               const std::string& path = "/v5/oauth/token")
    {
        httplib::Headers headers;
        if (basic)
            headers.emplace("Authorization", "Basic " + fnBase64Encode(fnPercentEncode(basic->m_strId) + ":" +
                                                                       fnPercentEncode(basic->m_strSecret)));
        return m_pClient->Post(path, headers, form, "application/x-www-form-urlencoded");
    }

    std::string fnCodeForm(const std::string& code)
    {
        // The redirect URI is percent-encoded because it holds ':' and '/', which would otherwise
        // sit raw in the form.
        return "grant_type=authorization_code&code=" + code +
               "&redirect_uri=" + fnPercentEncode(fnRedirectUri());
    }

    // Runs the whole sign-in and exchange for one user. It returns "" when either step fails, so
    // later calls fail with 401 rather than throwing.
    std::string fnToken(const std::string& user = "demo")
    {
        auto result = fnExchange(fnCodeForm(fnCode(user)), kApp);
        json body = fnJson(result);
        EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no reply");
        // Checking is_object before indexing keeps a non-JSON reply from throwing here.
        return body.is_object() && body["access_token"].is_string() ? body["access_token"].get<std::string>()
                                                                    : std::string();
    }

    // Every v5 call takes its token in this header. A token in the query string is expected to be
    // refused.
    httplib::Headers fnBearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    httplib::Result fnCreateBoard(const std::string& token, const std::string& body)
    {
        // The body is sent as JSON, and the malformed-body cases use the same route.
        return m_pClient->Post("/v5/boards", fnBearer(token), body, "application/json");
    }

    std::string fnBoardId(const std::string& token, const std::string& name)
    {
        // Returns "" when creation fails, so a broken setup shows up in the later comparisons.
        json board = fnJson(fnCreateBoard(token, json{{"name", name}}.dump()));
        return board.is_object() ? board.value("id", "") : "";
    }

    httplib::Result fnPostPin(const std::string& token, const std::string& body,
                              const std::string& type = "application/json")
    {
        // The content type defaults to JSON, and the tests here always send JSON.
        return m_pClient->Post("/v5/pins", fnBearer(token), body, type);
    }

    std::unique_ptr<CStandIn> m_pStandIn;
    std::unique_ptr<httplib::Client> m_pClient;
};

// Failed requests come first: a code is spent only by the exchange that succeeds.
TEST_F(CV5Test, TokenExchangeTakesBasicAuthAndRefusesAsRfc6749Says)
{
    // Every case but "unknown code" carries this one code. Only the "right" case may spend it, and
    // "spent code" then shows that it is gone.
    std::string code = fnCode();
    std::string form = fnCodeForm(code);
    // The cases cover missing Basic authentication (including credentials sent only in the form),
    // bad credentials, Basic mixed with form credentials, bad redirect URIs, a repeated parameter,
    // other grant types and unknown codes. Each maps to the RFC error string it must carry.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strForm;
        std::optional<CClient> m_basic;
        int m_nStatus;
        std::string m_strError;
    } cases[] = {
        {"no client authentication", form, std::nullopt, 401, "invalid_client"},
        {"credentials in the form", form + "&client_id=" + kClientId + "&client_secret=" + kClientSecret,
         std::nullopt, 401, "invalid_client"},
        {"wrong secret", form, CClient{kClientId, "0" + std::string(kClientSecret).substr(1)}, 401,
         "invalid_client"},
        {"unknown client", form, CClient{"42", kClientSecret}, 401, "invalid_client"},
        {"Basic and a form secret", form + "&client_secret=" + kClientSecret, kApp, 400, "invalid_request"},
        {"another redirect_uri",
         "grant_type=authorization_code&code=" + code +
             "&redirect_uri=" + fnPercentEncode(m_pStandIn->fnBaseUrl() + "/other/"),
         kApp, 400, "invalid_grant"},
        {"no redirect_uri", "grant_type=authorization_code&code=" + code, kApp, 400, "invalid_request"},
        {"no code", "grant_type=authorization_code&redirect_uri=" + fnPercentEncode(fnRedirectUri()), kApp,
         400, "invalid_request"},
        {"a parameter twice", form + "&code=" + code, kApp, 400, "invalid_request"},
        {"unknown refresh token", "grant_type=refresh_token&refresh_token=x", kApp, 400, "invalid_grant"},
        {"client credentials grant", "grant_type=client_credentials&scope=pins:read", kApp, 400,
         "unsupported_grant_type"},
        {"unknown code", fnCodeForm(std::string(40, 'a')), kApp, 400, "invalid_grant"},
        {"right", form, kApp, 200, ""},
        {"spent code", form, kApp, 400, "invalid_grant"},
    };
    // Failing requests run before the good exchange. If any refusal spent the code, the "right"
    // case would get invalid_grant.
    for (const auto& c : cases) {
        auto result = fnExchange(c.m_strForm, c.m_basic);
        ASSERT_TRUE(result) << c.m_pWhat;
        // Every reply, refusals included, must forbid caching because it may carry tokens.
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << c.m_pWhat;
        if (c.m_nStatus != 200) {
            fnExpectError(result, c.m_nStatus, c.m_pWhat, -1, c.m_strError);
            // WWW-Authenticate must come with a 401 (failed client authentication) and never with
            // a 400.
            EXPECT_EQ(result->has_header("WWW-Authenticate"), c.m_nStatus == 401) << c.m_pWhat;
            continue;
        }
        // OauthAccessTokenResponseCode: access_token, token_type, expires_in and scope required.
        ASSERT_EQ(result->status, 200) << result->body;
        json token = fnJson(result);
        ASSERT_TRUE(token.is_object()) << result->body;
        // A 64-character lowercase hex access token.
        EXPECT_TRUE(std::regex_match(token["access_token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
        EXPECT_EQ(token["token_type"], "bearer");
        EXPECT_TRUE(token["expires_in"].is_number_integer());
        EXPECT_GT(token["expires_in"].get<std::int64_t>(), 0);
        // The comma-separated request scopes must come back separated by spaces, as RFC 6749
        // writes scope.
        EXPECT_EQ(token["scope"], std::regex_replace(kV5Scope, std::regex(","), " ")) << "RFC 6749's form";
        // Names the grant that produced the token; a refresh reply carries "refresh_token"
        // instead.
        EXPECT_EQ(token["response_type"], "authorization_code");
    }
}

// A refresh request body; the token is hex, so it needs no encoding.
std::string fnRefreshForm(const std::string& refreshToken)
{
    return "grant_type=refresh_token&refresh_token=" + refreshToken;
}

// The code grant brings a refresh token; each refresh brings a new access token and a new refresh
// token (rotation) and the spent one is refused, as are another app's use of it and a request
// without one. A refused refresh token stays usable.
TEST_F(CV5Test, RefreshTokensRotateAndAreRefusedAsRfc6749Says)
{
    // The code grant's reply is expected to carry a refresh token beside the access token.
    json first = fnJson(fnExchange(fnCodeForm(fnCode()), kApp));
    ASSERT_TRUE(first.is_object());
    ASSERT_TRUE(first["refresh_token"].is_string());
    const std::string refresh = first["refresh_token"].get<std::string>();
    EXPECT_TRUE(std::regex_match(refresh, std::regex("[0-9a-f]{64}")));
    // 60 days in seconds, 60 × 24 × 3600 = 5,184,000.
    EXPECT_EQ(first["refresh_token_expires_in"], 60 * 24 * 3600);
    // An absolute Unix time, which must lie within 60 seconds of now plus the lifetime.
    EXPECT_NEAR(first["refresh_token_expires_at"].get<double>(),
                static_cast<double>(std::time(nullptr) + 60 * 24 * 3600), 60);

    // Both refusals come before the renewal. The renewal's 200 therefore shows that neither of
    // them spent the refresh token.
    fnExpectError(fnExchange(fnRefreshForm(refresh), std::nullopt), 401, "no client", -1, "invalid_client");
    fnExpectError(fnExchange("grant_type=refresh_token", kApp), 400, "no refresh token", -1,
                  "invalid_request");
    auto renewed = fnExchange(fnRefreshForm(refresh), kApp);
    ASSERT_TRUE(renewed);
    ASSERT_EQ(renewed->status, 200) << renewed->body;
    EXPECT_EQ(renewed->get_header_value("Cache-Control"), "no-store");
    json second = fnJson(renewed);
    EXPECT_EQ(second["response_type"], "refresh_token");
    EXPECT_EQ(second["token_type"], "bearer");
    EXPECT_EQ(second["scope"], std::regex_replace(kV5Scope, std::regex(","), " "));
    const std::string rotated = second["refresh_token"].get<std::string>();
    EXPECT_NE(rotated, refresh);
    EXPECT_NE(second["access_token"], first["access_token"]);
    // The new access token is checked to work and to still name "demo".
    auto who = m_pClient->Get("/v5/user_account", fnBearer(second["access_token"].get<std::string>()));
    ASSERT_TRUE(who);
    EXPECT_EQ(fnJson(who)["username"], "demo");

    // The refresh token that was used is now spent.
    fnExpectError(fnExchange(fnRefreshForm(refresh), kApp), 400, "spent refresh token", -1, "invalid_grant");
    // Only the token issued in its place renews.
    auto takes = fnExchange(fnRefreshForm(rotated), kApp);
    ASSERT_TRUE(takes);
    EXPECT_EQ(takes->status, 200) << takes->body;
}

// --revoke-refresh refuses every refresh token the user had when the stand-in started; others'
// and new ones work. --refresh-lifetime 0: a refresh token has expired by its first use.
TEST_F(CV5Test, RevokedAndExpiredRefreshTokensAreRefused)
{
    // Gives "" when the exchange fails or returns no refresh token.
    auto fnRefreshToken = [&](const std::string& user) {
        json token = fnJson(fnExchange(fnCodeForm(fnCode(user)), kApp));
        return token.is_object() ? token.value("refresh_token", "") : "";
    };
    const std::string demo = fnRefreshToken("demo"), other = fnRefreshToken("other");
    // Both refresh tokens were issued before the restart. The test relies on the store surviving
    // it, as the working "other" token shows.
    m_pStandIn->fnStop();
    m_pStandIn->fnOptions().m_extraArgs = {"--revoke-refresh", "demo", "--refresh-lifetime", "0"};
    m_pStandIn->fnStart();
    // demo's token dates from before the restart, so --revoke-refresh refuses it.
    fnExpectError(fnExchange(fnRefreshForm(demo), kApp), 400, "revoked", -1, "invalid_grant");
    auto kept = fnExchange(fnRefreshForm(other), kApp);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200) << "another user's token is not revoked";
    // Issued after the restart, so it is not revoked. But with a lifetime of 0 it has expired by
    // its first use, and the size check shows a token was really issued.
    const std::string expired = fnRefreshToken("demo");
    EXPECT_EQ(expired.size(), 64u);
    fnExpectError(fnExchange(fnRefreshForm(expired), kApp), 400, "expired", -1, "invalid_grant");
}

// The v1 endpoint keeps its reply and its refusals' fields, and gains Basic authentication, the
// redirect URI check and the RFC's error member.
TEST_F(CV5Test, V1TokenEndpointTakesBasicAuthAndRefusesAnotherRedirectUri)
{
    // As in the v5 test, one code serves every case, and only the Basic case may spend it.
    std::string code = fnCode();
    std::string formCredentials = std::string("&client_id=") + kClientId + "&client_secret=" + kClientSecret;
    // The cases cover a foreign redirect URI, a grant type other than the code, a wrong Basic
    // secret, Basic mixed with form credentials, a good Basic exchange, and reuse of the spent
    // code. Each has its v1 code and RFC error.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strForm;
        std::optional<CClient> m_basic;
        int m_nStatus, m_nCode;
        std::string m_strError;
    } cases[] = {
        {"another redirect_uri",
         "grant_type=authorization_code&code=" + code + "&redirect_uri=https%3A%2F%2Fevil.example%2F" +
             formCredentials,
         std::nullopt, 400, 3, "invalid_grant"},
        {"grant type", "grant_type=password&code=" + code + formCredentials, std::nullopt, 400, 1,
         "unsupported_grant_type"},
        {"Basic with a wrong secret", "grant_type=authorization_code&code=" + code,
         CClient{kClientId, "nope"}, 401, 3, "invalid_client"},
        {"Basic and form credentials", "grant_type=authorization_code&code=" + code + formCredentials, kApp,
         400, 1, "invalid_request"},
        {"Basic", fnCodeForm(code), kApp, 200, 0, ""},
        {"spent code", fnCodeForm(code) + formCredentials, std::nullopt, 400, 3, "invalid_grant"},
    };
    for (const auto& c : cases) {
        auto result = fnExchange(c.m_strForm, c.m_basic, "/v1/oauth/token");
        ASSERT_TRUE(result) << c.m_pWhat;
        EXPECT_EQ(result->status, c.m_nStatus) << c.m_pWhat << ": " << result->body;
        if (c.m_nStatus == 200) {
            // The success body is matched as exact text, so member order, spacing and the absence
            // of extra members (no expires_in, no refresh token) are all fixed.
            EXPECT_TRUE(std::regex_match(
                result->body,
                std::regex(
                    R"(\{"access_token": "[0-9a-f]{64}", "token_type": "bearer", "scope": "[^"]+"\})")))
                << result->body;
            continue;
        }
        json body = fnJson(result);
        // Refusals keep v1's status, code and message and add the RFC's error member.
        EXPECT_EQ(body["status"], "failure") << c.m_pWhat;
        EXPECT_EQ(body["code"], c.m_nCode) << c.m_pWhat;
        EXPECT_TRUE(body["message"].is_string()) << c.m_pWhat;
        EXPECT_EQ(body["error"], c.m_strError) << c.m_pWhat;
    }
}

// curl is a client of its own: credentials with -u, the form with -d.
TEST_F(CV5Test, CurlSignsInWithBasicAuth)
{
    // curl's -u sends HTTP Basic, its -d values are joined with '&', and --data-urlencode encodes
    // the redirect URI. If curl is missing or fails, fnRun gives "" and the parse below fails the
    // test.
    std::string out =
        fnRun({"curl", "-sS", "--max-time", "10", "-u", std::string(kClientId) + ":" + kClientSecret, "-d",
               "grant_type=authorization_code", "-d", "code=" + fnCode(), "--data-urlencode",
               "redirect_uri=" + fnRedirectUri(), m_pStandIn->fnBaseUrl() + "/v5/oauth/token"});
    json token = json::parse(out, nullptr, false);
    ASSERT_TRUE(token.is_object()) << out;
    EXPECT_EQ(token["token_type"], "bearer");
    auto account = m_pClient->Get("/v5/user_account", fnBearer(token["access_token"].get<std::string>()));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->status, 200);
}

TEST_F(CV5Test, UserAccountNamesTheTokensUser)
{
    std::string token = fnToken();
    auto result = m_pClient->Get("/v5/user_account", fnBearer(token));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    json account = fnJson(result);
    EXPECT_EQ(account["username"], "demo");
    // The account id is a string of digits, like board and pin ids.
    EXPECT_TRUE(std::regex_match(account.value("id", ""), std::regex("\\d+")));
    EXPECT_EQ(account["account_type"], "PINNER");
    EXPECT_TRUE(account["board_count"].is_number_integer());

    // A v1 token, which has no v5 scope, is expected to get 403 rather than 401.
    std::string v1Token = m_pStandIn->fnObtainToken("demo", "demo-pass");
    // The refusals cover no token, an unknown token (the good one missing its first character), a
    // token in the query instead of the header, a v1 token, and an unknown path. For 404 the code
    // equals the status.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strPath;
        httplib::Headers m_headers;
        int m_nStatus, m_nCode;
    } cases[] = {
        {"no token", "/v5/user_account", {}, 401, 2},
        {"unknown token", "/v5/user_account", fnBearer(token.substr(1)), 401, 2},
        {"token in the query", "/v5/user_account?access_token=" + token, {}, 401, 2},
        {"v1 scopes", "/v5/user_account", fnBearer(v1Token), 403, 3},
        {"no such address", "/v5/nothing/here", fnBearer(token), 404, 404},
    };
    for (const auto& c : cases)
        fnExpectError(m_pClient->Get(c.m_strPath, c.m_headers), c.m_nStatus, c.m_pWhat, c.m_nCode);
}

TEST_F(CV5Test, BoardsAreListedPageByPage)
{
    std::string token = fnToken();
    std::vector<std::string> ids;
    for (const char* pName : {"First Roll", "Second Roll", "Third Roll"})
        ids.push_back(fnBoardId(token, pName));
    // A board of "other" that must not show up in demo's listing.
    fnBoardId(fnToken("other"), "Not Demo's");

    // page_size=1: the third board is on page 3, after which there is no bookmark.
    std::string bookmark;
    // With page_size=1, page n holds the board created nth. Each page's bookmark is fed into the
    // next request.
    for (int nPage = 1; nPage <= 3; ++nPage) {
        auto result = m_pClient->Get(
            "/v5/boards?page_size=1" + (bookmark.empty() ? "" : "&bookmark=" + bookmark), fnBearer(token));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        json page = fnJson(result);
        ASSERT_EQ(page["items"].size(), 1u) << result->body;
        EXPECT_EQ(page["items"][0]["id"], ids[nPage - 1]);
        // Only the last page has a null bookmark.
        EXPECT_EQ(page["bookmark"].is_null(), nPage == 3) << result->body;
        bookmark = page["bookmark"].is_string() ? page["bookmark"].get<std::string>() : "";
    }
    // Without page_size, all three boards fit on one page and no bookmark is given.
    json all = fnJson(m_pClient->Get("/v5/boards", fnBearer(token)));
    ASSERT_EQ(all["items"].size(), 3u) << all;
    EXPECT_TRUE(all["bookmark"].is_null());
    // No privacy was sent when this board was created, so PUBLIC is the default.
    fnExpectBoard(all["items"][2], "Third Roll", "PUBLIC");

    // page_size must be a plain integer from 1 to 250. Zero, 251, a trailing letter and a negative
    // number are each refused with code 1.
    for (const char* pSize : {"0", "251", "3e", "-1"})
        fnExpectError(m_pClient->Get(std::string("/v5/boards?page_size=") + pSize, fnBearer(token)), 400,
                      pSize, 1);
}

TEST_F(CV5Test, BoardsAreCreatedOnceWithTheDocumentsFields)
{
    std::string token = fnToken();
    auto created =
        fnCreateBoard(token, R"({"name": "Brevan Quillo", "description": "Scans", "privacy": "SECRET"})");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    json board = fnJson(created);
    fnExpectBoard(board, "Brevan Quillo", "SECRET");
    EXPECT_EQ(board["description"], "Scans");
    // The slug is made as v1 makes it, so v1 and the board page find it.
    auto byV1 = m_pClient->Get("/v1/boards/demo/brevan-quillo/?access_token=" +
                               m_pStandIn->fnObtainToken("demo", "demo-pass"));
    ASSERT_TRUE(byV1);
    // Found by substring in v1's reply, which gives the id as a quoted string.
    EXPECT_NE(byV1->body.find("\"id\": \"" + board["id"].get<std::string>() + "\""), std::string::npos);

    // "the same name" differs from the existing board only in letter case and must still be
    // refused with code 58. The others are malformed bodies, refused with code 1.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strBody;
        int m_nCode;
    } cases[] = {
        {"the same name", R"({"name": "brevan quillo"})", 58},
        {"no name", R"({"description": "x"})", 1},
        {"privacy unknown", R"({"name": "A", "privacy": "FRIENDS"})", 1},
        {"not JSON", "name=A", 1},
        {"not an object", R"(["A"])", 1},
    };
    for (const auto& c : cases)
        fnExpectError(fnCreateBoard(token, c.m_strBody), 400, c.m_pWhat, c.m_nCode);
    // After all the refusals, only the first board exists.
    EXPECT_EQ(m_pStandIn->fnBoards().size(), 1u);
}

TEST_F(CV5Test, PinImagesAreStoredDecodedByteForByte)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    // The sizes are not multiples of 3, so the base64 needs padding: 300001 mod 3 = 1 gives "==",
    // and 200002 mod 3 = 2 gives "=".
    std::string png = fnImage(kPngMagic, 300001, 1), jpeg = fnImage(kJpegMagic, 200002, 2);
    std::string escaped = std::regex_replace(fnBase64Encode(jpeg), std::regex("/"), "\\/");
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strImage, m_strType, m_strBody, m_strNote;
    } cases[] = {
        {"PNG", png, "image/png", fnPinBody(boardId, "image/png", fnBase64Encode(png)),
         "created by Acme Scan 9000"},
        {"JPEG", jpeg, "image/jpeg", fnPinBody(boardId, "image/jpeg", fnBase64Encode(jpeg)),
         "created by Acme Scan 9000"},
        // JSON escapes anywhere: "\/" inside the base64, \u escapes in the description.
        {"JPEG, escaped", jpeg, "image/jpeg",
         R"({"media_source": {"data": ")" + escaped +
             R"(", "content_type": "image/jpeg", "source_type": "image_base64"}, "description": "\u00c9cran \ud83d\ude00", "board_id": ")" +
             boardId + "\"}",
         "\xc3\x89"
         "cran \xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        auto result = fnPostPin(token, c.m_strBody);
        ASSERT_TRUE(result) << c.m_pWhat;
        ASSERT_EQ(result->status, 201) << c.m_pWhat << ": " << result->body;
        // The document's Pin: id required; board_id, description and media as typed there.
        json pin = fnJson(result);
        EXPECT_TRUE(std::regex_match(pin.value("id", ""), std::regex("\\d+"))) << c.m_pWhat;
        EXPECT_EQ(pin["board_id"], boardId) << c.m_pWhat;
        EXPECT_EQ(pin["description"], c.m_strNote) << c.m_pWhat;
        EXPECT_EQ(pin["media"]["media_type"], "image") << c.m_pWhat;
        EXPECT_EQ(pin["board_owner"]["username"], "demo") << c.m_pWhat;

        // The cases run in order, so the last stored pin is the one just created.
        auto stored = m_pStandIn->fnPins().back();
        EXPECT_EQ(stored.m_strId, pin["id"]) << c.m_pWhat;
        EXPECT_EQ(stored.m_strNote, c.m_strNote) << c.m_pWhat;
        EXPECT_EQ(stored.m_strContentType, c.m_strType) << c.m_pWhat;
        // Size and digest are compared with the original bytes, and so is the file on disk, so
        // decoding must be exact.
        EXPECT_EQ(stored.m_nSize, c.m_strImage.size()) << c.m_pWhat;
        EXPECT_EQ(stored.m_strSha256, fnSha256Hex(c.m_strImage)) << c.m_pWhat;
        EXPECT_EQ(fnSha256File(stored.m_strImagePath), fnSha256Hex(c.m_strImage)) << c.m_pWhat;
    }
    // --list tells the decoded image's size and digest, the description as the note, the type.
    std::string list =
        fnRun({CORVALEN_SERVICE_BINARY, "--list", "--db", m_pStandIn->fnWorkDir() + "/service.db", "--data",
               m_pStandIn->fnWorkDir() + "/images"});
    // The expected --list line for the PNG case: its byte count, digest, type and description.
    EXPECT_NE(list.find("bytes=300001 sha256=" + fnSha256Hex(png) +
                        " type=image/png file=\"\" note=\"created by Acme Scan 9000\""),
              std::string::npos)
        << list;
    // The board page shows the pins, and the image is served back as decoded.
    auto page = m_pClient->Get("/demo/brevan-quillo/");
    ASSERT_TRUE(page);
    // The board page links the image by its SHA-256 hex digest.
    EXPECT_NE(page->body.find("/images/" + fnSha256Hex(png)), std::string::npos);
    // All three cases put their pin on the same board.
    EXPECT_NE(page->body.find("3 pins"), std::string::npos);
    auto image = m_pClient->Get("/images/" + fnSha256Hex(png));
    ASSERT_TRUE(image);
    // Compared whole, so the bytes served are exactly the bytes sent.
    EXPECT_TRUE(image->body == png);
}

TEST_F(CV5Test, RefusedPinsLeaveNothingBehind)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    // Owned by "other", which gives the 403 case.
    std::string othersBoard = fnBoardId(fnToken("other"), "Theirs");
    // One 50000-byte image serves every case. Its base64 is 66,668 characters, a multiple of 4.
    std::string png64 = fnBase64Encode(fnImage(kPngMagic, 50000, 3));
    std::string good = fnPinBody(boardId, "image/png", png64);
    // A copy of the good body with only media_source removed.
    json noSource = json::parse(good);
    noSource.erase("media_source");
    // Each case changes one thing from the good body: the token, the type against the magic, the
    // base64, the description length, the board, the media_source, or the JSON itself.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strToken, m_strBody;
        int m_nStatus, m_nCode;
    } cases[] = {
        {"bad token", "nope", good, 401, 2},
        {"v1 token", m_pStandIn->fnObtainToken("demo", "demo-pass"), good, 403, 3},
        {"content type not the bytes' magic", token, fnPinBody(boardId, "image/jpeg", png64), 400, 1},
        {"neither JPEG nor PNG", token,
         fnPinBody(boardId, "image/png", fnBase64Encode("GIF89a" + std::string(500, 'x'))), 400, 1},
        {"content type not JPEG or PNG", token, fnPinBody(boardId, "image/gif", png64), 400, 1},
        {"base64 garbage", token, fnPinBody(boardId, "image/png", "iVBORw0KGgo*&^%$#@!" + png64), 400, 1},
        {"base64 cut short", token, fnPinBody(boardId, "image/png", png64 + "A"), 400, 1},
        {"empty image", token, fnPinBody(boardId, "image/png", ""), 400, 1},
        {"description of 801 characters", token,
         fnPinBody(boardId, "image/png", png64, std::string(801, 'e')), 400, 1},
        {"no such board", token, fnPinBody("999", "image/png", png64), 404, 40},
        {"another user's board", token, fnPinBody(othersBoard, "image/png", png64), 403, 7},
        {"no media_source", token, noSource.dump(), 400, 1},
        {"truncated JSON", token, good.substr(0, good.size() - 3), 400, 1},
        {"not JSON", token, "board_id=" + boardId, 400, 1},
    };
    // Every refusal must store nothing; the counts at the end check that.
    for (const auto& c : cases)
        fnExpectError(fnPostPin(c.m_strToken, c.m_strBody), c.m_nStatus, c.m_pWhat, c.m_nCode);
    // 800 characters pass, however many bytes they take.
    std::string accented;
    // 800 two-byte characters make 1600 bytes. The limit counts characters, so this is accepted.
    for (int i = 0; i < 800; ++i)
        accented += "\xc3\xa9";
    auto accepted = fnPostPin(token, fnPinBody(boardId, "image/png", png64, accented));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 201) << accepted->body;
    // One pin and one image file: none of the refusals left a file behind.
    ASSERT_EQ(m_pStandIn->fnPins().size(), 1u);
    EXPECT_EQ(m_pStandIn->fnImageFiles().size(), 1u);
}

// A key holding a dot is a name of its own: a top-level "media_source.data" is neither the image
// nor a second one.
TEST_F(CV5Test, DottedKeysAreNotNestedFields)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    std::string png = fnImage(kPngMagic, 5000, 10);
    // The nested media_source lacks data, and the only data sits under the dotted top-level key.
    json onlyDotted = {{"board_id", boardId},
                       {"media_source.data", fnBase64Encode(png)},
                       {"media_source", {{"source_type", "image_base64"}, {"content_type", "image/png"}}}};
    auto refused = fnPostPin(token, onlyDotted.dump());
    fnExpectError(refused, 400, "only a dotted key", 1);
    // The message names the missing nested field, showing that the dotted key was not taken for
    // it.
    EXPECT_NE(refused->body.find("media_source.data is required"), std::string::npos) << refused->body;

    // A valid nested image with dotted keys beside it. Their bad values must be ignored rather
    // than refused or used.
    json beside = json::parse(fnPinBody(boardId, "image/png", fnBase64Encode(png)));
    beside["media_source.data"] = "not base64 at all";
    beside["media_source.content_type"] = "image/gif";
    auto taken = fnPostPin(token, beside.dump());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 201) << taken->body;
    ASSERT_EQ(m_pStandIn->fnPins().size(), 1u);
    // The stored digest is the nested image's, not anything from the dotted keys.
    EXPECT_EQ(m_pStandIn->fnPins()[0].m_strSha256, fnSha256Hex(png));
}

// A client that goes away mid-image leaves neither a pin nor a file.
TEST_F(CV5Test, DisconnectedPinUploadLeavesNoPinAndNoFile)
{
    std::string token = fnToken();
    std::string body = fnPinBody(fnBoardId(token, "Brevan Quillo"), "image/png",
                                 fnBase64Encode(fnImage(kPngMagic, 4 << 20, 5)));
    int nSock = fnConnectRaw(*m_pStandIn, 10);
    std::string half =
        "POST /v5/pins HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body.substr(0, body.size() / 2);
    EXPECT_EQ(::send(nSock, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    // The file must exist before the close, so the test covers an upload that was really under
    // way.
    EXPECT_TRUE(fnWaitUntil([&] { return !m_pStandIn->fnImageFiles().empty(); }, std::chrono::seconds(5)))
        << "the image file is started";
    ::close(nSock);
    // After the client goes, the partial file must be removed.
    EXPECT_TRUE(fnWaitUntil([&] { return m_pStandIn->fnImageFiles().empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
}

// What came back on a raw connection until the stand-in ended it; "" when it did not end it
// within the bound.
std::string fnReadUntilClosed(int nSock)
{
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd wait{nSock, POLLIN, 0};
        // Ten seconds with no data and no close give "".
        if (::poll(&wait, 1, 10000) <= 0)
            return {};
        ssize_t n = ::recv(nSock, buffer, sizeof buffer, 0);
        if (n <= 0)
            return n == 0 || errno == ECONNRESET ? reply : std::string();
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

// A chunked pin's framing lines are bounded, though its data is not: a chunk-size line, or the
// line after a chunk or after the last one, that never ends is refused with 400 after a bounded
// amount and the connection closed, and the stand-in's memory stays where it was. Chunks with
// extensions in the usual sizes still make a pin.
TEST_F(CV5Test, ChunkedPinsFramingLinesAreBounded)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    const std::string head = "POST /v5/pins HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body = fnPinBody(boardId, "image/png", fnBase64Encode(fnImage(kPngMagic, 30000, 9)));
    std::string chunks;
    // 1000-byte pieces, each with a hex size and an extension. For example, the first full piece
    // starts "3e8;piece=0\r\n", since 1000 = 0x3e8.
    for (std::size_t nAt = 0; nAt < body.size(); nAt += 1000) {
        std::string piece = body.substr(nAt, 1000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx;piece=%zu\r\n", piece.size(), nAt / 1000);
        chunks += size + piece + "\r\n";
    }
    int nSock = fnConnectRaw(*m_pStandIn, 10);
    // The zero-size chunk and an empty trailer end the body.
    std::string whole = head + chunks + "0\r\n\r\n";
    ASSERT_EQ(::send(nSock, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
    std::string reply = fnReadUntilClosed(nSock);
    ::close(nSock);
    EXPECT_EQ(reply.rfind("HTTP/1.1 201 ", 0), 0u) << reply.substr(0, 300);
    ASSERT_EQ(m_pStandIn->fnPins().size(), 1u);

    // Measured after one pin has gone the chunked road, so the baseline already includes what that
    // road needs.
    const std::uint64_t nIdle = fnPeakMemory(m_pStandIn->fnPid());
    ASSERT_GT(nIdle, 0u);
    const std::uint64_t kMostSent = 64 << 20;
    // The cases: a chunk-size line of endless '0's; an extension of endless 'x's; one data byte,
    // then a line after it of endless spaces; and, after the zero chunk, a trailer line of endless
    // 'x's.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strStart; // after the head; then the same byte without end
        char m_cEndless;
    } cases[] = {
        {"chunk-size line", "", '0'},
        {"chunk-size line with an extension", "10;", 'x'},
        {"line after a chunk", "1\r\n{", ' '},
        {"line after the last chunk", "0\r\n", 'x'},
    };
    for (const auto& c : cases) {
        nSock = fnConnectRaw(*m_pStandIn, 10);
        const std::string start = head + c.m_strStart;
        ASSERT_EQ(::send(nSock, start.data(), start.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(start.size()));
        // 1 MiB per send.
        const std::string more(1 << 20, c.m_cEndless);
        // Sent until the stand-in answers or stops taking it, at most kMostSent.
        std::uint64_t nSent = 0;
        for (pollfd wait{nSock, POLLIN, 0}; nSent < kMostSent && ::poll(&wait, 1, 0) == 0;) {
            ssize_t n = ::send(nSock, more.data(), more.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            nSent += static_cast<std::uint64_t>(n);
        }
        EXPECT_LT(nSent, kMostSent) << c.m_pWhat << ": the stand-in took it all";
        reply = fnReadUntilClosed(nSock);
        ::close(nSock);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << c.m_pWhat << ": " << reply.substr(0, 300);
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.m_pWhat;
        EXPECT_NE(reply.find("\"code\": 400"), std::string::npos) << c.m_pWhat;
    }
    const std::uint64_t nPeak = fnPeakMemory(m_pStandIn->fnPid());
    if (kMemoryIsMeasured) {
        // Growth must stay under 16 MiB, a quarter of the most any one case could send.
        EXPECT_LT(nPeak - nIdle, 16u << 20) << "idle " << nIdle << " bytes, peak " << nPeak << " bytes";
    }
    EXPECT_EQ(m_pStandIn->fnPins().size(), 1u);
    // Only the first pin's image file remains, so the refused bodies left none.
    EXPECT_TRUE(fnWaitUntil([&] { return m_pStandIn->fnImageFiles().size() == 1; }, std::chrono::seconds(5)));
}

// A 20 MB image, 27 MB of base64, passes through without the stand-in holding it: its peak
// memory grows by far less than the image.
TEST_F(CV5Test, LargePinKeepsMemoryFlat)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    // The same road once with a small image first, so that only the image's size differs.
    ASSERT_EQ(fnPostPin(token, fnPinBody(boardId, "image/png", fnBase64Encode(fnImage(kPngMagic, 300000, 6))))
                  ->status,
              201);
    // The baseline is taken after the warm-up pin.
    std::uint64_t nIdle = fnPeakMemory(m_pStandIn->fnPid());
    ASSERT_GT(nIdle, 0u);
    // 20,000,000 bytes is 26,666,668 base64 characters (6,666,667 groups of 4), several times the
    // 16 MiB bound below.
    std::string image = fnImage(kPngMagic, 20'000'000, 7);
    auto result = fnPostPin(token, fnPinBody(boardId, "image/png", fnBase64Encode(image)));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 201) << result->body;
    // The digest shows the large image was stored whole.
    EXPECT_EQ(m_pStandIn->fnPins().back().m_strSha256, fnSha256Hex(image));
    std::uint64_t nPeak = fnPeakMemory(m_pStandIn->fnPid());
    if (kMemoryIsMeasured) {
        EXPECT_LT(nPeak - nIdle, 16u << 20) << "idle " << nIdle << " bytes, peak " << nPeak << " bytes";
    }
}

class CV5SmallImageTest : public CV5Test
{
    std::vector<std::string> fnExtraArgs() override { return {"--max-image-bytes", "4096"}; }
};

TEST_F(CV5SmallImageTest, ImageOverTheLimitIsRefused)
{
    std::string token = fnToken();
    std::string boardId = fnBoardId(token, "Brevan Quillo");
    auto over =
        fnPostPin(token, fnPinBody(boardId, "image/jpeg", fnBase64Encode(fnImage(kJpegMagic, 4097, 8))));
    fnExpectError(over, 400, "over", 1);
    // The message names the limit.
    EXPECT_NE(over->body.find("4096 bytes"), std::string::npos) << over->body;
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
    auto at =
        fnPostPin(token, fnPinBody(boardId, "image/jpeg", fnBase64Encode(fnImage(kJpegMagic, 4096, 8))));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->status, 201) << at->body;
}

class CV5RateLimitTest : public CV5Test
{
    // With N = 2, the first v1 and the first v5 upload are the two refused, so the count is shared
    // across both APIs.
    std::vector<std::string> fnExtraArgs() override { return {"--rate-limit", "2"}; }
};

// The next N pin uploads, v1's and v5's alike, are answered 429 with Retry-After: 1.
TEST_F(CV5RateLimitTest, NextPinsAreRefusedWithRetryAfterThenTaken)
{
    std::string token = fnToken();
    std::string body =
        fnPinBody(fnBoardId(token, "Brevan Quillo"), "image/png", fnBase64Encode(kPngMagic + "pixels"));
    std::string v1Token = m_pStandIn->fnObtainToken("demo", "demo-pass");
    std::string boundary = "B0undary";
    // A v1 multipart upload: the board as user/slug, a note, and a TIFF file part.
    std::string v1Body = fnFormFieldPart(boundary, "board", "demo/brevan-quillo") +
                         fnFormFieldPart(boundary, "note", "n") +
                         fnFilePartHeader(boundary, "image", "a.tif", "image/tiff") + "tiff\r\n" +
                         fnClosingDelimiter(boundary);
    auto fnV1Pin = [&] {
        return m_pClient->Post("/v1/pins/?access_token=" + v1Token, v1Body, fnMultipartContentType(boundary));
    };
    auto refusedV1 = fnV1Pin();
    ASSERT_TRUE(refusedV1);
    EXPECT_EQ(refusedV1->status, 429);
    EXPECT_EQ(refusedV1->get_header_value("Retry-After"), "1");
    EXPECT_EQ(fnJson(refusedV1)["status"], "failure");
    auto refusedV5 = fnPostPin(token, body);
    // v5 answers 429 in its Error form with code 8.
    fnExpectError(refusedV5, 429, "v5", 8);
    EXPECT_EQ(refusedV5->get_header_value("Retry-After"), "1");

    auto taken = fnPostPin(token, body);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 201) << taken->body;
    EXPECT_EQ(fnV1Pin()->status, 201);
    // Only the two accepted uploads were stored; the refused ones left nothing.
    EXPECT_EQ(m_pStandIn->fnPins().size(), 2u);
}

// A board's pins page by page with their titles and times; someone else's board and an unknown
// one are refused.
TEST_F(CV5Test, BoardPinsAreListedPageByPageWithTitles)
{
    std::string token = fnToken();
    const std::string boardId = fnBoardId(token, "Brevan Quillo");
    const std::string otherBoard = fnBoardId(fnToken("other"), "Not Demo's");
    const std::string png64 = fnBase64Encode(kPngMagic + "pixels");
    // Three titled pins, created in order, which the listing must keep.
    for (const char* pTitle : {"glacier-01", "glacier-02", "glacier-03"}) {
        json body = json::parse(fnPinBody(boardId, "image/png", png64));
        body["title"] = pTitle;
        ASSERT_EQ(fnPostPin(token, body.dump())->status, 201);
    }
    std::vector<std::string> titles;
    std::string bookmark;
    // With page_size=2, page 1 holds two pins and page 2 the third, after which the bookmark is
    // null.
    for (int nPage = 1; nPage <= 2; ++nPage) {
        auto result = m_pClient->Get("/v5/boards/" + boardId + "/pins?page_size=2" +
                                         (bookmark.empty() ? "" : "&bookmark=" + bookmark),
                                     fnBearer(token));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        json page = fnJson(result);
        ASSERT_EQ(page["items"].size(), nPage == 1 ? 2u : 1u) << result->body;
        for (const json& pin : page["items"]) {
            titles.push_back(pin["title"]);
            EXPECT_EQ(pin["board_id"], boardId);
            EXPECT_TRUE(std::regex_match(pin["created_at"].get<std::string>(),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << pin;
        }
        EXPECT_EQ(page["bookmark"].is_null(), nPage == 2) << result->body;
        bookmark = page["bookmark"].is_string() ? page["bookmark"].get<std::string>() : "";
    }
    // Together the pages give every pin once, in creation order.
    EXPECT_EQ(titles, (std::vector<std::string>{"glacier-01", "glacier-02", "glacier-03"}));
    fnExpectError(m_pClient->Get("/v5/boards/" + otherBoard + "/pins", fnBearer(token)), 403, "other", 7);
    fnExpectError(m_pClient->Get("/v5/boards/999999/pins", fnBearer(token)), 404, "unknown", 40);
    fnExpectError(m_pClient->Get("/v5/boards/" + boardId + "/pins?page_size=251", fnBearer(token)), 400,
                  "page_size", 1);
}

class CV5DropReplyTest : public CV5Test
{
    std::vector<std::string> fnExtraArgs() override
    {
        // Skip one stored upload, then drop the reply of the next two.
        return {"--drop-reply-after-store", "2", "--drop-reply-skip", "1"};
    }
};

// After the first stored pin upload, the next two (v1's and v5's alike) are stored and their
// connection closed without a reply; the one after is answered again.
TEST_F(CV5DropReplyTest, NextPinsAreStoredAndTheirReplyDropped)
{
    std::string token = fnToken();
    std::string body =
        fnPinBody(fnBoardId(token, "Brevan Quillo"), "image/png", fnBase64Encode(kPngMagic + "pixels"));
    std::string v1Token = m_pStandIn->fnObtainToken("demo", "demo-pass");
    std::string boundary = "B0undary";
    std::string v1Body = fnFormFieldPart(boundary, "board", "demo/brevan-quillo") +
                         fnFormFieldPart(boundary, "note", "n") +
                         fnFilePartHeader(boundary, "image", "a.tif", "image/tiff") + "tiff\r\n" +
                         fnClosingDelimiter(boundary);
    auto fnV1Pin = [&] {
        return m_pClient->Post("/v1/pins/?access_token=" + v1Token, v1Body, fnMultipartContentType(boundary));
    };
    auto answered = fnPostPin(token, body);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 201);
    // A false Result means no reply came, yet the pin count shows it was stored.
    EXPECT_FALSE(fnPostPin(token, body)); // no reply
    EXPECT_EQ(m_pStandIn->fnPins().size(), 2u);
    // The second dropped reply falls on v1, so the count is shared across APIs.
    EXPECT_FALSE(fnV1Pin());
    EXPECT_EQ(m_pStandIn->fnPins().size(), 3u);
    // The third upload after the skip is answered again.
    auto again = fnV1Pin();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 201);
    EXPECT_EQ(m_pStandIn->fnPins().size(), 4u);
}

class CV5ExpiredTokenTest : public CV5Test
{
    std::vector<std::string> fnExtraArgs() override { return {"--token-lifetime", "0"}; }
};

// Tokens that live 0 seconds have expired by their first use: v5 refuses with its Error, v1 in
// its own form.
TEST_F(CV5ExpiredTokenTest, ExpiredTokenIsRefused)
{
    auto exchange = fnExchange(fnCodeForm(fnCode()), kApp);
    json token = fnJson(exchange);
    ASSERT_TRUE(token.is_object());
    // The exchange still succeeds and reports a lifetime of 0.
    EXPECT_EQ(token["expires_in"], 0);
    fnExpectError(m_pClient->Get("/v5/user_account", fnBearer(token["access_token"].get<std::string>())), 401,
                  "v5", 2);
    auto v1 = m_pClient->Get("/v1/me/?access_token=" + m_pStandIn->fnObtainToken("demo", "demo-pass"));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->status, 401);
    EXPECT_EQ(v1->body, R"({"status": "failure", "code": 3, "message": "Authorization failed."})");
}

class CV5ClientsTest : public CV5Test
{
    std::vector<std::string> fnExtraArgs() override
    {
        // Two apps, each with its own secret.
        return {"--client", "1111:secret-a", "--client", "2222:secret-b"};
    }
};

// Apps registered with --client sign in on the page that takes v5's parameters; a code stays
// with the app it was issued to; the default registration is then not known.
TEST_F(CV5ClientsTest, RegisteredAppsSignInAndCodesStayWithTheirApp)
{
    // The sign-in page for a registered app must carry the requested scopes in a form field.
    auto page = m_pClient->Get("/oauth/?client_id=1111&redirect_uri=" + fnPercentEncode(fnRedirectUri()) +
                               "&response_type=code&scope=" + kV5Scope + "&state=s");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("value=\"" + kV5Scope + "\""), std::string::npos);
    // The default registration is not known here, so its sign-in page is refused with 400.
    auto unknown = m_pClient->Get(std::string("/oauth/?client_id=") + kClientId + "&redirect_uri=" +
                                  fnPercentEncode(fnRedirectUri()) + "&response_type=code&scope=" + kV5Scope);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);

    // A code issued to app 1111.
    std::string code = fnCode("demo", "1111");
    // Correct credentials for 2222 are refused with invalid_grant because the code is 1111's. With
    // 1111's secret under 2222's id, client authentication fails first and gives 401.
    fnExpectError(fnExchange(fnCodeForm(code), CClient{"2222", "secret-b"}), 400, "another app", -1,
                  "invalid_grant");
    fnExpectError(fnExchange(fnCodeForm(code), CClient{"2222", "secret-a"}), 401, "another app's secret", -1,
                  "invalid_client");
    // Neither refusal spent the code, so its own app still exchanges it.
    auto right = fnExchange(fnCodeForm(code), CClient{"1111", "secret-a"});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200) << right->body;
}
} // namespace
