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
// The same, except that v5 without an app is loaded too (client id and secret empty), for a run
// whose window asks the user for the app.
bool fnLoadServiceConfigWithoutApp(CServiceConfig& config, std::string& error,
                                   const CBuiltInApp& builtIn = {});
// Whether the configuration can sign in: v1, or v5 with a client id and secret.
bool fnHasApp(const CServiceConfig& config);

// The app a user registered with the service, as entered in the window.
struct CAppSettings
{
    std::string m_strClientId;
    std::string m_strClientSecret;
    std::string m_strRedirectUri;
};

// What is wrong with each value of an app (empty: nothing), and what kept it from being saved.
struct CAppProblems
{
    std::string m_strClientId;
    std::string m_strClientSecret;
    std::string m_strRedirectUri;
    std::string m_strSaving;
    bool fnOk() const
    {
        return m_strClientId.empty() && m_strClientSecret.empty() && m_strRedirectUri.empty() &&
               m_strSaving.empty();
    }
};

// Checks an app by the rules the settings file and the environment are held to: all three values
// given, on one line, the redirect URI a URL as above.
CAppProblems fnCheckApp(const CAppSettings& app);
// Checks the app and, when it passes, writes it into section [Service] of the user's settings
// file (ClientId, ClientSecret, RedirectUri), the rest of the file kept; nothing is written
// otherwise.
CAppProblems fnSaveApp(const CAppSettings& app);
// The app the user's settings file names (empty values where it names none).
CAppSettings fnSavedApp();
