#pragma once

#include "api/HttpTransport.h"
#include "api/ServiceConfig.h"
#include "api/ServiceDialect.h"
#include "app/DialectSwitch.h"
#include "controller/ShareController.h"
#include "keyring/SecretServiceStore.h"
#include "signin/KeptSignIn.h"
#include "state/ShareState.h"
#include "ui/ConnectPage.h"
#include "ui/CorvalenDlg.h"

#include <memory>

class CSingleInstance;

// One run of the program wired together: the share state, the transport, the dialect of the
// service the settings name and the controller of the road, with the main window as what they
// report to. The window only shows and asks; everything it drives is made here. On v5 it also
// connects the app the user enters in the window: kept in the settings file, and the dialect made
// anew for it.
class CCorvalenRun : private IServiceConnector
{
public:
    // photos: the photo list file named first on the command line (empty when there was none), or
    // the photos given directly. verbose: the run logs to stderr, each line with its time.
    CCorvalenRun(const CServiceConfig& config, CPhotoSource photos, CSingleInstance* instance,
                 bool verbose = false);
    CCorvalenRun(const CCorvalenRun&) = delete;
    CCorvalenRun& operator=(const CCorvalenRun&) = delete;

    CCorvalenDlg& fnDialog() { return m_dialog; }
    const CShareState& fnShareState() const { return m_state; }
    CShareState& fnShareState() { return m_state; }

private:
    // IServiceConnector
    bool fnNeedsApp() const override;
    CAppSettings fnAppShown() const override;
    CAppProblems fnConnect(const CAppSettings& app) override;

    CServiceConfig m_config;
    bool m_bVerbose = false;
    CShareState m_state;
    CHttpTransport m_http;
    CCorvalenDlg m_dialog;
    CDialectSwitch m_dialect;
    CShareController m_controller;
    CSecretServiceStore m_keyring;
    std::unique_ptr<CKeptToken> m_pKept; // v5 only: v1 has no refresh tokens
};
