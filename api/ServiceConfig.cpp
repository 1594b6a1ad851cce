#include "ServiceConfig.h"

#include "CurlUrl.h"

#include <cstdlib>
#include <curl/curl.h>
#include <memory>

namespace {

bool fnIsLoopbackHost(std::string host)
{
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 in dotted form (the URL parser has already normalised numeric hosts).
    if (host.rfind("127.", 0) != 0)
        return false;
    int nDots = 0;
    for (char c : host) {
        if (c == '.')
            ++nDots;
        else if (c < '0' || c > '9')
            return false;
    }
    return nDots == 3;
}

// Checks one value; a base (API or web site) must also be free of query and fragment, since
// paths are appended to it.
bool fnCheckUrl(const char* name, std::string& value, bool base, std::string& error)
{
    CUrlPtr pUrl(curl_url());
    bool bParsed = pUrl && curl_url_set(pUrl.get(), CURLUPART_URL, value.c_str(), 0) == CURLUE_OK;
    std::string strScheme = bParsed ? fnUrlPart(pUrl.get(), CURLUPART_SCHEME) : "";
    std::string strHost = bParsed ? fnUrlPart(pUrl.get(), CURLUPART_HOST) : "";
    if (!bParsed || strHost.empty() || (strScheme != "https" && strScheme != "http")) {
        error = std::string(name) + " is not a usable URL: \"" + value + "\". An https:// address is needed.";
        return false;
    }
    if (strScheme == "http" && !fnIsLoopbackHost(strHost)) {
        error = std::string(name) +
                " must use https:// (plain http:// is allowed for this computer's own "
                "address only): \"" +
                value + "\".";
        return false;
    }
    if (base && (!fnUrlPart(pUrl.get(), CURLUPART_QUERY).empty() ||
                 !fnUrlPart(pUrl.get(), CURLUPART_FRAGMENT).empty())) {
        error = std::string(name) + " must not carry a query or fragment: \"" + value + "\".";
        return false;
    }
    if (!fnUrlPart(pUrl.get(), CURLUPART_USER).empty()) {
        error = std::string(name) + " must not carry a user name: \"" + value + "\".";
        return false;
    }
    while (base && !value.empty() && value.back() == '/')
        value.pop_back();
    return true;
}

} // namespace

bool fnLoadServiceConfig(CServiceConfig& config, std::string& error)
{
    struct CEntry
    {
        const char* m_pName;
        std::string* m_pValue;
        bool m_bBase;
    };
    CServiceConfig loaded = config;
    const CEntry entries[] = {
        {"CORVALEN_API_URL", &loaded.m_strApiBase, true},
        {"CORVALEN_WEB_URL", &loaded.m_strWebBase, true},
        {"CORVALEN_REDIRECT_URI", &loaded.m_strRedirectUri, false},
    };
    for (const CEntry& entry : entries) {
        if (const char* pValue = std::getenv(entry.m_pName); pValue && *pValue)
            *entry.m_pValue = pValue;
        if (!fnCheckUrl(entry.m_pName, *entry.m_pValue, entry.m_bBase, error))
            return false;
    }
    config = loaded;
    return true;
}
