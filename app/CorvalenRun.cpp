#include "CorvalenRun.h"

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
    : m_dialog(instance), m_pDialect(fnMakeDialect(m_state, m_http, config, fnHooksFor(m_dialog, verbose))),
      m_controller(m_state, *m_pDialect, m_dialog, std::move(photos))
{
    m_dialog.fnSetStallSeconds(m_http.fnSettings().m_nStallSeconds);
    fnLoadNote(m_state, fnExecutableDir());
    IShareControllerView& view = m_dialog;
    m_http.fnSetProgress(
        [&view](std::uint64_t sent, std::uint64_t total) { return view.fnShowTransfer(sent, total); });
    m_dialog.fnAttach(m_controller);
}
