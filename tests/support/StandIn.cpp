#include "tests/support/StandIn.h"

#include "rules/Registration.h"
#include "service/Crypto.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <poll.h>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// Reads the child's first output line, giving up after nTimeoutMs.
std::string fnReadLine(int nFd, int nTimeoutMs)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // Reads in chunks until a newline arrives; bytes after the newline are read too but are
    // dropped by the final substr.
    while (line.find('\n') == std::string::npos) {
        auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd wait{nFd, POLLIN, 0};
        // Stops on the deadline, a poll timeout or a poll error, and returns whatever partial text
        // was read; fnLaunch then rejects it for lacking its prefix.
        if (nLeft <= 0 || ::poll(&wait, 1, static_cast<int>(nLeft)) <= 0)
            break;
        char buffer[256];
        ssize_t nRead = ::read(nFd, buffer, sizeof buffer);
        // End of file, because the child closed its output or exited, or a read error also ends
        // the wait.
        if (nRead <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(nRead));
    }
    // With no newline, find gives npos and substr returns everything that was read.
    return line.substr(0, line.find('\n'));
}

std::string fnFieldOf(const std::string& text, const std::string& key)
{
    // Matches only the exact form "key": "value" with one space, and the value ends at the next
    // double quote. For example, {"access_token": "abc"} with key access_token gives abc; a
    // missing key gives an empty string.
    std::string search = "\"" + key + "\": \"";
    auto nPos = text.find(search);
    if (nPos == std::string::npos)
        return {};
    nPos += search.size();
    return text.substr(nPos, text.find('"', nPos) - nPos);
}

std::unique_ptr<httplib::Client> fnClient(const std::string& baseUrl, const std::string& caFile)
{
    auto pClient = std::make_unique<httplib::Client>(baseUrl);
    if (!caFile.empty())
        pClient->set_ca_cert_path(caFile);
    // The timeouts (5 s to connect, 10 s to read) keep a hung service from holding a test
    // indefinitely; the test CA is trusted only when one is given.
    pClient->set_connection_timeout(5);
    pClient->set_read_timeout(10);
    return pClient;
}

// Lets unique_ptr close the connection on every path, including after a failed sqlite3_open_v2,
// which can still hand back a handle that must be closed.
struct CDbCloser
{
    void operator()(sqlite3* pDb) const { sqlite3_close_v2(pDb); }
};

// Runs a query on the stand-in's database and hands each row's columns, as text, to fnRow.
template <class FnRow> void fnQuery(const std::string& dbPath, const char* sql, FnRow fnRow)
{
    sqlite3* pRaw = nullptr;
    // Opens without SQLITE_OPEN_CREATE, so a missing database file fails instead of creating an
    // empty one.
    int nRc = sqlite3_open_v2(dbPath.c_str(), &pRaw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, CDbCloser> pDb(pRaw);
    if (nRc != SQLITE_OK)
        throw std::runtime_error("cannot open " + dbPath);
    // The running service may hold a lock on the same file, so this waits up to 5 s instead of
    // failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(pRaw, 5000);
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(pRaw, sql, -1, &pStmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("bad query: ") + sqlite3_errmsg(pRaw));
    // The guard is made only once prepare has succeeded, and finalizes the statement on every
    // exit, including the throws below.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> pGuard(pStmt, &sqlite3_finalize);
    int nStep;
    while ((nStep = sqlite3_step(pStmt)) == SQLITE_ROW) {
        std::vector<std::string> columns;
        for (int i = 0; i < sqlite3_column_count(pStmt); ++i) {
            auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, i));
            // NULL columns come back as empty strings, and the byte count keeps text containing a
            // NUL whole.
            columns.emplace_back(pText ? std::string(pText, sqlite3_column_bytes(pStmt, i)) : std::string());
        }
        fnRow(columns);
    }
    // The loop ends on the first result that is not a row; only SQLITE_DONE means every row was
    // read.
    if (nStep != SQLITE_DONE)
        throw std::runtime_error(std::string("query failed: ") + sqlite3_errmsg(pRaw));
}
} // namespace

CStandIn::CStandIn(CStandInOptions options) : m_options(std::move(options))
{
    // The script must finish before fnLaunch, which passes server.pem and server.key from that tls
    // folder to the service.
    if (m_options.m_bTls) {
        std::string command = std::string("bash '") + CORVALEN_CERT_SCRIPT + "' '" + fnWorkDir() + "/tls'" +
                              (m_options.m_bWrongHostCert ? " --wrong-host" : "");
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make test certificates");
    }
    // Port 0 lets the service pick a free port; fnLaunch reads the chosen one back so that fnStart
    // can reuse it.
    fnLaunch(0);
}

CStandIn::~CStandIn()
{
    fnStop();
}

void CStandIn::fnLaunch(int nPort)
{
    const std::string workDir = fnWorkDir();
    std::vector<std::string> args = {CORVALEN_SERVICE_BINARY,  "--port", std::to_string(nPort), "--db",
                                     workDir + "/service.db",  "--data", workDir + "/images",   "--log",
                                     workDir + "/requests.log"};
    // Each user string becomes its own --user argument, so the default options give --user
    // demo:demo-pass.
    for (const auto& user : m_options.m_users)
        args.insert(args.end(), {"--user", user});
    if (!m_options.m_strAutoApprove.empty())
        args.insert(args.end(), {"--auto-approve", m_options.m_strAutoApprove});
    if (m_options.m_bTls)
        args.insert(args.end(),
                    {"--tls-cert", workDir + "/tls/server.pem", "--tls-key", workDir + "/tls/server.key"});
    // Extra arguments go last, after all the generated ones.
    args.insert(args.end(), m_options.m_extraArgs.begin(), m_options.m_extraArgs.end());

    int pipeFds[2];
    // Both ends are close-on-exec so no other child inherits them; the write end goes to
    // CChildProcess, and the service's first line comes back through it.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string errPath = workDir + "/stderr.log";
    // nErr may be negative, and each close below checks for that.
    const int nErr = fnOpenLog(errPath);
    try {
        m_pProcess = std::make_unique<CChildProcess>(args, std::nullopt, pipeFds[1], nErr);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (nErr >= 0)
            ::close(nErr);
        throw;
    }
    ::close(pipeFds[1]);
    if (nErr >= 0)
        ::close(nErr);
    // The parent's copy of the write end was closed just above, so a service that dies before
    // printing gives end of file here instead of a full 10 s wait.
    const std::string line = fnReadLine(pipeFds[0], 10000);
    ::close(pipeFds[0]);
    const std::string prefix = "Listening on ";
    // rfind from position 0 tests only for the prefix at the start; on a timeout or an empty line,
    // the service's stderr log goes into the error.
    if (line.rfind(prefix, 0) != 0) {
        fnKill();
        throw std::runtime_error("corvalen-service did not start: " + fnReadFile(errPath));
    }
    m_strBaseUrl = line.substr(prefix.size());
    m_nPort = std::stoi(m_strBaseUrl.substr(m_strBaseUrl.rfind(':') + 1));
}

const std::string& CStandIn::fnBaseUrl() const
{
    return m_strBaseUrl;
}

std::string CStandIn::fnCaFile() const
{
    return m_options.m_bTls ? fnWorkDir() + "/tls/ca.pem" : std::string();
}

std::string CStandIn::fnWorkDir() const
{
    return m_workDir.fnDir().string();
}

std::vector<std::string> CStandIn::fnImageFiles() const
{
    std::vector<std::string> files;
    // Throws std::filesystem::filesystem_error when the images folder is missing.
    for (const auto& entry : std::filesystem::directory_iterator(m_workDir.fnDir() / "images"))
        files.push_back(entry.path().filename().string());
    return files;
}

pid_t CStandIn::fnPid() const
{
    return m_pProcess ? m_pProcess->fnPid() : -1;
}

void CStandIn::fnKill()
{
    m_pProcess.reset(); // kills it and waits for it
}

void CStandIn::fnStop()
{
    // The process gets up to 5 s to end, and the reset afterwards makes fnPid return -1.
    if (m_pProcess)
        m_pProcess->fnStop(std::chrono::seconds(5));
    m_pProcess.reset();
}

void CStandIn::fnStart()
{
    fnStop();
    // The port was just released; a moment may pass before it can be bound again.
    std::string lastError;
    // Calls fnLaunch with the previous run's port every 100 ms for up to 5 s; only the last
    // failure's message is thrown.
    const bool bStarted = fnWaitUntil(
        [&] {
            try {
                fnLaunch(m_nPort);
                return true;
            } catch (const std::runtime_error& error) {
                lastError = error.what();
                return false;
            }
        },
        std::chrono::seconds(5), [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    if (!bStarted)
        throw std::runtime_error(lastError);
}

std::string CStandIn::fnObtainToken(const std::string& user, const std::string& password)
{
    // Uses the redirect URI the service was started with: the last --redirect-uri in the extra
    // arguments wins, otherwise the base URL plus /en/.
    std::string redirectUri = m_strBaseUrl + "/en/";
    for (std::size_t i = 0; i + 1 < m_options.m_extraArgs.size(); ++i)
        if (m_options.m_extraArgs[i] == "--redirect-uri")
            redirectUri = m_options.m_extraArgs[i + 1];
    httplib::Params form = {{"response_type", "code"},  {"redirect_uri", redirectUri},
                            {"client_id", kClientId},   {"scope", kScope},
                            {"state", "standin-state"}, {"username", user},
                            {"password", password},     {"decision", "approve"}};
    auto pClient = fnClient(m_strBaseUrl, fnCaFile());
    auto result = pClient->Post("/oauth/", form);
    // The form carries decision=approve, and only a 302 whose Location holds the code counts as
    // approved.
    if (!result || result->status != 302)
        throw std::runtime_error("sign-in was not approved");
    // httplib's client hands header values over percent-decoded, so this is the code as issued;
    // it may hold '&' itself, and ends where the state begins.
    std::string location = result->get_header_value("Location");
    auto nCode = location.find("?code=");
    // Searching the state from the end cuts the code correctly even when it holds '&'. For
    // example, ?code=ab&c&state=standin-state gives ab&c. A missing marker, or a state before the
    // code, throws.
    auto nState = location.rfind("&state=standin-state");
    if (nCode == std::string::npos || nState == std::string::npos || nState < nCode)
        throw std::runtime_error("no code in the redirect: " + location);
    std::string code = location.substr(nCode + 6, nState - nCode - 6);
    httplib::Params tokenForm = {{"grant_type", "authorization_code"},
                                 {"client_id", kClientId},
                                 {"client_secret", kClientSecret},
                                 {"code", code}};
    auto token = pClient->Post("/v1/oauth/token", tokenForm);
    // A failed request and a reply without access_token both leave value empty, which throws
    // below.
    std::string value = token ? fnFieldOf(token->body, "access_token") : std::string();
    if (value.empty())
        throw std::runtime_error("no access token");
    return value;
}

void CStandIn::fnExpireTokens() const
{
    // Writes straight to the tokens table of the running service's file and hands back no rows;
    // fnQuery's busy timeout covers the service's locks.
    fnQuery(fnWorkDir() + "/service.db", "UPDATE tokens SET expires = 1", [](const auto&) {});
}

std::vector<CStoredBoard> CStandIn::fnBoards() const
{
    std::vector<CStoredBoard> boards;
    fnQuery(fnWorkDir() + "/service.db",
            "SELECT b.id, u.username, b.slug, b.name, b.description FROM boards b JOIN users u ON u.id = "
            "b.user_id "
            "ORDER BY b.id",
            [&](const std::vector<std::string>& c) {
                // Columns in SELECT order fill the struct's members in declaration order.
                boards.push_back({c[0], c[1], c[2], c[3], c[4]});
            });
    return boards;
}

std::vector<CStoredPin> CStandIn::fnPins() const
{
    std::vector<CStoredPin> pins;
    fnQuery(fnWorkDir() + "/service.db",
            "SELECT p.id, u.username, b.slug, p.note, p.file_name, p.content_type, p.sha256, p.image_path, "
            "p.size, p.title "
            "FROM pins p JOIN users u ON u.id = p.user_id JOIN boards b ON b.id = p.board_id ORDER BY p.id",
            [&](const std::vector<std::string>& c) {
                // std::stoull throws std::invalid_argument when the size column is empty, which is
                // also how NULL arrives.
                pins.push_back({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], std::stoull(c[8]), c[9]});
            });
    return pins;
}

std::string CStandIn::fnRequestLog() const
{
    return fnReadFile(fnWorkDir() + "/requests.log");
}

std::string fnSha256Hex(std::string_view bytes)
{
    // Hashes with the service's own digest code, so the test and the service compute hashes the
    // same way.
    return fnDigestHex(bytes);
}

std::string fnSha256File(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    CSha256 digest;
    // Reads in 1 MiB chunks, so large or sparse files never have to fit in memory at once.
    std::vector<char> buffer(1 << 20);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // gcount covers the short last read, and the loop stops once that read hits end of file;
        // an empty file hashes zero bytes.
        digest.fnUpdate(buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    return digest.fnHexDigest();
}
