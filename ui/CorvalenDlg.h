#pragma once

#include "controller/BatchProgress.h"
#include "controller/ShareController.h"
#include "orvagui/OrvaOptionPage.h"

#include <QElapsedTimer>
#include <QIcon>
#include <memory>

class CConnectPage;
class CHtmlDlg;
class IServiceConnector;
class CProgressDlg;
class QCheckBox;
class QLabel;
class QPushButton;
class CSingleInstance;
class COrvaButtonEx;
class COrvaStaticEx;

// The main share window: title, sign-in pane, Share and close buttons. It shows what the
// controller of the run tells it and passes on what the user does; the run (app/) wires the two.
class CCorvalenDlg : public COrvaOptionPage, public IShareControllerView
{
    Q_OBJECT

public:
    explicit CCorvalenDlg(CSingleInstance* instance);
    ~CCorvalenDlg() override;

    // The controller the window drives; set once, before the window is shown.
    void fnAttach(CShareController& controller) { m_pController = &controller; }
    // What connects an app of the user's own (the connect page and the "Service settings…" link);
    // none: neither is offered. Set once, before the window is shown.
    void fnAttachConnector(IServiceConnector* connector) { m_pConnector = connector; }
    CHtmlDlg* fnHtmlDlg() const { return m_pHtmlDlg.get(); }
    // Below the pane: "Keep me signed in on this computer", the line under it, "Signed in as
    // USER — Sign out" (a link) and Try again.
    QCheckBox* fnKeepBox() const { return m_pKeepBox; }
    QLabel* fnKeepLine() const { return m_pKeepLine; }
    QLabel* fnSignedInAs() const { return m_pSignedInAs; }
    QPushButton* fnTryAgainButton() const { return m_pTryAgain; }
    CConnectPage* fnConnectPage() const { return m_pConnectPage; }
    // What the process should exit with once the window has ended: 0, kExitUnattendedFailure when
    // a problem was met where nobody could answer its message, kExitInstanceUnreachable when the
    // instance socket could not be set up.
    static constexpr int kExitUnattendedFailure = 1;
    static constexpr int kExitInstanceUnreachable = 3;
    int fnExitStatus() const { return m_nExitStatus; }

    void fnOnShare();
    void fnOnUrlRedirect(const QString& url);
    // How long the transport lets a transfer stand still, for the progress line's count.
    void fnSetStallSeconds(long seconds) { m_progress = CBatchProgress(seconds); }

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void OnOK() override {} // Enter presses the focused button only; it never ends the window

private:
    void fnFitToScreen();
    void fnInitControls();
    void fnInitKeepControls();
    void fnShowSignInPage();
    void fnSetLine(const QString& text, bool bTell = true);
    void fnShowConnectPage();
    void fnOnConnect();
    void fnLeaveConnectPage();
    QRect fnPaneArea();
    void fnBringToFront();
    void fnTellBusy();
    void fnRefuseUnreachableInstance();
    void fnShowProgress(); // the bar and line of m_progress in the progress window

    // IShareControllerView
    void fnBeginWait() override;
    void fnEndWait() override;
    void fnBeginBatch(int photoCount) override;
    void fnSetBatchPosition(int position) override;
    void fnBeginPhoto(int index, const std::string& path) override;
    void fnEndBatch() override;
    void fnPumpEvents() override;
    void fnPost(std::function<void()> work) override;
    void fnSignedIn() override;
    void fnSignInAgain() override;
    void fnShowSignIn(const std::string& line) override;
    void fnShowKeepChoice(bool checked, bool enabled, const std::string& line) override;
    void fnShowKeptSignIn(const std::string& user) override;
    void fnOfferTryAgain(const std::string& line) override;
    void fnShowNotice(const std::string& text) override;
    void fnShowProblem(const std::string& text) override;
    void fnOpenBoardPage(const std::string& url) override;
    void fnEndDialog(int result) override;
    bool fnWaitForService(long seconds, const std::string& why) override;
    bool fnShowTransfer(std::uint64_t sent, std::uint64_t total) override;
    bool fnWhilePreparing() override;
    void fnShowPageProblem(const std::string& text, EPageProblem problem) override;
    std::optional<std::vector<std::string>> fnChoosePhotos() override;

    QIcon m_icon;
    std::unique_ptr<CHtmlDlg> m_pHtmlDlg;
    COrvaStaticEx* m_pTitleLabel = nullptr;
    COrvaButtonEx* m_pShareButton = nullptr;
    COrvaButtonEx* m_pCloseButton = nullptr;
    QCheckBox* m_pKeepBox = nullptr;
    QLabel* m_pKeepLine = nullptr;
    QLabel* m_pSignedInAs = nullptr;
    QPushButton* m_pTryAgain = nullptr;
    QPushButton* m_pSettingsLink = nullptr; // "Service settings…": the connect page again
    CConnectPage* m_pConnectPage = nullptr;
    IServiceConnector* m_pConnector = nullptr;

    CSingleInstance* m_pInstance;
    CShareController* m_pController = nullptr;
    CProgressDlg* m_pProgressDlg = nullptr;
    int m_nExitStatus = 0;
    QElapsedTimer m_progressClock; // since the window was last pumped for progress
    CBatchProgress m_progress;
};
