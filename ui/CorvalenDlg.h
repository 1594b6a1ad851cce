#pragma once

#include "HttpTransport.h"
#include "OrvaOptionPage.h"
#include "PinterestApi.h"
#include "ServiceConfig.h"
#include "ShareCommand.h"
#include "ShareState.h"
#include "SignInFlow.h"

#include <QIcon>
#include <deque>
#include <memory>

class CHtmlDlg;
class CProgressDlg;
class CSingleInstance;
class COrvaButtonEx;
class COrvaStaticEx;

// The main share window: title, sign-in pane, Share and close buttons. It owns the share state
// and the requests of the run, and is the view that sign-in and the Share command report to.
class CCorvalenDlg : public COrvaOptionPage,
                     private ITransportErrorSink,
                     private ISignInView,
                     private IShareView
{
    Q_OBJECT

public:
    // photoListPath: the first command-line argument, empty when there was none.
    CCorvalenDlg(const CServiceConfig& config, std::string photoListPath, CSingleInstance* instance);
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

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fnInitControls();
    void fnCreateHtmlDlg();
    void fnNavigateSignIn();
    void fnHandlePendingUrls();
    void fnBringToFront();
    void fnRefuseUnreachableInstance();
    void fnShowProblem(const std::string& text);
    bool fnOnTransferProgress(std::uint64_t sent, std::uint64_t total);

    // ITransportErrorSink
    void fnReportTransportError(const std::string& text) override;
    // ISignInView
    void fnBeginWait() override;
    void fnEndWait() override;
    // IShareView
    void fnShowMessage(const std::string& text, bool problem) override;
    void fnHoldTransportErrors(bool hold) override;
    void fnBeginBatch(int photoCount) override;
    void fnSetBatchPosition(int position) override;
    void fnEndBatch() override;
    void fnPumpEvents() override;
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
    CPinterestApi m_api;
    CSignInFlow m_signIn;
    CShareCommand m_share;
    CProgressDlg* m_pProgressDlg = nullptr;
    bool m_bHoldTransportErrors = false;
    int m_nExitStatus = 0;
    bool m_bBusy = false; // a sign-in step or the Share command is running
    std::deque<QString> m_pendingUrls;
};
