#pragma once

#include <string>

// Where the service lives. The defaults are the real service's; CORVALEN_API_URL,
// CORVALEN_WEB_URL and CORVALEN_REDIRECT_URI replace them (the local stand-in uses this).
struct CServiceConfig
{
    std::string m_strApiBase = "https://api.pinterest.com"; // no trailing slash
    std::string m_strWebBase = "https://www.pinterest.com"; // no trailing slash
    std::string m_strRedirectUri = "https://about.pinterest.com/en/";
};

// Reads the environment over the defaults. A value that is not HTTPS (plain http is allowed
// for loopback hosts only) or not a URL is refused: false, with the reason in error.
bool fnLoadServiceConfig(CServiceConfig& config, std::string& error);
