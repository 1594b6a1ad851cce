#pragma once

// The program's logic (transport, v1 API, sign-in, Share command, controller) wired up for tests
// against the stand-in or a scripted server, without any widget: target corvalen_flow_test_support.

#include "api/HttpTransport.h"
#include "api/PinterestApi.h"
#include "controller/ShareController.h"
#include "signin/SignInFlow.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Whether the stand-in's request log holds text; its line is written just after the reply has
// gone out, so a test that has read the reply may have to wait a moment for it.
inline bool fnLogShows(const CStandIn& standIn, const std::string& text)
{
    return fnWaitUntil([&] { return standIn.fnRequestLog().find(text) != std::string::npos; },
                       std::chrono::seconds(5));
}

// The note the sample scanner settings give every pin.
inline const std::string kScannerNote = "created by Halvard Optics FS-9600";

// Limits that cut every stall after 1 s, for tests against servers that stall on purpose.
inline CTransportSettings fnShortLimits()
{
    CTransportSettings settings;
    settings.m_nStallSeconds = 1;
    settings.m_nConnectTimeoutMs = 2000;
    return settings;
}

// Points the configuration at the stand-in and signs the share state in as its demo user.
inline void fnSignInAsDemo(CStandIn& standIn, CShareState& state, CServiceConfig& config,
                           const std::string& note = kScannerNote)
{
    config.m_strApiBase = standIn.fnBaseUrl();
    config.m_strWebBase = standIn.fnBaseUrl();
    state.m_strAccessToken = standIn.fnObtainToken("demo", "demo-pass");
    state.m_strUserName = "demo";
    state.m_strNote = note;
}

// Follows the authorization URL to the service's redirect, as the browser pane would.
inline std::string fnRedirectOf(const std::string& base, const std::string& authorizationUrl)
{
    httplib::Client client(base);
    auto reply = client.Get(authorizationUrl.substr(base.size()).c_str());
    if (!reply || reply->status != 302)
        throw std::runtime_error("the service did not redirect");
    return reply->get_header_value("Location");
}

// SHA-256 of every stored pin, sorted, to compare with the photos whatever the order.
inline std::vector<std::string> fnSortedPinHashes(const CStandIn& standIn)
{
    std::vector<std::string> hashes;
    for (const CStoredPin& pin : standIn.fnPins())
        hashes.push_back(pin.m_strSha256);
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

// SHA-256 of every file, sorted: what fnSortedPinHashes gives once each file is pinned once.
inline std::vector<std::string> fnSortedFileHashes(const std::vector<std::string>& paths)
{
    std::vector<std::string> hashes;
    for (const std::string& path : paths)
        hashes.push_back(fnSha256File(path));
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

// The window's side of the controller and the Share command, written down for the test to read.
// Work the controller posts waits in a queue until the test runs it.
class CRecordingShareView : public IShareControllerView
{
public:
    void fnBeginWait() override { ++m_nWaitsBegun; }
    void fnEndWait() override { ++m_nWaitsEnded; }
    void fnBeginBatch(int photoCount) override { m_batchSizes.push_back(photoCount); }
    void fnSetBatchPosition(int position) override
    {
        m_positions.push_back(position);
        if (m_positionHook)
            m_positionHook(position);
    }
    void fnEndBatch() override { ++m_nBatchesEnded; }
    void fnPumpEvents() override
    {
        if (m_pumpHook)
            m_pumpHook();
    }
    void fnPost(std::function<void()> work) override { m_posted.push_back(std::move(work)); }
    void fnSignInAgain() override { ++m_nSignInsAgain; }
    void fnShowNotice(const std::string& text) override { m_messages.push_back(text); }
    void fnShowProblem(const std::string& text) override { m_messages.push_back(text); }
    void fnOpenBoardPage(const std::string& url) override { m_openedUrls.push_back(url); }
    void fnEndDialog(int result) override { m_endResults.push_back(result); }
    // Waits are written down, not slept through.
    bool fnWaitForService(long seconds, const std::string&) override
    {
        m_waits.push_back(seconds);
        return true;
    }
    bool fnShowTransfer(std::uint64_t, std::uint64_t) override { return true; }
    bool fnWhilePreparing() override { return !m_pumpHook || (m_pumpHook(), true); }
    void fnShowPageProblem(const std::string& text, EPageProblem problem) override
    {
        m_pageProblems.emplace_back(text, problem);
    }
    // Answers with m_choice, counting the times it was asked.
    std::optional<std::vector<std::string>> fnChoosePhotos() override
    {
        ++m_nChoosersOpened;
        return m_choice;
    }

    // Runs what was posted, and what that posts in turn, as the window's loop would.
    void fnRunPosted()
    {
        while (!m_posted.empty()) {
            auto work = std::move(m_posted.front());
            m_posted.pop_front();
            work();
        }
    }

    std::string fnLastMessage() const { return m_messages.empty() ? "" : m_messages.back(); }

    int m_nWaitsBegun = 0;
    int m_nWaitsEnded = 0;
    std::vector<std::string> m_messages;
    std::vector<int> m_batchSizes;
    std::vector<int> m_positions;
    int m_nBatchesEnded = 0;
    int m_nSignInsAgain = 0; // times the sign-in page was asked for again
    std::vector<std::string> m_openedUrls;
    std::vector<int> m_endResults;
    std::vector<long> m_waits; // seconds of each pause the service asked for
    std::vector<std::pair<std::string, EPageProblem>> m_pageProblems;
    std::optional<std::vector<std::string>> m_choice; // the photo chooser's answer; none: no chooser
    int m_nChoosersOpened = 0;
    std::deque<std::function<void()>> m_posted;
    std::function<void()> m_pumpHook;        // runs while a request is under way
    std::function<void(int)> m_positionHook; // runs when the batch reaches a photo (from 1)
};

// A run's controller wired to a service at base (v1), with the pieces a test looks at.
struct CFlowRig
{
    explicit CFlowRig(const std::string& base, std::string stateValue = fnMakeStateValue(),
                      CTransportSettings settings = CTransportSettings::fnFromEnvironment())
        : m_http(std::move(settings)), m_controller(m_state, m_api, m_view, "", std::move(stateValue))
    {
        fnPointAt(base);
    }
    void fnPointAt(const std::string& base)
    {
        m_config.m_strApiBase = base;
        m_config.m_strWebBase = base;
        m_config.m_strRedirectUri = base + "/en/";
    }
    // Reports a loaded page, as the browser pane does; true when it completed the sign-in, which
    // queues the Share command (taken off the queue here, not run).
    bool fnLoad(const std::string& url)
    {
        const std::size_t before = m_view.m_posted.size();
        m_controller.fnOnPageLoaded(url);
        const bool signedIn = m_view.m_posted.size() > before;
        m_view.m_posted.clear();
        return signedIn;
    }

    CShareState m_state;
    CServiceConfig m_config;
    CRecordingShareView m_view;
    CHttpTransport m_http;
    CPinterestApi m_api{m_state, m_http, m_config};
    CShareController m_controller;
    CSignInFlow& m_flow = m_controller.fnSignIn();
};

// The run's requests against a service: transport, share state and the v1 API on them.
struct CApiRig
{
    explicit CApiRig(CTransportSettings settings = CTransportSettings::fnFromEnvironment())
        : m_http(std::move(settings))
    {}
    void fnPointAt(const std::string& base)
    {
        m_config.m_strApiBase = base;
        m_config.m_strWebBase = base;
    }

    CShareState m_state;
    CServiceConfig m_config;
    CHttpTransport m_http;
    CPinterestApi m_api{m_state, m_http, m_config};
};

// The Share command of a user signed in on a fresh stand-in, driven as the window drives it, with
// a folder for the test's photos and lists. Members are public: case tables work on them.
class CSignedInShareTest : public testing::Test
{
public:
    explicit CSignedInShareTest(CTransportSettings settings = CTransportSettings::fnFromEnvironment())
        : m_rig(std::move(settings))
    {}

    void SetUp() override { fnSignInAsDemo(m_standIn, m_rig.m_state, m_rig.m_config); }

    // The Share command of a fresh run on the list (kept until the next one is made).
    CShareController& fnCommand(const std::string& listPath)
    {
        m_pController = std::make_unique<CShareController>(m_rig.m_state, m_rig.m_api, m_view, listPath);
        return *m_pController;
    }

    // Writes the photo list "photos.ini" in the test's folder and returns its path.
    std::string fnPhotoList(const std::string& text) const { return m_files.fnWrite("photos.ini", text); }
    std::string fnLastMessage() const { return m_view.fnLastMessage(); }
    std::vector<std::string> fnStoredHashes() const { return fnSortedPinHashes(m_standIn); }

    CStandIn m_standIn;
    CTempDir m_files{"corvalen-share"};
    CApiRig m_rig;
    CRecordingShareView m_view;
    std::unique_ptr<CShareController> m_pController;
};
