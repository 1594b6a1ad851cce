#include "SignInFlow.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>

namespace {
// Keeps the wait cursor up for the life of a request, whichever way it ends.
class CWaitGuard
{
public:
    explicit CWaitGuard(ISignInView& view) : m_view(view) { m_view.fnBeginWait(); }
    ~CWaitGuard() { m_view.fnEndWait(); }
    CWaitGuard(const CWaitGuard&) = delete;
    CWaitGuard& operator=(const CWaitGuard&) = delete;

private:
    ISignInView& m_view;
};

bool fnStartsParameter(std::string_view url, std::size_t pos)
{
    if (pos == 0)
        return false;
    const char before = url[pos - 1];
    return before == '?' || before == '&' || before == '#';
}
} // namespace

std::string fnMakeStateValue()
{
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0)
            throw std::runtime_error("no random source for the sign-in state");
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::optional<std::string> fnParseRedirect(std::string_view url, std::string_view state)
{
    if (state.empty() || url.find(state) == std::string_view::npos)
        return std::nullopt;
    static constexpr std::string_view kCodeKey = "code=";
    for (std::size_t pos = url.find(kCodeKey); pos != std::string_view::npos;
         pos = url.find(kCodeKey, pos + 1)) {
        if (!fnStartsParameter(url, pos))
            continue; // "error_code=" and the like are other parameters
        const std::size_t start = pos + kCodeKey.size();
        const std::size_t end = url.find_first_of("&#", start);
        return std::string(
            url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    return std::nullopt;
}

CSignInFlow::CSignInFlow(CShareState& state, CHttpTransport& http, const CServiceConfig& config,
                         ISignInView& view, std::string stateValue)
    : m_state(state), m_http(http), m_config(config), m_view(view), m_strStateValue(std::move(stateValue))
{}

std::string CSignInFlow::fnAuthorizationUrl() const
{
    return m_config.m_strApiBase +
           "/oauth/?response_type=code&redirect_uri=" + fnPercentEncode(m_config.m_strRedirectUri) +
           "&client_id=" + kClientId + "&scope=" + kScope + "&state=" + fnPercentEncode(m_strStateValue);
}

bool CSignInFlow::fnOnUrlRedirect(const std::string& url)
{
    const std::optional<std::string> code = fnParseRedirect(url, m_strStateValue);
    if (!code)
        return false;
    // A code buys one token. The same redirect loaded again (a reload) does not spend it twice:
    // after a completed sign-in it is passed over, after a failed user lookup only that is retried.
    if (*code != m_strRedeemedCode) {
        if (!fnExchangeCode(*code))
            return false;
        m_strRedeemedCode = *code;
        m_bSignedIn = false;
    } else if (m_bSignedIn) {
        return false;
    }
    std::string userId;
    m_bSignedIn = fnGetUserInfo(userId) == 1;
    return m_bSignedIn;
}

int CSignInFlow::fnExchangeCode(const std::string& code)
{
    CWaitGuard wait(m_view);
    CRequestBody body;
    body.fnAppend("grant_type=authorization_code&client_id=" + fnPercentEncode(kClientId) +
                  "&client_secret=" + fnPercentEncode(kClientSecret) + "&code=" + fnPercentEncode(code));
    std::string reply;
    // A reply read only in part may still carry the token; it is searched either way.
    const int sent = m_http.fnHttpPost("Content-Type: application/x-www-form-urlencoded\r\n",
                                       m_config.m_strApiBase + "/v1/oauth/token", reply, body);
    const std::optional<std::string> token = fnFindField(reply, "\"access_token\": \"");
    if (!token || token->empty()) {
        if (sent) // a transport failure has been reported already
            fnReportRefusal("The service did not accept the sign-in", reply);
        return 0;
    }
    m_state.m_strAccessToken = *token;
    return 1;
}

void CSignInFlow::fnReportRefusal(const std::string& what, const std::string& reply)
{
    const std::optional<std::string> message = fnFindField(reply, "\"message\": \"");
    std::string text = what + " (HTTP status " + std::to_string(m_http.fnLastStatus()) + ")";
    if (message && !message->empty())
        text += ": " + *message;
    m_http.fnReportError(text + ".");
}

int CSignInFlow::fnGetUserInfo(std::string& userId)
{
    std::string reply;
    const std::string url = m_config.m_strApiBase +
                            "/v1/me/?access_token=" + fnPercentEncode(m_state.m_strAccessToken) +
                            "&fields=first_name,id,last_name,url,username";
    if (!m_http.fnHttpGet(url, reply))
        return 0;
    const std::optional<std::string> id = fnFindField(reply, "\"id\": \"");
    if (id)
        userId = *id;
    const std::optional<std::string> userName = fnFindField(reply, "\"username\": \"");
    if (userName)
        m_state.m_strUserName = *userName;
    // A user name kept from an earlier lookup does not count: only what this reply held.
    if ((id && !id->empty()) || (userName && !userName->empty()))
        return 1;
    fnReportRefusal("The service did not say who is signed in", reply);
    return 0;
}
