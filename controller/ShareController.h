#pragma once

#include "api/Result.h"
#include "api/ServiceDialect.h"
#include "share/ShareCommand.h"
#include "signin/KeptSignIn.h"
#include "signin/PageFailure.h"
#include "signin/SignInFlow.h"
#include "state/ShareState.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Why the sign-in stopped on a page of the program's own instead of the service's.
enum class EPageProblem
{
    Unreachable, // the service's page could not be loaded: Try again
    Refused,     // the redirect came without a code (the consent was refused): Sign in again
};

// What the controller needs of the window: the batch's progress and the wait cursor, a way to
// run work once the current event is done, and the outcomes to show.
class IShareControllerView : public IShareView, public ISignInView
{
public:
    // Runs work after the current event has been handled (a queued call on the window's loop).
    virtual void fnPost(std::function<void()> work) = 0;
    // The sign-in page (the browser pane and its engine are made only for it), with a line saying
    // why it is shown (empty: nothing to say).
    virtual void fnShowSignIn(const std::string& line) { (void)line; }
    // The "Keep me signed in" box: ticked or not, usable or not, and a line (why it cannot be
    // used, or why keeping failed; empty: none). Never called on v1, where the box stays hidden.
    virtual void fnShowKeepChoice(bool checked, bool enabled, const std::string& line)
    {
        (void)checked, (void)enabled, (void)line;
    }
    // A kept sign-in of user is in use ("Signed in as USER — Sign out").
    virtual void fnShowKeptSignIn(const std::string& user) { (void)user; }
    // The kept sign-in could not be renewed for a reason that may pass (line says which); the
    // user may try again.
    virtual void fnOfferTryAgain(const std::string& line) { fnShowProblem(line); }
    // The sign-in is complete: what only it needed (the browser pane) may be let go.
    virtual void fnSignedIn() {}
    // The service no longer takes the sign-in: show the sign-in page again.
    virtual void fnSignInAgain() = 0;
    // A plain notice ("Log In, Please.").
    virtual void fnShowNotice(const std::string& text) = 0;
    // Something failed; the text says what and why. The window stays, so the user can act on it.
    virtual void fnShowProblem(const std::string& text) = 0;
    virtual void fnOpenBoardPage(const std::string& url) = 0; // default browser; says when it fails
    virtual void fnEndDialog(int result) = 0;
    // The sign-in cannot go on from the pane's page: show text and a way to start it again.
    virtual void fnShowPageProblem(const std::string& /*text*/, EPageProblem /*problem*/) {}
    // Asks the user for photos, started without any: the chosen files in order, empty when the
    // user cancelled, nullopt when nobody can be asked.
    virtual std::optional<std::vector<std::string>> fnChoosePhotos() { return std::nullopt; }

    // The service asked for a pause of seconds (why says so): spent with the window painting.
    // False ends the wait and the request with it.
    virtual bool fnWaitForService(long seconds, const std::string& why) = 0;
    // Bytes of the request body on its way; false cancels the request.
    virtual bool fnShowTransfer(std::uint64_t sent, std::uint64_t total) = 0;
    // A photo is being prepared for the service off this thread; false abandons it.
    virtual bool fnWhilePreparing() = 0;
};

// The road of one run, without any widget: the window reports loaded pages and Share clicks, and
// the controller runs the sign-in and the Share command in order and tells the window what to
// show.
//
//   page loaded --> [sign-in: exchange code, look up user] --signed in--> Share queued
//                          \--failed--> problem shown, signed out (a reload retries)
//                          \--redirect without a code--> page problem (Sign in again)
//   page not loaded (not the redirect) --> page problem (Try again); Share then says it too
//   Share (queued or clicked) --not signed in--> "Log In, Please."
//                             --started without photos--> the user chooses them (or cancels)
//                             --> [batch: board, photos] --all pinned--> board page, dialog ends (8)
//                                                        \--else--> problem shown, window stays
//                                                        \--signed out (v5: 401)--> problem shown,
//                                                             token dropped, sign-in page again
//
// One step runs at a time. Requests keep the window painting, which can deliver the next page
// report or a Share click while one runs: a page report waits its turn in order, a Share waits
// until the sign-in step is done, and neither ever runs inside a request.
class CShareController
{
public:
    static constexpr int kDialogDone = 8;

    CShareController(CShareState& state, IServiceDialect& dialect, IShareControllerView& view,
                     CPhotoSource photos, std::string stateValue = fnMakeStateValue());

    std::string fnAuthorizationUrl() const { return m_signIn.fnAuthorizationUrl(); }
    // The kept sign-in of a v5 run (none on v1); set before the window is shown.
    void fnSetKeptToken(CKeptToken* kept) { m_pKept = kept; }
    // The window is up: a kept sign-in is renewed and goes straight to Share (queued, so the
    // window paints first); else, or when it fails, the sign-in page. Try again comes here too.
    void fnStart();
    // The box was ticked or cleared: the choice is remembered.
    void fnOnKeepChoice(bool keep);
    // Sign out: the kept token goes from the keyring (nothing is sent), the sign-in page comes.
    void fnOnSignOut();
    void fnOnPageLoaded(const std::string& url);
    // A page the pane could not load; the sign-in redirect goes on as loaded (its URL is enough).
    void fnOnPageFailed(const CPageFailure& failure);
    void fnOnShare();
    // A sign-in step or the Share command is running.
    bool fnIsBusy() const { return m_bBusy; }

    CSignInFlow& fnSignIn() { return m_signIn; }

private:
    void fnResume();
    void fnShowSignIn(const std::string& line);
    void fnKeepSignIn();
    void fnHandlePendingPages();
    void fnRunShare();
    void fnShowPageProblem(const std::string& text, EPageProblem problem);

    CShareState& m_state;
    IServiceDialect& m_dialect;
    IShareControllerView& m_view;
    CKeptToken* m_pKept = nullptr;
    CSignInFlow m_signIn;
    CShareCommand m_share;
    std::deque<std::string> m_pendingPages;
    bool m_bBusy = false;
    std::string m_strPageProblem; // what the pane's page of the program's own says, if it shows one
};
