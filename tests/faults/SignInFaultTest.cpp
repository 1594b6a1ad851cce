#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"

#include <gtest/gtest.h>

// The sign-in, driven through the controller as the window drives it, against a service that fails
// in one way: the window shows one message, the chain stops before the Share, and the next redirect
// signs in once the service is well.

namespace {
const std::string kState = "5t4te";
const std::string kRedirect = "http://127.0.0.1/en/?code=c0de&state=" + kState;
const std::string kToken = "POST /v1/oauth/token";
const std::string kMe = "GET /v1/me/";
const std::string kTokenReply = "{\"access_token\": \"tok-123\", \"token_type\": \"bearer\"}";
const std::string kMeReply = "{\"data\": {\"id\": \"42\", \"username\": \"demo\"}}";

struct CSignInFault
{
    const char* m_pszName;
    std::vector<CFaultRule> m_rules; // taken once each, then the service is well
    std::string m_strMessagePart;
    bool m_bTokenKept; // the token request went through before the fault
};
// Test names and failure output show the case by its name.
void PrintTo(const CSignInFault& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CSignInFaultTest : public testing::TestWithParam<CSignInFault>
{
protected:
    std::vector<CFaultRule> fnRulesThenWell(std::vector<CFaultRule> rules) const
    {
        rules.push_back({kToken, EFault::Reply, 200, kTokenReply, -1});
        rules.push_back({kMe, EFault::Reply, 200, kMeReply, -1});
        return rules;
    }
};

TEST_P(CSignInFaultTest, OneMessageNoShareThenTheNextRedirectSignsIn)
{
    CFaultServer server(fnRulesThenWell(GetParam().m_rules));
    CFlowRig rig(server.fnBaseUrl(), kState, fnShortLimits());
    const std::vector<std::string>& messages = rig.m_view.m_messages;

    EXPECT_FALSE(rig.fnLoad(kRedirect));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(GetParam().m_strMessagePart), std::string::npos) << messages[0];
    EXPECT_EQ(rig.m_state.m_strAccessToken.empty(), !GetParam().m_bTokenKept);
    EXPECT_TRUE(rig.m_state.m_strUserName.empty());
    EXPECT_EQ(rig.m_view.m_nWaitsBegun, rig.m_view.m_nWaitsEnded);

    EXPECT_TRUE(rig.fnLoad(kRedirect));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(rig.m_state.m_strAccessToken, "tok-123");
    EXPECT_EQ(rig.m_state.m_strUserName, "demo");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CSignInFaultTest,
    testing::Values(
        CSignInFault{"TokenReplyNeverComes",
                     {{kToken, EFault::StallBeforeReply, 0, "", 1}},
                     "stopped responding",
                     false},
        CSignInFault{"TokenReplyStallsHalfway",
                     {{kToken, EFault::StallInReply, 200, kTokenReply, 1}},
                     "stopped responding",
                     false},
        CSignInFault{"TokenRepliesGarbage", {{kToken, EFault::Garbage, 0, "", 1}}, "failed", false},
        CSignInFault{"TokenRepliesManyMiB", {{kToken, EFault::Huge, 0, "", 1}}, "larger than 64 KiB", false},
        CSignInFault{
            "UserReplyNeverComes", {{kMe, EFault::StallBeforeReply, 0, "", 1}}, "", true}, // words: below
        CSignInFault{"UserRepliesGarbage", {{kMe, EFault::Garbage, 0, "", 1}}, "failed", true},
        CSignInFault{"UserRepliesManyMiB", {{kMe, EFault::Huge, 0, "", 1}}, "larger than 8 MiB", true}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

// The user lookup runs on the connection the token request opened: its stall is the server
// stopping, not a failure to connect.
INSTANTIATE_TEST_SUITE_P(StallWording, CSignInFaultTest,
                         testing::Values(CSignInFault{"UserReplyNeverComes",
                                                      {{kMe, EFault::StallBeforeReply, 0, "", 1}},
                                                      "stopped responding",
                                                      true}),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

TEST_F(CSignInFaultTest, RefusedConnectionIsToldOnce)
{
    CFlowRig rig("http://127.0.0.1:" + std::to_string(fnClosedPort()), kState, fnShortLimits());
    EXPECT_FALSE(rig.fnLoad(kRedirect));
    ASSERT_EQ(rig.m_view.m_messages.size(), 1u);
    EXPECT_NE(rig.m_view.m_messages[0].find("Could not connect to 127.0.0.1"), std::string::npos);
    EXPECT_TRUE(rig.m_state.m_strAccessToken.empty());
}

// An error status from the token or user endpoint is told to the user, with the service's words.
TEST_F(CSignInFaultTest, ErrorStatusIsToldToTheUser)
{
    for (const std::string& endpoint : {kToken, kMe}) {
        CFaultServer server(
            fnRulesThenWell({{endpoint, EFault::Reply, 500, "{\"message\": \"Internal failure.\"}", 1}}));
        CFlowRig rig(server.fnBaseUrl(), kState, fnShortLimits());
        EXPECT_FALSE(rig.fnLoad(kRedirect));
        ASSERT_EQ(rig.m_view.m_messages.size(), 1u) << endpoint;
        EXPECT_NE(rig.m_view.m_messages[0].find("(HTTP status 500): Internal failure."), std::string::npos)
            << rig.m_view.m_messages[0];
    }
}
} // namespace
