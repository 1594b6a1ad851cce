// The run's whole sequence through the controller, without any widget or web engine: pages
// reported as the pane would, posted work run as the window's loop would, against the stand-in
// (and a scripted server where the stand-in cannot fail on cue).

#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

std::size_t fnCount(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class CShareControllerTest : public testing::Test
{
protected:
    CShareControllerTest()
    {
        m_rig.m_state.m_strNote = kScannerNote;
        m_photo = m_files.fnWritePhoto("a.jpg", 3000, 1);
        m_list = m_files.fnWrite("photos.ini", "[Photos]\nPhotoNumber=1\nPhotoFileName0=" + m_photo + "\n");
        m_pController = std::make_unique<CShareController>(m_rig.m_state, m_rig.m_api, m_rig.m_view, m_list,
                                                           m_rig.m_flow.fnStateValue());
    }

    // The page the service sends the pane to once the user has approved.
    std::string fnApprovedRedirect()
    {
        return fnRedirectOf(m_standIn.fnBaseUrl(), m_pController->fnAuthorizationUrl());
    }

    CStandIn m_standIn{CStandInOptions{.m_strAutoApprove = "demo"}};
    CTempDir m_files;
    CFlowRig m_rig{m_standIn.fnBaseUrl()};
    std::string m_photo, m_list;
    std::unique_ptr<CShareController> m_pController;
    CRecordingShareView& m_view = m_rig.m_view;
};

TEST_F(CShareControllerTest, ApprovedSignInRunsTheShareAndEndsOnTheBoardPage)
{
    m_pController->fnOnPageLoaded(m_pController->fnAuthorizationUrl());
    EXPECT_TRUE(m_view.m_posted.empty()); // the authorization page itself is not the redirect
    m_pController->fnOnPageLoaded(fnApprovedRedirect());
    ASSERT_EQ(m_view.m_posted.size(), 1u); // Share queued, not run inside the page report
    EXPECT_TRUE(m_standIn.fnPins().empty());

    m_view.fnRunPosted();
    EXPECT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    ASSERT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_EQ(m_standIn.fnPins()[0].m_strSha256, fnSha256File(m_photo));
    EXPECT_EQ(m_view.m_openedUrls, std::vector<std::string>{m_standIn.fnBaseUrl() + "/demo/brevan-quillo/"});
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

TEST_F(CShareControllerTest, ReloadedRedirectSpendsTheCodeOnceAndSharesOnce)
{
    const std::string redirect = fnApprovedRedirect();
    m_pController->fnOnPageLoaded(redirect);
    m_pController->fnOnPageLoaded(redirect);
    m_view.fnRunPosted();
    EXPECT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_TRUE(m_view.m_messages.empty());
    ASSERT_TRUE(fnLogShows(m_standIn, "/v1/pins/"));
    EXPECT_EQ(fnCount(m_standIn.fnRequestLog(), "/v1/oauth/token"), 1u);
}

TEST_F(CShareControllerTest, RefusedExchangeIsOneMessageAndTheNextRedirectSignsIn)
{
    m_pController->fnOnPageLoaded(m_standIn.fnBaseUrl() +
                                  "/en/?code=forged&state=" + m_rig.m_flow.fnStateValue());
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find("did not accept the sign-in (HTTP status 400)"), std::string::npos)
        << m_view.m_messages[0];
    EXPECT_TRUE(m_view.m_posted.empty());
    EXPECT_TRUE(m_rig.m_state.m_strAccessToken.empty());

    m_pController->fnOnPageLoaded(fnApprovedRedirect());
    m_view.fnRunPosted();
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

TEST_F(CShareControllerTest, ShareBeforeSignInAsksForTheLogInAndSendsNothing)
{
    m_pController->fnOnShare();
    EXPECT_EQ(m_view.m_messages, std::vector<std::string>{"Log In, Please."});
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v1/boards/"), std::string::npos);
}

// A Share click that arrives while a sign-in request keeps the window painting waits until the
// sign-in is done; it never runs inside it.
TEST_F(CShareControllerTest, ShareClickedDuringTheSignInWaitsForIt)
{
    m_rig.m_http.fnSetProgress([this](std::uint64_t, std::uint64_t) {
        m_view.fnPumpEvents();
        return true;
    });
    bool clicked = false;
    m_view.m_pumpHook = [&] {
        if (clicked)
            return;
        clicked = true;
        m_pController->fnOnShare();
        EXPECT_TRUE(m_standIn.fnPins().empty());
    };
    m_pController->fnOnPageLoaded(fnApprovedRedirect());
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(m_view.m_messages.empty());
    m_view.m_pumpHook = nullptr;
    m_view.fnRunPosted();
    EXPECT_EQ(m_standIn.fnPins().size(), 1u); // the click and the sign-in's own Share: one batch pins it
    EXPECT_EQ(m_view.m_endResults.front(), CShareController::kDialogDone);
}

TEST_F(CShareControllerTest, ShareAgainAfterAMissingPhotoSendsOnlyWhatIsMissing)
{
    const std::string missing = m_files.fnPath("b.tif");
    m_files.fnWrite("photos.ini", "[Photos]\nPhotoNumber=2\nPhotoFileName0=" + m_photo +
                                      "\nPhotoFileName1=" + missing + "\n");
    m_pController->fnOnPageLoaded(fnApprovedRedirect());
    m_view.fnRunPosted();
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find(missing), std::string::npos) << m_view.m_messages[0];
    EXPECT_TRUE(m_view.m_endResults.empty());

    m_files.fnWritePhoto("b.tif", 2000, 2);
    m_pController->fnOnShare();
    EXPECT_EQ(m_standIn.fnPins().size(), 2u);
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

// A page the pane could not load is said on the pane, and Share says the same; the redirect whose
// own page cannot be loaded still signs in (its URL is all the sign-in needs); a redirect without a
// code (the consent refused) offers the sign-in again and spends nothing.
TEST_F(CShareControllerTest, PagesThatFailOrRefuseAreSaidAndTheRedirectStillSignsIn)
{
    CPageFailure failure{.m_strUrl = m_pController->fnAuthorizationUrl(),
                         .m_strHost = "api.example.test",
                         .m_nCode = -105,
                         .m_strEngineText = "net::ERR_NAME_NOT_RESOLVED"};
    m_pController->fnOnPageFailed(failure);
    const std::string said = "Corvalen cannot reach api.example.test: its name could not be found (is this "
                             "computer online?) (net::ERR_NAME_NOT_RESOLVED).";
    ASSERT_EQ(m_view.m_pageProblems.size(), 1u);
    EXPECT_EQ(m_view.m_pageProblems[0].first, said);
    EXPECT_EQ(m_view.m_pageProblems[0].second, EPageProblem::Unreachable);
    m_pController->fnOnShare();
    EXPECT_EQ(m_view.m_messages, std::vector<std::string>{said});

    m_pController->fnOnPageLoaded(m_pController->fnAuthorizationUrl()); // Try again: the page came
    m_pController->fnOnShare();
    EXPECT_EQ(m_view.m_messages.back(), "Log In, Please.");

    m_pController->fnOnPageLoaded(m_standIn.fnBaseUrl() +
                                  "/en/?error=access_denied&state=" + m_rig.m_flow.fnStateValue());
    ASSERT_EQ(m_view.m_pageProblems.size(), 2u);
    EXPECT_EQ(m_view.m_pageProblems[1].second, EPageProblem::Refused);
    EXPECT_NE(m_view.m_pageProblems[1].first.find("did not allow Corvalen"), std::string::npos);
    EXPECT_EQ(m_standIn.fnRequestLog().find("/oauth/token"), std::string::npos);

    failure.m_strUrl = fnApprovedRedirect();
    failure.m_nCode = -102;
    m_pController->fnOnPageFailed(failure);
    EXPECT_EQ(m_view.m_pageProblems.size(), 2u);
    m_view.fnRunPosted();
    EXPECT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

// Started without photos: Share asks for them once signed in. A cancelled chooser sends nothing
// and leaves the run as it was, the next Share asks again, and the chosen photos go in their
// order; a view that cannot ask keeps the old message.
TEST_F(CShareControllerTest, StartedWithoutPhotosTheUserChoosesThem)
{
    const std::string second = m_files.fnWritePhoto("b.png", 3000, 2);
    CShareController controller(m_rig.m_state, m_rig.m_api, m_view, CPhotoSource(),
                                m_rig.m_flow.fnStateValue());
    controller.fnOnShare();
    EXPECT_EQ(m_view.m_nChoosersOpened, 0); // not signed in: nothing to choose for yet

    m_view.m_choice = std::vector<std::string>{};
    controller.fnOnPageLoaded(fnApprovedRedirect());
    m_view.fnRunPosted();
    EXPECT_EQ(m_view.m_nChoosersOpened, 1);
    EXPECT_EQ(m_view.m_messages, std::vector<std::string>{"Log In, Please."});
    EXPECT_TRUE(m_view.m_endResults.empty());
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v1/boards/"), std::string::npos);

    m_view.m_choice = std::vector<std::string>{second, m_photo};
    controller.fnOnShare();
    EXPECT_EQ(m_view.m_nChoosersOpened, 2);
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].m_strSha256, fnSha256File(second));
    EXPECT_EQ(pins[1].m_strSha256, fnSha256File(m_photo));
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

TEST_F(CShareControllerTest, StartedWithoutPhotosAndNobodyToAskSaysSo)
{
    CShareController controller(m_rig.m_state, m_rig.m_api, m_view, CPhotoSource(),
                                m_rig.m_flow.fnStateValue());
    controller.fnOnPageLoaded(fnApprovedRedirect());
    m_view.fnRunPosted();
    EXPECT_EQ(m_view.m_nChoosersOpened, 1);
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find("without a photo list"), std::string::npos) << m_view.m_messages[0];
}

// The user lookup fails once: the reload of the same redirect retries only the lookup.
TEST(CShareControllerLookupTest, FailedLookupIsRetriedOnTheReloadWithoutANewExchange)
{
    const std::string state = "5t4te";
    CFaultServer service(
        {{"POST /v1/oauth/token", EFault::Reply, 200, R"({"access_token": "tok-1"})", -1},
         {"GET /v1/me/", EFault::Reply, 500, R"({"message": "Try later."})", 1},
         {"GET /v1/me/", EFault::Reply, 200, R"({"data": {"id": "7", "username": "ann"}})", -1}});
    CFlowRig rig(service.fnBaseUrl(), state);
    const std::string redirect = service.fnBaseUrl() + "/en/?code=c0de&state=" + state;

    EXPECT_FALSE(rig.fnLoad(redirect));
    ASSERT_EQ(rig.m_view.m_messages.size(), 1u);
    EXPECT_NE(rig.m_view.m_messages[0].find("(HTTP status 500): Try later."), std::string::npos)
        << rig.m_view.m_messages[0];
    EXPECT_TRUE(rig.fnLoad(redirect));
    EXPECT_EQ(rig.m_state.m_strUserName, "ann");
    const std::vector<std::string> requests = service.fnRequestLines();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /v1/oauth/token"), 1);
}
} // namespace
