#include "SignInFlow.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <sys/random.h>
#include <utility>
#include <vector>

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

int fnHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The parameters of one query or fragment ("a=1&b=2"), names and values decoded.
std::vector<std::pair<std::string, std::string>> fnSplitParameters(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view pair = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            parameters.emplace_back(fnFormDecode(pair), std::string());
        else
            parameters.emplace_back(fnFormDecode(pair.substr(0, equals)), fnFormDecode(pair.substr(equals + 1)));
    }
    return parameters;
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

std::string fnFormDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && fnHexValue(text[i + 1]) >= 0 &&
                   fnHexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(fnHexValue(text[i + 1]) * 16 + fnHexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i]; // a stray "%" stands for itself
        }
    }
    return decoded;
}

std::optional<std::string> fnParseRedirect(std::string_view url, std::string_view state)
{
    if (state.empty())
        return std::nullopt;
    const std::size_t hash = std::min(url.find('#'), url.size());
    const std::size_t question = url.substr(0, hash).find('?');
    std::vector<std::pair<std::string, std::string>> parameters;
    if (question != std::string_view::npos)
        parameters = fnSplitParameters(url.substr(question + 1, hash - question - 1));
    if (hash < url.size()) {
        auto fragment = fnSplitParameters(url.substr(hash + 1));
        parameters.insert(parameters.end(), fragment.begin(), fragment.end());
    }
    bool stateMatches = false;
    std::optional<std::string> code;
    for (const auto& [name, value] : parameters) {
        if (name == "state") {
            if (value != state)
                return std::nullopt; // a second, different state is not ours either
            stateMatches = true;
        } else if (name == "code" && !code) {
            code = value;
        }
    }
    return stateMatches ? code : std::nullopt;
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
