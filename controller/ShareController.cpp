#include "ShareController.h"

#include "Tr.h"

CShareController::CShareController(CShareState& state, IServiceDialect& dialect, IShareControllerView& view,
                                   CPhotoSource photos, std::string stateValue)
    : m_state(state), m_view(view), m_signIn(dialect, view, std::move(stateValue)),
      m_share(state, dialect, view, std::move(photos))
{}

void CShareController::fnOnPageLoaded(const std::string& url)
{
    m_pendingPages.push_back(url);
    fnHandlePendingPages();
}

void CShareController::fnHandlePendingPages()
{
    if (m_bBusy)
        return; // the running step hands over to the pages when it is done
    m_bBusy = true;
    while (!m_pendingPages.empty()) {
        const std::string url = m_pendingPages.front();
        m_pendingPages.pop_front();
        CResult failure;
        switch (m_signIn.fnOnUrlRedirect(url, failure)) {
        case ERedirect::SignedIn:
            m_view.fnSignedIn();
            m_view.fnPost([this] { fnOnShare(); });
            break;
        case ERedirect::Failed:
            if (failure.m_eTransport != ETransportResult::Cancelled)
                m_view.fnShowProblem(failure.m_strText);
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
        m_view.fnShowNotice(fnTr("ShareController", "Log In, Please."));
        return;
    }
    m_bBusy = true;
    fnRunShare();
    m_bBusy = false;
    if (!m_pendingPages.empty())
        m_view.fnPost([this] { fnHandlePendingPages(); });
}

void CShareController::fnRunShare()
{
    const CResult shared = m_share.fnOnShare();
    if (!shared && shared.m_bSignedOut) {
        // The token is no longer taken: signed out, the sign-in page again; once signed in, the
        // Share that follows sends only what is still missing.
        m_state.m_strAccessToken.clear();
        m_view.fnShowProblem(shared.m_strText);
        m_view.fnSignInAgain();
        return;
    }
    if (!shared) {
        m_view.fnShowProblem(shared.m_strText);
        return;
    }
    m_view.fnOpenBoardPage(m_share.fnBoardPageUrl());
    m_view.fnEndDialog(kDialogDone);
}
