#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Runs corvalen-service for a test: a private temporary folder with its database, images and
// request log, a free port, and helpers to sign in and to read back what was stored. The service
// ends with the CStandIn, and also when the test process dies or the thread that made the CStandIn
// ends (it is a CChildProcess).

struct CStandInOptions
{
    std::vector<std::string> m_users = {"demo:demo-pass"};
    std::string m_strAutoApprove = {}; // user name; empty shows the sign-in page
    bool m_bTls = false;               // HTTPS with a test CA's certificate for 127.0.0.1 and localhost
    bool m_bWrongHostCert =
        false; // with m_bTls: the certificate, signed by the same CA, names only wrong.example
    std::vector<std::string> m_extraArgs = {}; // passed on to corvalen-service
};

struct CStoredBoard
{
    std::string m_strId, m_strUser, m_strSlug, m_strName, m_strDescription;
};

struct CStoredPin
{
    std::string m_strId, m_strUser, m_strBoardSlug, m_strNote, m_strFileName, m_strContentType, m_strSha256,
        m_strImagePath;
    std::uint64_t m_nSize = 0;
    std::string m_strTitle; // v5 pins
};

class CStandIn
{
public:
    // Starts corvalen-service on a free port with a temporary db and data dir and reads its URL
    // line; throws std::runtime_error on failure. Waits at most a few seconds.
    explicit CStandIn(CStandInOptions options = {});
    ~CStandIn(); // stops it (SIGTERM, then SIGKILL) and removes the temporary folder
    CStandIn(const CStandIn&) = delete;
    CStandIn& operator=(const CStandIn&) = delete;

    const std::string& fnBaseUrl() const; // "http://127.0.0.1:PORT" (https when TLS)
    int fnPort() const { return m_nPort; }
    std::string fnCaFile() const;  // the test CA file (TLS only)
    std::string fnWorkDir() const; // its temporary folder
    // Names of the files in its image folder, finished or being written.
    std::vector<std::string> fnImageFiles() const;
    pid_t fnPid() const; // -1 when it is not running
    void fnKill();       // SIGKILL now (for fault tests)
    void fnStop();       // graceful stop
    void fnStart();      // start again on the SAME port, db and data
    // The options the next fnStart() starts it with (another --auto-approve, more arguments).
    CStandInOptions& fnOptions() { return m_options; }
    // The whole OAuth round over HTTP: approve form -> code -> token. Throws on failure.
    std::string fnObtainToken(const std::string& user, const std::string& password);
    std::vector<CStoredBoard> fnBoards() const; // read from the SQLite file
    std::vector<CStoredPin> fnPins() const;
    // Every token issued so far stops working, as when it runs out.
    void fnExpireTokens() const;
    std::string fnRequestLog() const; // the request log so far

private:
    void fnLaunch(int nPort);

    CStandInOptions m_options;
    CTempDir m_workDir{"corvalen-standin"};
    std::string m_strBaseUrl;
    int m_nPort = 0;
    std::unique_ptr<CChildProcess> m_pProcess;
};

// SHA-256 as lower-case hex, by the stand-in's own implementation.
std::string fnSha256Hex(std::string_view bytes);
std::string fnSha256File(const std::string& path);
