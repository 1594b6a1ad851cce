#pragma once

#include <string>

// Where the service lives. The defaults are the real service's; CORVALEN_API_URL,
// CORVALEN_WEB_URL and CORVALEN_REDIRECT_URI replace them (the local stand-in uses this).
// fnLoadServiceConfig chooses v5 unless v1 is asked for; a config made in code keeps v1.
enum class EServiceApi
{
    V1, // the service's first API, which our stand-in keeps
    V5, // its current API: needs the user's own registered app (client id and secret)
};

struct CServiceConfig
{
    EServiceApi m_eApi = EServiceApi::V1;
    std::string m_strClientId;                              // v5: the registered app's
    std::string m_strClientSecret;                          // v5
    std::string m_strApiBase = "https://api.pinterest.com"; // no trailing slash
    std::string m_strWebBase = "https://www.pinterest.com"; // no trailing slash
    std::string m_strRedirectUri = "https://about.pinterest.com/en/";
};

// The app a packager registered with the service and built into the program (CMake's
// CORVALEN_DEFAULT_CLIENT_ID, CORVALEN_DEFAULT_CLIENT_SECRET, CORVALEN_DEFAULT_REDIRECT_URI);
// empty when the build brings none.
struct CBuiltInApp
{
    std::string m_strClientId;
    std::string m_strClientSecret;
    std::string m_strRedirectUri; // empty: the default redirect URI
    bool fnIsSet() const { return !m_strClientId.empty() && !m_strClientSecret.empty(); }
};

// Reads the user's settings file and then the environment over the defaults (the environment
// wins): CORVALEN_API (v1 | v5), CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET, CORVALEN_API_URL,
// CORVALEN_WEB_URL, CORVALEN_REDIRECT_URI, or in $XDG_CONFIG_HOME/corvalen/corvalen.conf
// (~/.config when unset), section [Service], the keys Api, ClientId, ClientSecret, ApiUrl,
// WebUrl, RedirectUri. The API is v5 unless v1 is set. On v5, builtIn's app is used when neither
// place names a client id or secret of the user's own (its redirect URI then too, unless one is
// set); v1 never uses it. A settings file holding a secret that others may read is refused, and
// so is v5 without a client id and secret.
// A URL that is not HTTPS (plain http is allowed for loopback hosts only) or not a URL is refused:
// false, with the reason in error.
bool fnLoadServiceConfig(CServiceConfig& config, std::string& error, const CBuiltInApp& builtIn = {});

// The user's settings file: $XDG_CONFIG_HOME/corvalen/corvalen.conf (~/.config when unset).
std::string fnSettingsFilePath();
