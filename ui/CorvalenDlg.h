#pragma once

#include "HttpTransport.h"
#include "OrvaOptionPage.h"
#include "PinterestApi.h"
#include "PinterestApiV5.h"
#include "ServiceConfig.h"
#include "ShareController.h"
#include "ShareState.h"

#include <QElapsedTimer>
#include <QIcon>
#include <memory>

class CHtmlDlg;
class CProgressDlg;
class CSingleInstance;
class COrvaButtonEx;
class COrvaStaticEx;

// The main share window: title, sign-in pane, Share and close buttons. It owns the share state
// and the requests of the run; the controller runs the road and tells it what to show.
class CCorvalenDlg : public COrvaOptionPage, private IShareControllerView
{
    Q_OBJECT

public:
    // photos: the photo list file named first on the command line (empty when there was none), or
    // the photos given directly.
    CCorvalenDlg(const CServiceConfig& config, CPhotoSource photos, CSingleInstance* instance);
    ~CCorvalenDlg() override;

    const CShareState& fnShareState() const { return m_shareState; }
    CHtmlDlg* fnHtmlDlg() const { return m_pHtmlDlg.get(); }
    // What the process should exit with once the window has ended: 0, kExitUnattendedFailure when
    // a problem was met where nobody could answer its message, kExitInstanceUnreachable when the
    // instance socket could not be set up.
    static constexpr int kExitUnattendedFailure = 1;
    static constexpr int kExitInstanceUnreachable = 3;
    int fnExitStatus() const { return m_nExitStatus; }

    void fnOnShare();
    void fnOnUrlRedirect(const QString& url);
    const CShareController& fnController() const { return m_controller; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fnInitControls();
    void fnCreateHtmlDlg();
    void fnNavigateSignIn();
    void fnBringToFront();
    void fnTellBusy();
    void fnRefuseUnreachableInstance();
    bool fnOnTransferProgress(std::uint64_t sent, std::uint64_t total);
    bool fnWaitForService(long seconds, const std::string& why);

    // IShareControllerView
    void fnBeginWait() override;
    void fnEndWait() override;
    void fnBeginBatch(int photoCount) override;
    void fnSetBatchPosition(int position) override;
    void fnEndBatch() override;
    void fnPumpEvents() override;
    void fnPost(std::function<void()> work) override;
    void fnSignedIn() override;
    void fnSignInAgain() override;
    void fnShowNotice(const std::string& text) override;
    void fnShowProblem(const std::string& text) override;
    void fnOpenBoardPage(const std::string& url) override;
    void fnEndDialog(int result) override;

    QIcon m_icon;
    std::unique_ptr<CHtmlDlg> m_pHtmlDlg;
    COrvaStaticEx* m_pTitleLabel = nullptr;
    COrvaButtonEx* m_pShareButton = nullptr;
    COrvaButtonEx* m_pCloseButton = nullptr;
    CShareState m_shareState;

    CSingleInstance* m_pInstance;
    const CServiceConfig& m_config;
    CHttpTransport m_http;
    std::unique_ptr<IServiceDialect> m_pDialect;
    CShareController m_controller;
    CProgressDlg* m_pProgressDlg = nullptr;
    int m_nExitStatus = 0;
    QElapsedTimer m_progressClock; // since the window was last pumped for progress
};
