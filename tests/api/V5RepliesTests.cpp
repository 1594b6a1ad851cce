// The v5 dialect against a scripted server that answers what the service never would: replies
// nested deep enough to exhaust a recursive reader, and "too many requests" on every page.

#include "api/PinterestApiV5.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

class CV5RepliesTest : public testing::Test
{
protected:
    CV5RepliesTest()
    {
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = "4471902";
        m_config.m_strClientSecret = "secret";
        m_config.m_strApiBase = m_config.m_strWebBase = m_server.fnBaseUrl();
        m_config.m_strRedirectUri = m_server.fnBaseUrl() + "/en/";
        m_state.m_strAccessToken = "token";
    }

    CFaultServer m_server{{}};
    CShareState m_state;
    CServiceConfig m_config;
    CHttpTransport m_http{fnShortLimits()};
    // Waits are counted, not slept through.
    CPinterestApiV5 m_api{m_state,
                          m_http,
                          m_config,
                          {.m_fnWait =
                               [this](long seconds, const std::string&) {
                                   m_waits.push_back(seconds);
                                   return true;
                               },
                           .m_fnPump = {},
                           .m_fnLog = {}}};
    std::vector<long> m_waits;
};

// {"items": [[[ ... ]]]} and the like: refused with the reason, the program still standing.
TEST_F(CV5RepliesTest, DeeplyNestedRepliesAreRefusedNotRead)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepButSmall = std::string(30000, '[') + std::string(30000, ']'); // a POST's reply cap
    struct CCase
    {
        const char* m_pszPrefix;
        std::string m_strBody;
        std::function<CResult()> m_fnCall;
    };
    const CCase cases[] = {
        {"GET /v5/boards", "{\"items\": " + deep + "}",
         [this] {
             return m_api.fnEnsureBoard();
         }},
        {"GET /v5/user_account", "{\"username\": \"ann\", \"x\": " + deep + "}",
         [this] {
             return m_api.fnWhoAmI();
         }},
        {"POST /v5/oauth/token", "{\"access_token\": \"t\", \"x\": {\"y\": " + deepButSmall + "}}",
         [this] {
             return m_api.fnExchangeCode("code");
         }},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pszPrefix);
        m_server.fnSetRules({{test.m_pszPrefix, EFault::Reply, 200, test.m_strBody, -1}});
        const CResult result = test.m_fnCall();
        EXPECT_FALSE(result);
        EXPECT_NE(result.m_strText.find("nests more than 64 levels deep"), std::string::npos)
            << result.m_strText;
    }
    EXPECT_EQ(m_state.m_strUserName, "");
}

// A reply nested as deep as real ones are is read as before.
TEST_F(CV5RepliesTest, ReplyWithinTheNestingLimitIsRead)
{
    const std::string nested = std::string(60, '[') + std::string(60, ']');
    m_server.fnSetRules({{"GET /v5/user_account", EFault::Reply, 200,
                          "{\"username\": \"ann\", \"extra\": " + nested + "}", -1}});
    EXPECT_TRUE(m_api.fnWhoAmI());
    EXPECT_EQ(m_state.m_strUserName, "ann");
}

// "Too many requests" once on every page of a long listing: the Share stops waiting after five
// minutes in all and says so, instead of taking hours.
TEST_F(CV5RepliesTest, WaitingAfterTooManyRequestsIsBoundedOverTheShare)
{
    // Rules are taken first come: the first page's prefix also starts every later page's request,
    // so its rules go last.
    std::vector<CFaultRule> rules;
    for (int page = 399; page >= 0; --page) {
        const std::string prefix =
            "GET /v5/boards?page_size=250" + (page ? "&bookmark=p" + std::to_string(page) + "x" : "");
        const std::string next = "p" + std::to_string(page + 1) + "x";
        rules.push_back({prefix, EFault::Reply, 429, "{\"code\": 8, \"message\": \"slow\"}", 1});
        rules.push_back({prefix, EFault::Reply, 200, "{\"items\": [], \"bookmark\": \"" + next + "\"}", -1});
    }
    m_server.fnSetRules(rules);
    const CResult result = m_api.fnEnsureBoard();
    EXPECT_FALSE(result);
    EXPECT_NE(result.m_strText.find("for more than 5 minutes in all"), std::string::npos) << result.m_strText;
    EXPECT_TRUE(result.m_bStopsBatch);
    EXPECT_LE(std::accumulate(m_waits.begin(), m_waits.end(), 0L), 300);
    EXPECT_GE(std::accumulate(m_waits.begin(), m_waits.end(), 0L), 290);
    EXPECT_LT(m_server.fnRequestLines().size(), 400u); // it stopped well before the end
}

} // namespace
