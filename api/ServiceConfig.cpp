/*
 * Loads where the service lives and which registered app signs in, from the settings file with the
 * environment laid over it, and checks and saves an app the user enters in the window. fnLoad
 * reads the file once into a map, and every fnSetting lookup then prefers a non-empty environment
 * variable to that map. fnChooseApp picks the user's app or the build's, and each URL must pass
 * fnCheckUrl before anything is kept. The work is done on a copy, so the caller's config changes
 * only when every step passes. fnCheckApp holds entered values to the same URL rules, and
 * fnSaveApp writes them only when nothing is wrong.
 */
#include "api/ServiceConfig.h"

#include "api/CurlUrl.h"
#include "api/SettingsFile.h"
#include "ini/IniFile.h"
#include "rules/Encoding.h"
#include "translations/Tr.h"

#include <cstdlib>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// The host is taken by value so it can be lowered in place; "LocalHost" then matches like
// "localhost".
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
bool fnCheckUrl(const std::string& name, std::string& value, bool base, std::string& error)
{
    // A URL that cannot be parsed, has no host, or has a scheme other than http or https gets one
    // shared message, since for the user each is simply not an address to use.
    CUrlPtr pUrl(curl_url());
    bool bParsed = pUrl && curl_url_set(pUrl.get(), CURLUPART_URL, value.c_str(), 0) == CURLUE_OK;
    std::string strScheme = bParsed ? fnUrlPart(pUrl.get(), CURLUPART_SCHEME) : "";
    std::string strHost = bParsed ? fnUrlPart(pUrl.get(), CURLUPART_HOST) : "";
    if (!bParsed || strHost.empty() || (strScheme != "https" && strScheme != "http")) {
        error =
            fnFill(fnTr("ServiceConfig", "%1 is not a usable URL: \"%2\". An https:// address is needed."),
                   {name, value});
        return false;
    }
    if (strScheme == "http" && !fnIsLoopbackHost(strHost)) {
        error = fnFill(fnTr("ServiceConfig", "%1 must use https:// (plain http:// is allowed for this "
                                             "computer's own address only): \"%2\"."),
                       {name, value});
        return false;
    }
    if (base && (!fnUrlPart(pUrl.get(), CURLUPART_QUERY).empty() ||
                 !fnUrlPart(pUrl.get(), CURLUPART_FRAGMENT).empty())) {
        error =
            fnFill(fnTr("ServiceConfig", "%1 must not carry a query or fragment: \"%2\"."), {name, value});
        return false;
    }
    if (!fnUrlPart(pUrl.get(), CURLUPART_USER).empty()) {
        error = fnFill(fnTr("ServiceConfig", "%1 must not carry a user name: \"%2\"."), {name, value});
        return false;
    }
    while (base && !value.empty() && value.back() == '/')
        value.pop_back();
    return true;
}

// The settings file's values (empty when there is none); false with error when it holds a
// secret others may read.
bool fnReadSettingsFile(std::map<std::string, std::string>& values, std::string& error)
{
    // Only non-empty values enter the map, so an empty key in the file counts as unset and the
    // defaults or the built-in app still apply.
    const std::string path = fnSettingsFilePath();
    const CIniFile file = CIniFile::fnLoad(path);
    for (const char* key : {"Api", "ClientId", "ClientSecret", "ApiUrl", "WebUrl", "RedirectUri"})
        if (std::optional<std::string> value = file.fnFindString("Service", key); value && !value->empty())
            values[key] = *value;
    struct stat info = {};
    // The mode is checked only when the file itself holds a secret; a secret that comes from the
    // environment leaves the file's mode alone. The three octal digits are rebuilt from the mode
    // bits, so 0644 is shown as "644".
    if (values.count("ClientSecret") && ::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        error =
            fnFill(fnTr("ServiceConfig", "The settings file %1 holds the client secret but others may read "
                                         "it (mode %2). Make it private: chmod 600 %1"),
                   {path, std::to_string((info.st_mode >> 6) & 7) + std::to_string((info.st_mode >> 3) & 7) +
                              std::to_string(info.st_mode & 7)});
        return false;
    }
    return true;
}

// The environment's value of name, else the settings file's value of key.
std::optional<std::string> fnSetting(const std::map<std::string, std::string>& file, const char* name,
                                     const char* key)
{
    if (const char* value = std::getenv(name); value && *value)
        return std::string(value);
    if (const auto found = file.find(key); found != file.end())
        return found->second;
    return std::nullopt;
}

// The registered app: the user's own when the environment or the settings file names one (a
// half-named one is refused below), else on v5 the build's. True when the build's redirect URI
// was taken.
bool fnChooseApp(CServiceConfig& loaded, const std::map<std::string, std::string>& file,
                 const CBuiltInApp& builtIn)
{
    // Naming either the id or the secret keeps the build's app out entirely: an id set with no
    // secret leaves the secret empty, and fnHasApp then refuses it on v5 when an app is needed.
    const std::optional<std::string> id = fnSetting(file, "CORVALEN_CLIENT_ID", "ClientId");
    const std::optional<std::string> secret = fnSetting(file, "CORVALEN_CLIENT_SECRET", "ClientSecret");
    if (id || secret || loaded.m_eApi != EServiceApi::V5 || !builtIn.fnIsSet()) {
        loaded.m_strClientId = id.value_or("");
        loaded.m_strClientSecret = secret.value_or("");
        return false;
    }
    loaded.m_strClientId = builtIn.m_strClientId;
    loaded.m_strClientSecret = builtIn.m_strClientSecret;
    // A build that carries an id and secret but no redirect URI keeps the default one, and false
    // is returned so errors about it do not blame the build.
    if (builtIn.m_strRedirectUri.empty())
        return false;
    loaded.m_strRedirectUri = builtIn.m_strRedirectUri;
    return true;
}

bool fnLoad(CServiceConfig& config, std::string& error, const CBuiltInApp& builtIn, bool bNeedsApp)
{
    std::map<std::string, std::string> file;
    if (!fnReadSettingsFile(file, error))
        return false;
    // Changes go into this copy, so a failure at any later step leaves config as the caller passed
    // it.
    CServiceConfig loaded = config;
    // An unset API means v5; the value is lowered first, so "V1" is accepted too.
    const std::string api = fnLower(fnSetting(file, "CORVALEN_API", "Api").value_or("v5"));
    if (api != "v1" && api != "v5") {
        error = fnFill(
            fnTr("ServiceConfig", "CORVALEN_API (or Api in the settings file) must be v1 or v5, not \"%1\"."),
            {api});
        return false;
    }
    loaded.m_eApi = api == "v5" ? EServiceApi::V5 : EServiceApi::V1;
    const bool bBuiltInRedirect = fnChooseApp(loaded, file, builtIn);
    if (bNeedsApp && !fnHasApp(loaded)) {
        error = fnTr("ServiceConfig",
                     "The service's v5 API needs your own registered app: set CORVALEN_CLIENT_ID, "
                     "CORVALEN_CLIENT_SECRET and CORVALEN_REDIRECT_URI (or ClientId, ClientSecret and "
                     "RedirectUri in section [Service] of ~/.config/corvalen/corvalen.conf).");
        return false;
    }
    const std::pair<const char*, const char*> names[] = {{"CORVALEN_API_URL", "ApiUrl"},
                                                         {"CORVALEN_WEB_URL", "WebUrl"},
                                                         {"CORVALEN_REDIRECT_URI", "RedirectUri"}};
    std::string* targets[] = {&loaded.m_strApiBase, &loaded.m_strWebBase, &loaded.m_strRedirectUri};
    // Only the first two targets are bases, which get the query, fragment and trailing-slash
    // rules. An unset value is still checked, because the default or the build's redirect URI sits
    // in the target.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::string> value = fnSetting(file, names[i].first, names[i].second);
        if (value)
            *targets[i] = *value;
        // When the redirect URI came from the build and nothing overrides it, the error names the
        // build's URI rather than a variable the user never set.
        const std::string name = i == 2 && !value && bBuiltInRedirect
                                     ? fnTr("ServiceConfig", "The redirect URI built into Corvalen")
                                     : std::string(names[i].first);
        if (!fnCheckUrl(name, *targets[i], i < 2, error))
            return false;
    }
    config = loaded;
    return true;
}

} // namespace

bool fnLoadServiceConfig(CServiceConfig& config, std::string& error, const CBuiltInApp& builtIn)
{
    return fnLoad(config, error, builtIn, true);
}

bool fnLoadServiceConfigWithoutApp(CServiceConfig& config, std::string& error, const CBuiltInApp& builtIn)
{
    return fnLoad(config, error, builtIn, false);
}

bool fnHasApp(const CServiceConfig& config)
{
    // v1 always counts as ready; v5 needs both the id and the secret, whichever place they came
    // from.
    return config.m_eApi != EServiceApi::V5 ||
           (!config.m_strClientId.empty() && !config.m_strClientSecret.empty());
}

namespace {
// A value that is given and fits on one line of the settings file; else what is wrong with it.
std::string fnCheckValue(const std::string& name, const std::string& value)
{
    // Tab and DEL count as control characters as well, since any of them would break the single
    // line the settings file stores.
    if (value.empty())
        return fnFill(fnTr("ServiceConfig", "%1 is needed."), {name});
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fnFill(fnTr("ServiceConfig", "%1 must be one line of plain text."), {name});
    if (value.front() == ' ' || value.back() == ' ')
        return fnFill(fnTr("ServiceConfig", "%1 must not begin or end with a blank."), {name});
    return {};
}
} // namespace

CAppProblems fnCheckApp(const CAppSettings& app)
{
    CAppProblems problems;
    const std::string redirectUri = fnTr("ServiceConfig", "The redirect URI");
    problems.m_strClientId = fnCheckValue(fnTr("ServiceConfig", "The app id"), app.m_strClientId);
    problems.m_strClientSecret = fnCheckValue(fnTr("ServiceConfig", "The app secret"), app.m_strClientSecret);
    problems.m_strRedirectUri = fnCheckValue(redirectUri, app.m_strRedirectUri);
    // fnCheckUrl may strip slashes from what it is given, so it works on a copy; with base false
    // it strips nothing anyway, and its own return is not needed because the message it fills is
    // enough.
    std::string uri = app.m_strRedirectUri;
    if (problems.m_strRedirectUri.empty())
        fnCheckUrl(redirectUri, uri, false, problems.m_strRedirectUri);
    return problems;
}

CAppProblems fnSaveApp(const CAppSettings& app)
{
    CAppProblems problems = fnCheckApp(app);
    // A value with a problem blocks the whole write, so the file never holds half of an app; a
    // failure while writing lands in m_strSaving, which fnOk also counts.
    if (problems.fnOk())
        fnWriteSettings("Service",
                        {{"ClientId", app.m_strClientId},
                         {"ClientSecret", app.m_strClientSecret},
                         {"RedirectUri", app.m_strRedirectUri}},
                        problems.m_strSaving);
    return problems;
}

CAppSettings fnSavedApp()
{
    // Only the file is read, never the environment, and no mode check is made here, since the
    // values only fill the window's fields.
    const CIniFile file = CIniFile::fnLoad(fnSettingsFilePath());
    return {file.fnGetString("Service", "ClientId", ""), file.fnGetString("Service", "ClientSecret", ""),
            file.fnGetString("Service", "RedirectUri", "")};
}
