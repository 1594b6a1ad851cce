#pragma once

#include "HttpTransport.h"
#include "ShareCommand.h"
#include "SignInFlow.h"
#include "StandIn.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// Records transport failures instead of showing them.
class CRecordingErrorSink : public ITransportErrorSink
{
public:
    void fnReportTransportError(const std::string& text) override { m_errors.push_back(text); }
    std::vector<std::string> m_errors;
};

class CCountingSignInView : public ISignInView
{
public:
    void fnBeginWait() override { ++m_nBegun; }
    void fnEndWait() override { ++m_nEnded; }
    int m_nBegun = 0;
    int m_nEnded = 0;
};

// The windows' side of the Share command, written down for the test to read.
class CRecordingShareView : public IShareView
{
public:
    void fnShowMessage(const std::string& text, bool) override { m_messages.push_back(text); }
    void fnHoldTransportErrors(bool hold) override { m_bHeld = hold; }
    void fnBeginBatch(int photoCount) override { m_batchSizes.push_back(photoCount); }
    void fnSetBatchPosition(int position) override { m_positions.push_back(position); }
    void fnEndBatch() override { ++m_nBatchesEnded; }
    void fnPumpEvents() override {}
    void fnOpenBoardPage(const std::string& url) override { m_openedUrls.push_back(url); }
    void fnEndDialog(int result) override { m_endResults.push_back(result); }

    bool m_bHeld = false;
    std::vector<std::string> m_messages;
    std::vector<int> m_batchSizes;
    std::vector<int> m_positions;
    int m_nBatchesEnded = 0;
    std::vector<std::string> m_openedUrls;
    std::vector<int> m_endResults;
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
