#pragma once

#include "OrvaOptionPage.h"
#include "ShareController.h"

#include <QElapsedTimer>
#include <QIcon>
#include <memory>

class CHtmlDlg;
class CProgressDlg;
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
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void OnOK() override {} // Enter presses the focused button only; it never ends the window

private:
    void fnFitToScreen();
    void fnInitControls();
    void fnShowSignInPage();
    void fnBringToFront();
    void fnTellBusy();
    void fnRefuseUnreachableInstance();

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
    bool fnWaitForService(long seconds, const std::string& why) override;
    bool fnShowTransfer(std::uint64_t sent, std::uint64_t total) override;
    bool fnWhilePreparing() override;

    QIcon m_icon;
    std::unique_ptr<CHtmlDlg> m_pHtmlDlg;
    COrvaStaticEx* m_pTitleLabel = nullptr;
    COrvaButtonEx* m_pShareButton = nullptr;
    COrvaButtonEx* m_pCloseButton = nullptr;

    CSingleInstance* m_pInstance;
    CShareController* m_pController = nullptr;
    CProgressDlg* m_pProgressDlg = nullptr;
    int m_nExitStatus = 0;
    QElapsedTimer m_progressClock; // since the window was last pumped for progress
};
