/*
 * Runs one sharing session. Page reports from the window queue in m_pendingPages and go to the
 * sign-in flow one at a time. A completed sign-in, or a renewed kept sign-in, queues Share through
 * fnPost. Every step shares m_bBusy: while it is set, page reports only queue and Share reposts
 * itself, so neither runs inside another step's request. When Share finishes, it hands any queued
 * pages back through fnPost.
 */
#include "ShareController.h"

#include "Tr.h"

CShareController::CShareController(CShareState& state, IServiceDialect& dialect, IShareControllerView& view,
                                   CPhotoSource photos, std::string stateValue)
    : m_state(state), m_dialect(dialect), m_view(view), m_signIn(dialect, view, std::move(stateValue)),
      m_share(state, dialect, view, std::move(photos))
{}

void CShareController::fnStart()
{
    // The kept sign-in is renewed only when the box is ticked and a user is known; otherwise the
    // sign-in page comes with no line.
    if (m_pKept && m_pKept->fnIsChosen() && !m_pKept->fnUser().empty())
        m_view.fnPost([this] { fnResume(); });
    else
        fnShowSignIn({});
}

void CShareController::fnResume()
{
    std::string line;
    // Page reports that arrive while the window paints during the renewal request find m_bBusy set
    // and wait in the queue.
    m_bBusy = true;
    m_view.fnBeginWait();
    const EResume resumed = fnResumeKeptSignIn(*m_pKept, m_dialect, m_state, line);
    m_view.fnEndWait();
    m_bBusy = false;
    // Resumed posts Share instead of calling it, so Share runs after this event, once m_bBusy is
    // already cleared.
    switch (resumed) {
    case EResume::Resumed:
        m_view.fnShowKeptSignIn(m_state.m_strUserName);
        m_view.fnPost([this] { fnOnShare(); });
        return;
    case EResume::TryAgain:
        m_view.fnOfferTryAgain(line);
        return;
    case EResume::NothingKept:
    case EResume::SignInAgain:
        fnShowSignIn(line);
        return;
    }
}

void CShareController::fnShowSignIn(const std::string& line)
{
    if (m_pKept) {
        std::string why;
        const bool bCan = m_pKept->fnCanKeep(why);
        // The reason reaches the view only when the box cannot be used; a usable box gets an empty
        // line.
        m_view.fnShowKeepChoice(m_pKept->fnIsChosen(), bCan, bCan ? std::string() : why);
    }
    m_view.fnShowSignIn(line);
}

void CShareController::fnOnKeepChoice(bool keep)
{
    std::string error;
    // A failed choice shows the box again in its current state, enabled, with the error.
    if (m_pKept && !m_pKept->fnChoose(keep, error))
        m_view.fnShowKeepChoice(m_pKept->fnIsChosen(), true, error);
}

void CShareController::fnOnSignOut()
{
    // Sign-out is ignored while a step runs. The tokens are cleared even when forgetting is
    // refused; only the shown line differs.
    if (!m_pKept || m_bBusy)
        return;
    std::string said;
    const bool bForgotten = m_pKept->fnForget(said) != ESecret::Refused;
    m_state.m_strAccessToken.clear();
    m_state.m_strRefreshToken.clear();
    m_state.m_nRefreshExpiresAt = 0;
    m_view.fnShowKeptSignIn({});
    fnShowSignIn(bForgotten ? std::string() : said);
}

// A sign-in through the page with the box on: its refresh token goes into the keyring.
void CShareController::fnKeepSignIn()
{
    if (!m_pKept || !m_pKept->fnIsChosen())
        return;
    std::string line;
    if (::fnKeepSignIn(*m_pKept, m_state, line))
        m_view.fnShowKeptSignIn(m_state.m_strUserName);
    else
        m_view.fnShowKeepChoice(true, false, line);
}

void CShareController::fnOnPageLoaded(const std::string& url)
{
    // Each new page clears the stored page problem, so Share says "Log In, Please." unless a later
    // page sets another problem.
    m_strPageProblem.clear();
    m_pendingPages.push_back(url);
    fnHandlePendingPages();
}

void CShareController::fnHandlePendingPages()
{
    // A call made while a step runs only leaves its page queued.
    if (m_bBusy)
        return; // the running step hands over to the pages when it is done
    m_bBusy = true;
    // The queue is drained in arrival order, including pages that arrive while a redirect is being
    // handled.
    while (!m_pendingPages.empty()) {
        const std::string url = m_pendingPages.front();
        m_pendingPages.pop_front();
        CResult failure;
        switch (m_signIn.fnOnUrlRedirect(url, failure)) {
        case ERedirect::SignedIn:
            m_view.fnSignedIn();
            fnKeepSignIn();
            m_view.fnPost([this] { fnOnShare(); });
            break;
        case ERedirect::Failed:
            // A cancelled transfer shows nothing.
            if (failure.m_eTransport != ETransportResult::Cancelled)
                m_view.fnShowProblem(failure.m_strText);
            break;
        case ERedirect::Refused:
            fnShowPageProblem(failure.m_strText, EPageProblem::Refused);
            break;
        case ERedirect::NotOurs:
            break;
        }
    }
    m_bBusy = false;
}

void CShareController::fnOnShare()
{
    if (m_bBusy) {
        // A sign-in step is still at work: try again once it is done.
        m_view.fnPost([this] { fnOnShare(); });
        return;
    }
    if (m_state.m_strAccessToken.empty()) {
        // A stored page problem replaces the plain notice, so Share says why signing in stopped.
        m_view.fnShowNotice(m_strPageProblem.empty() ? fnTr("ShareController", "Log In, Please.")
                                                     : m_strPageProblem);
        return;
    }
    m_bBusy = true;
    // An empty choice stops here and leaves Share to ask again; nullopt runs the share with the
    // photos as they are.
    if (m_share.fnHasNoPhotos()) {
        // Started without photos: the user names them now; cancelled, Share asks again.
        if (const std::optional<std::vector<std::string>> chosen = m_view.fnChoosePhotos()) {
            if (chosen->empty()) {
                m_bBusy = false;
                return;
            }
            m_share.fnSetPhotos(*chosen);
        }
    }
    fnRunShare();
    m_bBusy = false;
    // Pages reported during the share were only queued; they are handled after this event.
    if (!m_pendingPages.empty())
        m_view.fnPost([this] { fnHandlePendingPages(); });
}

void CShareController::fnRunShare()
{
    const CResult shared = m_share.fnOnShare();
    // Signed-out is tested first, so only a refused token clears the access token; the refresh
    // token stays.
    if (!shared && shared.m_bSignedOut) {
        // The token is no longer taken: signed out, the sign-in page again; once signed in, the
        // Share that follows sends only what is still missing.
        m_state.m_strAccessToken.clear();
        m_view.fnShowProblem(shared.m_strText);
        if (m_pKept) {
            std::string why;
            const bool bCan = m_pKept->fnCanKeep(why);
            m_view.fnShowKeepChoice(m_pKept->fnIsChosen(), bCan, bCan ? std::string() : why);
        }
        m_view.fnSignInAgain();
        return;
    }
    if (!shared) {
        m_view.fnShowProblem(shared.m_strText);
        return;
    }
    // Photos whose reply was lost and that were found on the board are named before the run ends.
    if (const std::string found = m_share.fnFoundNotice(); !found.empty())
        m_view.fnShowNotice(found);
    m_view.fnOpenBoardPage(m_share.fnBoardPageUrl());
    m_view.fnEndDialog(kDialogDone);
}

void CShareController::fnOnPageFailed(const CPageFailure& failure)
{
    // A failed load of the redirect still carries its code in the URL, so it is handled as a
    // loaded page.
    if (m_signIn.fnIsRedirect(failure.m_strUrl)) {
        fnOnPageLoaded(failure.m_strUrl);
        return;
    }
    fnShowPageProblem(fnUnreachableText(failure), EPageProblem::Unreachable);
}

void CShareController::fnShowPageProblem(const std::string& text, EPageProblem problem)
{
    m_strPageProblem = text;
    m_view.fnShowPageProblem(text, problem);
}
