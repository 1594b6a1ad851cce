#pragma once

#include "CorvalenDlg.h"
#include "HttpTransport.h"
#include "ServiceConfig.h"
#include "ServiceDialect.h"
#include "ShareController.h"
#include "ShareState.h"

#include <memory>

class CSingleInstance;

// One run of the program wired together: the share state, the transport, the dialect of the
// service the settings name and the controller of the road, with the main window as what they
// report to. The window only shows and asks; everything it drives is made here.
class CCorvalenRun
{
public:
    // photos: the photo list file named first on the command line (empty when there was none), or
    // the photos given directly.
    CCorvalenRun(const CServiceConfig& config, CPhotoSource photos, CSingleInstance* instance);
    CCorvalenRun(const CCorvalenRun&) = delete;
    CCorvalenRun& operator=(const CCorvalenRun&) = delete;

    CCorvalenDlg& fnDialog() { return m_dialog; }
    const CShareState& fnShareState() const { return m_state; }
    CShareState& fnShareState() { return m_state; }

private:
    CShareState m_state;
    CHttpTransport m_http;
    CCorvalenDlg m_dialog;
    std::unique_ptr<IServiceDialect> m_pDialect;
    CShareController m_controller;
};
