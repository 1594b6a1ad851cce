#include "signin/SignInFlow.h"

#include "rules/Scraping.h"
#include "translations/Tr.h"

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

CSignInFlow::CSignInFlow(IServiceDialect& dialect, ISignInView& view, std::string stateValue)
    : m_dialect(dialect), m_view(view), m_strStateValue(std::move(stateValue))
{}

std::string CSignInFlow::fnAuthorizationUrl() const
{
    return m_dialect.fnAuthorizationUrl(m_strStateValue);
}

bool CSignInFlow::fnIsRedirect(const std::string& url) const
{
    return fnOurRedirect(url, m_strStateValue).has_value();
}

namespace {
// What a redirect without a code says: the user's refusal, or the service's own reason.
std::string fnRefusalText(const std::vector<std::pair<std::string, std::string>>& parameters)
{
    std::string error, description;
    for (const auto& [name, value] : parameters) {
        if (name == "error" && error.empty())
            error = value;
        else if (name == "error_description" && description.empty())
            description = value;
    }
    if (error == "access_denied")
        return fnTr("SignInFlow", "You did not allow Corvalen to use your account, so it cannot pin your "
                                  "photos. Sign in again and allow it to go on.");
    return fnFill(fnTr("SignInFlow", "The service ended the sign-in without signing you in (%1). Sign in "
                                     "again to go on."),
                  {(error.empty() ? fnTr("SignInFlow", "no reason given") : error) +
                   (description.empty() ? "" : ": " + description)});
}
} // namespace

ERedirect CSignInFlow::fnOnUrlRedirect(const std::string& url, CResult& failure)
{
    const std::optional<std::string> code = fnParseRedirect(url, m_strStateValue);
    if (!code) {
        // A redirect without a code ends this sign-in: the page it loads is no place to go on from.
        const auto parameters = fnOurRedirect(url, m_strStateValue);
        if (!parameters || m_bSignedIn)
            return ERedirect::NotOurs;
        failure = CResult::fnRefusal(0, fnRefusalText(*parameters));
        return ERedirect::Refused;
    }
    // A code buys one token. The same redirect loaded again (a reload) does not spend it twice:
    // after a completed sign-in it is passed over, after a failed user lookup only that is retried.
    if (*code != m_strRedeemedCode) {
        failure = fnExchangeCode(*code);
        if (!failure)
            return ERedirect::Failed;
        m_strRedeemedCode = *code;
        m_bSignedIn = false;
    } else if (m_bSignedIn) {
        return ERedirect::NotOurs;
    }
    failure = fnGetUserInfo();
    m_bSignedIn = failure.fnOk();
    return m_bSignedIn ? ERedirect::SignedIn : ERedirect::Failed;
}

CResult CSignInFlow::fnExchangeCode(const std::string& code)
{
    CWaitGuard wait(m_view);
    return m_dialect.fnExchangeCode(code);
}

CResult CSignInFlow::fnGetUserInfo()
{
    return m_dialect.fnWhoAmI();
}
