#pragma once

#include "HttpTransport.h"
#include "PinterestApi.h"
#include "ShareController.h"
#include "SignInFlow.h"
#include "StandIn.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Whether the stand-in's request log holds text; its line is written just after the reply has
// gone out, so a test that has read the reply may have to wait a moment for it.
template <class CLogSource> bool fnLogShows(const CLogSource& standIn, const std::string& text)
{
    for (int i = 0; i < 100; ++i) {
        if (standIn.fnRequestLog().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The note the sample scanner settings give every pin.
inline const std::string kScannerNote = "created by Halvard Optics FS-9600";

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

// SHA-256 of every stored pin, sorted, to compare with the photos whatever the order.
inline std::vector<std::string> fnSortedPinHashes(const CStandIn& standIn)
{
    std::vector<std::string> hashes;
    for (const CStoredPin& pin : standIn.fnPins())
        hashes.push_back(pin.m_strSha256);
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

class CCountingSignInView : public ISignInView
{
public:
    void fnBeginWait() override { ++m_nBegun; }
    void fnEndWait() override { ++m_nEnded; }
    int m_nBegun = 0;
    int m_nEnded = 0;
};

// The window's side of the controller and the Share command, written down for the test to read.
// Work the controller posts waits in a queue until the test runs it.
class CRecordingShareView : public IShareControllerView
{
public:
    void fnBeginWait() override { ++m_nWaitsBegun; }
    void fnEndWait() override { ++m_nWaitsEnded; }
    void fnBeginBatch(int photoCount) override { m_batchSizes.push_back(photoCount); }
    void fnSetBatchPosition(int position) override { m_positions.push_back(position); }
    void fnEndBatch() override { ++m_nBatchesEnded; }
    void fnPumpEvents() override
    {
        if (m_pumpHook)
            m_pumpHook();
    }
    void fnPost(std::function<void()> work) override { m_posted.push_back(std::move(work)); }
    void fnShowNotice(const std::string& text) override { m_messages.push_back(text); }
    void fnShowProblem(const std::string& text) override { m_messages.push_back(text); }
    void fnOpenBoardPage(const std::string& url) override { m_openedUrls.push_back(url); }
    void fnEndDialog(int result) override { m_endResults.push_back(result); }

    // Runs what was posted, and what that posts in turn, as the window's loop would.
    void fnRunPosted()
    {
        while (!m_posted.empty()) {
            auto work = std::move(m_posted.front());
            m_posted.pop_front();
            work();
        }
    }

    int m_nWaitsBegun = 0;
    int m_nWaitsEnded = 0;
    std::vector<std::string> m_messages;
    std::vector<int> m_batchSizes;
    std::vector<int> m_positions;
    int m_nBatchesEnded = 0;
    std::vector<std::string> m_openedUrls;
    std::vector<int> m_endResults;
    std::deque<std::function<void()>> m_posted;
    std::function<void()> m_pumpHook; // runs while a request is under way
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
    CShareState m_state;
    CServiceConfig m_config;
    CHttpTransport m_http;
    CPinterestApi m_api{m_state, m_http, m_config};
};

// A private folder for one test's files.
class CTempDir
{
public:
    CTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-flow-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~CTempDir() { std::filesystem::remove_all(m_path); }
    std::string fnPath(const std::string& name) const { return (m_path / name).string(); }

    std::string fnWrite(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(fnPath(name), std::ios::binary) << bytes;
        return fnPath(name);
    }
    // Bytes that no two photos share, zero bytes included.
    std::string fnWritePhoto(const std::string& name, std::size_t size, unsigned seed) const
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        return fnWrite(name, bytes);
    }

private:
    std::filesystem::path m_path;
};
