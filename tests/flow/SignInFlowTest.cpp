#include "rules/Scraping.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

namespace {
// The state value that every redirect case is parsed against; the cases vary its case, its place
// and its encoding.
constexpr const char* kState = "5f0c9a1e";

struct CRedirectCase
{
    const char* m_pszName;
    std::string m_strUrl;
    // Empty means the URL must not be taken as the sign-in redirect; an empty string means it is
    // taken, with an empty code.
    std::optional<std::string> m_code;
};
// Test names and failure output show the case by its name.
void PrintTo(const CRedirectCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CRedirectTest : public testing::TestWithParam<CRedirectCase>
{
};

TEST_P(CRedirectTest, FindsTheCodeOnlyInTheSignInRedirect)
{
    EXPECT_EQ(fnParseRedirect(GetParam().m_strUrl, kState), GetParam().m_code);
}

// The authorization page carries the state but no code, so it is not taken. Parameters from the
// query and the fragment are read together, so a code in the query and a state in the fragment
// still match. A name must match whole, so error_code and xcode do not count as code. Bad percent
// escapes are kept as they stand. Two state parameters that differ are refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, CRedirectTest,
    testing::Values(
        CRedirectCase{
            "AuthorizationPageItself",
            "https://api.example/oauth/?response_type=code&redirect_uri=x&client_id=1&state=5f0c9a1e",
            std::nullopt},
        CRedirectCase{"CodeWithoutState", "https://site.example/en/?code=abc", std::nullopt},
        CRedirectCase{"StateWithoutCode", "https://site.example/en/?state=5f0c9a1e", std::nullopt},
        CRedirectCase{"CodeThenState", "https://site.example/en/?code=abc&state=5f0c9a1e", "abc"},
        CRedirectCase{"StateThenCode", "https://site.example/en/?state=5f0c9a1e&code=abc", "abc"},
        CRedirectCase{"CodeInFragment", "https://site.example/en/#state=5f0c9a1e&code=xyz", "xyz"},
        CRedirectCase{"CodeBeforeFragment", "https://site.example/en/?code=abc#state=5f0c9a1e", "abc"},
        CRedirectCase{"TrailingParameters", "https://site.example/en/?code=abc&state=5f0c9a1e&lang=en",
                      "abc"},
        CRedirectCase{"OtherParameterEndingInCode", "https://site.example/en/?error_code=9&state=5f0c9a1e",
                      std::nullopt},
        CRedirectCase{"EmptyCode", "https://site.example/en/?code=&state=5f0c9a1e", ""},
        CRedirectCase{"StateIsCaseSensitive", "https://site.example/en/?code=abc&state=5F0C9A1E",
                      std::nullopt},
        // The code is decoded exactly once.
        CRedirectCase{"ReservedCharactersDecoded",
                      "https://site.example/en/?code=ab%2Fcd%2Be%3Df%25%26g&state=5f0c9a1e", "ab/cd+e=f%&g"},
        CRedirectCase{"PlusIsASpace", "https://site.example/en/?code=a+b%20c&state=5f0c9a1e", "a b c"},
        CRedirectCase{"NonAsciiDecoded", "https://site.example/en/?code=%C3%A9t%C3%A9&state=5f0c9a1e",
                      "\xC3\xA9t\xC3\xA9"},
        CRedirectCase{"EncodedTwiceDecodedOnce", "https://site.example/en/?code=a%252F&state=5f0c9a1e",
                      "a%2F"},
        CRedirectCase{"StrayPercentKept", "https://site.example/en/?code=a%zz%2&state=5f0c9a1e", "a%zz%2"},
        CRedirectCase{"EncodedStateMatches", "https://site.example/en/?code=abc&state=%35f0c9a1e", "abc"},
        // The state counts only as the whole value of a parameter named "state".
        CRedirectCase{"StateInPath", "https://site.example/5f0c9a1e/?code=abc", std::nullopt},
        CRedirectCase{"StateInOtherParameter", "https://site.example/en/?next=5f0c9a1e&code=abc",
                      std::nullopt},
        CRedirectCase{"StateInsideOtherValue", "https://site.example/en/?next=state%3D5f0c9a1e&code=abc",
                      std::nullopt},
        CRedirectCase{"StateAsPrefix", "https://site.example/en/?code=abc&state=5f0c9a1eX", std::nullopt},
        CRedirectCase{"StateAsSuffix", "https://site.example/en/?code=abc&state=X5f0c9a1e", std::nullopt},
        CRedirectCase{"LongerParameterName", "https://site.example/en/?code=abc&xstate=5f0c9a1e",
                      std::nullopt},
        CRedirectCase{"StateInFragmentText", "https://site.example/en/?code=abc#5f0c9a1e", std::nullopt},
        CRedirectCase{"SecondStateDiffers", "https://site.example/en/?code=abc&state=5f0c9a1e&state=evil",
                      std::nullopt},
        CRedirectCase{"CodeNameMustBeWhole", "https://site.example/en/?xcode=abc&state=5f0c9a1e",
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

// 32 characters of lower-case hex, and two calls in a row differ.
TEST(CSignInState, IsFreshAndUnguessableForEveryRun)
{
    const std::string first = fnMakeStateValue();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, fnMakeStateValue());
}

TEST(CSignInFlowAgainstStandIn, AuthorizationUrlCarriesTheRegisteredClient)
{
    // Port 1 is never contacted here: the test only builds the authorization URL.
    CFlowRig rig("http://127.0.0.1:1");
    const std::string url = rig.m_flow.fnAuthorizationUrl();
    EXPECT_EQ(url.rfind("http://127.0.0.1:1/oauth/?response_type=code&redirect_uri=", 0), 0u) << url;
    EXPECT_NE(url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fen%2F&"), std::string::npos) << url;
    EXPECT_NE(url.find("&client_id=7305518260094417723&scope=read_public,write_public&state=" +
                       rig.m_flow.fnStateValue()),
              std::string::npos)
        << url;
}

TEST(CSignInFlowAgainstStandIn, ApprovedRedirectSignsInOnceAndTheCodeIsSingleUse)
{
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    CFlowRig rig(standIn.fnBaseUrl());
    const std::string redirect = fnRedirectOf(standIn.fnBaseUrl(), rig.m_flow.fnAuthorizationUrl());

    // The authorization page itself has no code, so loading it completes nothing.
    EXPECT_FALSE(rig.fnLoad(rig.m_flow.fnAuthorizationUrl()));
    ASSERT_TRUE(rig.fnLoad(redirect));
    EXPECT_FALSE(rig.m_state.m_strAccessToken.empty());
    EXPECT_EQ(rig.m_state.m_strUserName, "demo");
    // One wait begun and ended for the whole sign-in, the code exchange and the user lookup
    // together.
    EXPECT_EQ(rig.m_view.m_nWaitsBegun, 1);
    EXPECT_EQ(rig.m_view.m_nWaitsEnded, 1);

    // The same redirect loaded again: its code is spent, so it is not sent again.
    const std::string token = rig.m_state.m_strAccessToken;
    // The controller remembers the spent code and skips it: no second wait, no message, the token
    // unchanged.
    EXPECT_FALSE(rig.fnLoad(redirect));
    EXPECT_EQ(rig.m_state.m_strAccessToken, token);
    EXPECT_EQ(rig.m_view.m_nWaitsBegun, 1);
    EXPECT_TRUE(rig.m_view.m_messages.empty());

    // A second exchange of the spent code is refused by the service, and says so.
    const CResult again = rig.m_flow.fnExchangeCode(*fnParseRedirect(redirect, rig.m_flow.fnStateValue()));
    EXPECT_FALSE(again.fnOk());
    EXPECT_EQ(rig.m_state.m_strAccessToken, token);
    EXPECT_NE(again.m_strText.find("did not accept the sign-in (HTTP status 400)"), std::string::npos)
        << again.m_strText;
}

TEST(CSignInFlowAgainstStandIn, ReplyWithoutTokenStopsBeforeTheUserLookup)
{
    CStandIn standIn;
    CFlowRig rig(standIn.fnBaseUrl());
    // The state is the run's own, so only the code is wrong and the exchange is really sent.
    const std::string forged =
        standIn.fnBaseUrl() + "/en/?code=not-a-code&state=" + rig.m_flow.fnStateValue();

    EXPECT_FALSE(rig.fnLoad(forged));
    EXPECT_TRUE(rig.m_state.m_strAccessToken.empty());
    EXPECT_EQ(rig.m_view.m_nWaitsBegun, 1);
    EXPECT_EQ(rig.m_view.m_nWaitsEnded, 1);
    EXPECT_EQ(rig.m_view.m_messages.size(), 1u);
    // The log line comes after the reply, so the test waits for it; the lookup's absence at 761
    // shows that the refused exchange ended the sign-in.
    EXPECT_TRUE(fnLogShows(standIn, "/v1/oauth/token"));
    EXPECT_EQ(standIn.fnRequestLog().find("/v1/me/"), std::string::npos);
}

TEST(CSignInFlowAgainstStandIn, UnreachableServiceIsReportedOnceAndFails)
{
    CFlowRig rig("http://127.0.0.1:1");
    // Port 1 on loopback refuses the connection, which the result reports as Refused.
    const CResult exchanged = rig.m_flow.fnExchangeCode("abc");
    EXPECT_FALSE(exchanged.fnOk());
    EXPECT_EQ(exchanged.m_eTransport, ETransportResult::Refused);
    EXPECT_EQ(rig.m_view.m_nWaitsEnded, 1); // the wait cursor goes, also on failure
    const CResult lookedUp = rig.m_flow.fnGetUserInfo();
    EXPECT_FALSE(lookedUp.fnOk());
    // The failure text names the host that could not be reached.
    EXPECT_NE(lookedUp.m_strText.find("127.0.0.1"), std::string::npos) << lookedUp.m_strText;
    // Through the controller, a failed sign-in is one message.
    EXPECT_FALSE(rig.fnLoad("http://127.0.0.1:1/en/?code=abc&state=" + rig.m_flow.fnStateValue()));
    ASSERT_EQ(rig.m_view.m_messages.size(), 1u);
    EXPECT_NE(rig.m_view.m_messages[0].find("Could not connect to 127.0.0.1"), std::string::npos);
}

struct CUserLookupCase
{
    const char* m_pszName;
    std::string m_strReply;
    // 1 when the lookup must succeed, 0 when it must fail.
    int m_nResult;
    std::string m_strUserName; // after the lookup; "kept" was there before it
};
// Test names and failure output show the case by its name.
void PrintTo(const CUserLookupCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CUserLookupTest : public testing::TestWithParam<CUserLookupCase>
{
};

TEST_P(CUserLookupTest, JudgesSuccessOnThisReplyOnly)
{
    // A service that answers the user lookup with the case's reply.
    CFaultServer service({{"GET /v1/me/", EFault::Reply, 200, GetParam().m_strReply, -1}});
    CFlowRig rig(service.fnBaseUrl());
    // A name set beforehand shows whether the lookup overwrote it.
    rig.m_state.m_strUserName = "kept";
    EXPECT_EQ(rig.m_flow.fnGetUserInfo().fnOk(), GetParam().m_nResult == 1);
    EXPECT_EQ(rig.m_state.m_strUserName, GetParam().m_strUserName);
}

// A username alone is enough. An id with an empty name succeeds and sets the name to empty. Both
// values empty fail, yet the name is still overwritten with empty. Only the error reply, which has
// no data object, leaves the earlier name in place.
INSTANTIATE_TEST_SUITE_P(
    Replies, CUserLookupTest,
    testing::Values(
        CUserLookupCase{"IdAndName", R"({"data": {"id": "42", "username": "ann"}})", 1, "ann"},
        CUserLookupCase{"EmptyIdWithName", R"({"data": {"id": "", "username": "ann"}})", 1, "ann"},
        CUserLookupCase{"IdWithEmptyName", R"({"data": {"id": "42", "username": ""}})", 1, ""},
        CUserLookupCase{"NameOnly", R"({"data": {"username": "ann"}})", 1, "ann"},
        CUserLookupCase{"EmptyIdAndName", R"({"data": {"id": "", "username": ""}})", 0, ""},
        CUserLookupCase{"ErrorReply", R"({"status": "failure", "message": "Authorization failed."})", 0,
                        "kept"}),
    [](const auto& info) { return std::string(info.param.m_pszName); });
} // namespace
