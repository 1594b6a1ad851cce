#include "app/CorvalenRun.h"

#include "api/SettingsFile.h"

#include <chrono>
#include <cstdio>

namespace {
// A line of the log on stderr, with the wall-clock time in seconds since 1970 (as the stand-in's
// request log has it), written whole from whichever thread.
void fnLogLine(const std::string& line)
{
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "Corvalen: at=%.6f %s\n", now, line.c_str());
}

// The dialect's pauses and conversions are spent with the window painting and saying why.
CServiceHooks fnHooksFor(IShareControllerView& view, bool verbose)
{
    return {.m_fnWait = [&view](long seconds,
                                const std::string& why) { return view.fnWaitForService(seconds, why); },
            .m_fnPump = [&view] { return view.fnWhilePreparing(); },
            .m_fnLog = verbose ? std::function<void(const std::string&)>(fnLogLine) : nullptr};
}
} // namespace

CCorvalenRun::CCorvalenRun(const CServiceConfig& config, CPhotoSource photos, CSingleInstance* instance,
                           bool verbose)
    : m_config(config), m_bVerbose(verbose), m_dialog(instance),
      m_dialect(fnMakeDialect(m_state, m_http, config, fnHooksFor(m_dialog, verbose))),
      m_controller(m_state, m_dialect, m_dialog, std::move(photos))
{
    m_dialog.fnSetStallSeconds(m_http.fnSettings().m_nStallSeconds);
    fnLoadNote(m_state, fnExecutableDir());
    IShareControllerView& view = m_dialog;
    m_http.fnSetProgress(
        [&view](std::uint64_t sent, std::uint64_t total) { return view.fnShowTransfer(sent, total); });
    if (config.m_eApi == EServiceApi::V5) {
        m_pKept = std::make_unique<CKeptToken>(m_keyring, config.m_strApiBase, config.m_strClientId,
                                               fnSettingsFilePath());
        m_controller.fnSetKeptToken(m_pKept.get());
    }
    m_dialog.fnAttach(m_controller);
    if (m_config.m_eApi == EServiceApi::V5)
        m_dialog.fnAttachConnector(this);
}

bool CCorvalenRun::fnNeedsApp() const
{
    return !fnHasApp(m_config);
}

// The settings file's app, without its secret; the run's redirect URI where the file names none.
CAppSettings CCorvalenRun::fnAppShown() const
{
    CAppSettings shown = fnSavedApp();
    shown.m_strClientSecret.clear();
    if (shown.m_strRedirectUri.empty())
        shown.m_strRedirectUri = m_config.m_strRedirectUri;
    return shown;
}

// A new app signs in anew: whatever the old one was given is dropped with its dialect.
CAppProblems CCorvalenRun::fnConnect(const CAppSettings& app)
{
    const CAppProblems problems = fnSaveApp(app);
    if (!problems.fnOk())
        return problems;
    m_config.m_strClientId = app.m_strClientId;
    m_config.m_strClientSecret = app.m_strClientSecret;
    m_config.m_strRedirectUri = app.m_strRedirectUri;
    m_state.m_strAccessToken.clear();
    m_state.m_strUserName.clear();
    m_state.m_strBoardSlug.clear();
    m_dialect.fnReplace(fnMakeDialect(m_state, m_http, m_config, fnHooksFor(m_dialog, m_bVerbose)));
    // A sign-in is kept per app: the new app's, not the old one's.
    m_pKept = std::make_unique<CKeptToken>(m_keyring, m_config.m_strApiBase, m_config.m_strClientId,
                                           fnSettingsFilePath());
    m_controller.fnSetKeptToken(m_pKept.get());
    return problems;
}
