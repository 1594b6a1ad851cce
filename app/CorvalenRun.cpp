#include "CorvalenRun.h"

namespace {
// The dialect's pauses and conversions are spent with the window painting and saying why.
CServiceHooks fnHooksFor(IShareControllerView& view)
{
    return {.m_fnWait = [&view](long seconds,
                                const std::string& why) { return view.fnWaitForService(seconds, why); },
            .m_fnPump =
                [&view] {
                    return view.fnWhilePreparing();
                }};
}
} // namespace

CCorvalenRun::CCorvalenRun(const CServiceConfig& config, CPhotoSource photos, CSingleInstance* instance)
    : m_dialog(instance), m_pDialect(fnMakeDialect(m_state, m_http, config, fnHooksFor(m_dialog))),
      m_controller(m_state, *m_pDialect, m_dialog, std::move(photos))
{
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
}
