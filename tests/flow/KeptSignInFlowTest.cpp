// The kept sign-in driven by the controller against the stand-in's v5 routes, with a keyring of
// the test's own (in memory, able to refuse): the failure paths of a later run and Sign out.

#include "api/PinterestApiV5.h"
#include "signin/KeptSignIn.h"
#include "tests/support/FlowTestSupport.h"

#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace {
const std::string kClient = "4471902";
const std::string kSecret = "v5-secret-for-tests";

// A keyring in memory; bRefuse makes it answer every request as a locked keyring whose unlock
// was declined.
class CMemorySecretStore : public ISecretStore
{
public:
    bool fnIsAvailable(std::string&) override { return true; }
    ESecret fnRead(const std::string& service, const std::string& key, std::string& secret,
                   std::string& why) override
    {
        if (m_bRefuse)
            return why = "the unlock was declined", ESecret::Refused;
        const auto found = m_items.find(service + "|" + key);
        if (found == m_items.end())
            return ESecret::NotFound;
        secret = found->second;
        return ESecret::Ok;
    }
    ESecret fnWrite(const std::string& service, const std::string& key, const std::string& secret,
                    std::string& why) override
    {
        if (m_bRefuse)
            return why = "the unlock was declined", ESecret::Refused;
        m_items[service + "|" + key] = secret;
        return ESecret::Ok;
    }
    ESecret fnRemove(const std::string& service, const std::string& key, std::string& why) override
    {
        if (m_bRefuse)
            return why = "the unlock was declined", ESecret::Refused;
        return m_items.erase(service + "|" + key) ? ESecret::Ok : ESecret::NotFound;
    }

    std::map<std::string, std::string> m_items;
    bool m_bRefuse = false;
};

// The recording view, with what the kept sign-in shows written down too.
class CKeepView : public CRecordingShareView
{
public:
    void fnShowSignIn(const std::string& line) override { m_signInLines.push_back(line); }
    void fnShowKeptSignIn(const std::string& user) override { m_keptUsers.push_back(user); }
    void fnOfferTryAgain(const std::string& line) override { m_tryAgainLines.push_back(line); }

    std::vector<std::string> m_signInLines, m_keptUsers, m_tryAgainLines;
};

class CKeptSignInFlow : public testing::Test
{
protected:
    CKeptSignInFlow()
    {
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = kClient;
        m_config.m_strClientSecret = kSecret;
        m_config.m_strApiBase = m_config.m_strWebBase = m_standIn.fnBaseUrl();
        m_config.m_strRedirectUri = m_standIn.fnBaseUrl() + "/en/";
        m_temp.fnWrite("corvalen.conf", "[Service]\nKeepSignedIn=true\n");
    }

    // A run: its own state, dialect, kept token and controller, as the program makes them.
    struct CRun
    {
        CRun(CKeptSignInFlow& test, const std::vector<std::string>& photos)
            : m_pDialect(fnMakeDialect(m_state, m_http, test.m_config)),
              m_kept(test.m_keyring, test.m_config.m_strApiBase, kClient,
                     test.m_temp.fnPath("corvalen.conf")),
              m_controller(m_state, *m_pDialect, m_view, CPhotoSource::fnPhotos(photos))
        {
            m_controller.fnSetKeptToken(&m_kept);
        }
        CShareState m_state;
        CHttpTransport m_http;
        CKeepView m_view;
        std::unique_ptr<IServiceDialect> m_pDialect;
        CKeptToken m_kept;
        CShareController m_controller;
    };

    // A first run signs in through the approving page with the box on: a refresh token is kept.
    void fnKeepASignIn()
    {
        CRun run(*this, {});
        run.m_controller.fnStart();
        ASSERT_EQ(run.m_view.m_signInLines, std::vector<std::string>{""});
        const std::string url = run.m_controller.fnAuthorizationUrl();
        httplib::Client client(m_standIn.fnBaseUrl());
        const auto reply = client.Get(url.substr(m_standIn.fnBaseUrl().size()).c_str());
        ASSERT_TRUE(reply && reply->status == 302);
        run.m_controller.fnOnPageLoaded(reply->get_header_value("Location"));
        ASSERT_EQ(run.m_view.m_keptUsers, std::vector<std::string>{"demo"}) << run.m_view.fnLastMessage();
        ASSERT_EQ(m_keyring.m_items.size(), 1u);
    }

    // The request log's methods and paths, once every request made so far is in it: a marker
    // request is made and waited for (the stand-in logs a request after its reply), and left out.
    std::string fnSettledLog()
    {
        const std::string marker = "GET /marker-" + std::to_string(++m_nMarkers);
        httplib::Client(m_standIn.fnBaseUrl()).Get(marker.substr(4));
        EXPECT_TRUE(fnLogShows(m_standIn, marker + " "));
        const std::string log = m_standIn.fnRequestLog();
        std::string lines;
        for (std::size_t at = log.find(" peer="); at != std::string::npos; at = log.find(" peer=", at + 1)) {
            const std::size_t method = log.find(' ', at + 1) + 1;
            const std::string line = log.substr(method, log.find(" status=", method) - method);
            if (line != marker)
                lines += line + "\n";
        }
        return lines;
    }

    std::size_t fnTokenRequests() const
    {
        const std::string log = m_standIn.fnRequestLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("POST /v5/oauth/token"); at != std::string::npos;
             at = log.find("POST /v5/oauth/token", at + 1))
            ++count;
        return count;
    }

    CStandIn m_standIn{
        CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = {"--client", kClient + ":" + kSecret}}};
    CTempDir m_temp{"corvalen-kept-flow"};
    CServiceConfig m_config;
    CMemorySecretStore m_keyring;
    int m_nMarkers = 0;
};

// The service out of reach: the line and Try again, the token still kept; once it answers again,
// Try again signs in with it and the Share runs.
TEST_F(CKeptSignInFlow, NetworkFailureOffersTryAgainAndKeepsTheToken)
{
    fnKeepASignIn();
    const std::string photo = m_temp.fnWrite("a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "a photo");
    CRun run(*this, {photo});
    m_standIn.fnStop();
    run.m_controller.fnStart();
    run.m_view.fnRunPosted();
    ASSERT_EQ(run.m_view.m_tryAgainLines.size(), 1u);
    EXPECT_EQ(run.m_view.m_tryAgainLines[0].rfind("Corvalen could not renew your kept sign-in: ", 0), 0u)
        << run.m_view.m_tryAgainLines[0];
    EXPECT_TRUE(run.m_view.m_signInLines.empty());
    EXPECT_EQ(m_keyring.m_items.size(), 1u);

    m_standIn.fnStart();
    run.m_controller.fnStart();
    run.m_view.fnRunPosted();
    EXPECT_EQ(run.m_view.m_keptUsers, std::vector<std::string>{"demo"});
    EXPECT_TRUE(run.m_view.m_signInLines.empty());
    EXPECT_EQ(m_standIn.fnPins().size(), 1u) << run.m_view.fnLastMessage();
}

// A keyring that refuses: the sign-in page with one line, and nothing sent to the service.
TEST_F(CKeptSignInFlow, RefusingKeyringShowsTheSignInPageWithALine)
{
    fnKeepASignIn();
    const std::size_t before = fnTokenRequests();
    m_keyring.m_bRefuse = true;
    CRun run(*this, {});
    run.m_controller.fnStart();
    run.m_view.fnRunPosted();
    ASSERT_EQ(run.m_view.m_signInLines.size(), 1u);
    EXPECT_EQ(run.m_view.m_signInLines[0],
              "The desktop's keyring did not give Corvalen your kept sign-in (the "
              "unlock was declined); please sign in.");
    EXPECT_EQ(fnTokenRequests(), before);
}

// A kept token past its expiry is removed without asking the service.
TEST_F(CKeptSignInFlow, ExpiredKeptTokenIsRemovedWithoutARequest)
{
    fnKeepASignIn();
    const std::size_t before = fnTokenRequests();
    auto& [name, secret] = *m_keyring.m_items.begin();
    nlohmann::json kept = nlohmann::json::parse(secret);
    kept["expires_at"] = std::time(nullptr) - 1;
    secret = kept.dump();
    CRun run(*this, {});
    run.m_controller.fnStart();
    run.m_view.fnRunPosted();
    EXPECT_EQ(run.m_view.m_signInLines, std::vector<std::string>{kKeptSignInExpired});
    EXPECT_TRUE(m_keyring.m_items.empty()) << name;
    EXPECT_EQ(fnTokenRequests(), before);
}

// Sign out: the token leaves the keyring and the state, nothing is sent, the sign-in page comes.
TEST_F(CKeptSignInFlow, SignOutRemovesTheTokenAndSendsNothing)
{
    fnKeepASignIn();
    CRun run(*this, {});
    run.m_controller.fnStart();
    // The resume runs; the Share it queues is left out.
    ASSERT_EQ(run.m_view.m_posted.size(), 1u);
    auto resume = std::move(run.m_view.m_posted.front());
    run.m_view.m_posted.clear();
    resume();
    ASSERT_EQ(run.m_view.m_keptUsers, std::vector<std::string>{"demo"});
    ASSERT_FALSE(run.m_state.m_strAccessToken.empty());
    // Each request's line is written once its reply has gone, by its own thread: the two runs'
    // lookups are waited for, not only the marker.
    const auto fnServiceCalls = [](const std::string& lines) {
        std::size_t count = 0;
        for (std::size_t at = lines.find(" /v5/"); at != std::string::npos; at = lines.find(" /v5/", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(fnWaitUntil([&] { return fnServiceCalls(fnSettledLog()) == 4; }, std::chrono::seconds(5)))
        << fnSettledLog();
    run.m_controller.fnOnSignOut();
    EXPECT_TRUE(m_keyring.m_items.empty());
    EXPECT_TRUE(run.m_state.m_strAccessToken.empty());
    EXPECT_TRUE(run.m_state.m_strRefreshToken.empty());
    EXPECT_EQ(run.m_view.m_signInLines, std::vector<std::string>{""});
    EXPECT_EQ(fnServiceCalls(fnSettledLog()), 4u) << "Sign out sends nothing: " << fnSettledLog();
}
} // namespace
