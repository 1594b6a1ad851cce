// corvalen-service: a local stand-in for the pin service, for tests and offline runs.

#include "rules/Utf8.h"
#include "service/Server.h"
#include "service/Store.h"
#include "service/Text.h"
#include "service/UploadFile.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {
const char* const kUsage =
    "usage: corvalen-service [--host ADDR] [--port N] [--db PATH] [--data DIR]\n"
    "         [--user NAME:PASSWORD]... [--auto-approve NAME] [--redirect-uri URI]\n"
    "         [--tls-cert FILE --tls-key FILE] [--max-upload BYTES] [--log FILE]\n"
    "         [--code-lifetime SECONDS] [--code-alphabet TEXT] [--code-style STYLE]\n"
    "         [--read-timeout SECONDS] [--client ID:SECRET]... [--token-lifetime SECONDS]\n"
    "         [--rate-limit N] [--max-image-bytes N] [--refresh-lifetime SECONDS]\n"
    "         [--revoke-refresh NAME]... [--throttle-kbps N]\n"
    "         [--drop-reply-after-store N] [--drop-reply-skip N] [--list]\n"
    "  --code-alphabet TEXT  authorization codes are drawn from these UTF-8 characters\n"
    "                        (default: the hex digits 0-9a-f)\n"
    "  --code-style STYLE    random (default): 40 characters of the alphabet;\n"
    "                        reserved: a fixed start holding / + = % & # ? a blank, a\n"
    "                        non-ASCII letter and %2F, then characters of the alphabet\n"
    "  --client ID:SECRET    registers an application with the redirect URI (repeatable;\n"
    "                        default: the program's own registration)\n"
    "  --token-lifetime S    tokens expire S seconds after they are issued (default: v1\n"
    "                        tokens never, v5 tokens after 30 days)\n"
    "  --rate-limit N        the next N pin uploads (v1 and v5) are answered 429 with\n"
    "                        Retry-After: 1\n"
    "  --max-image-bytes N   the largest image a v5 pin may bring, decoded (default 20 MiB)\n"
    "  --refresh-lifetime S  v5 refresh tokens expire S seconds after they are issued\n"
    "                        (default 60 days); each use replaces one by a new one\n"
    "  --revoke-refresh NAME every refresh token issued to the user so far is refused\n"
    "                        (repeatable)\n"
    "  --throttle-kbps N     pin uploads (v1 and v5) are read no faster than N kilobits\n"
    "                        per second\n"
    "  --drop-reply-after-store N\n"
    "                        the next N pin uploads (v1 and v5) are stored, then their\n"
    "                        connection is closed without a reply\n"
    "  --drop-reply-skip N   the first N stored pin uploads are answered before the\n"
    "                        replies start to be dropped\n";

// Picks XDG_DATA_HOME when it is set and non-empty, else $HOME/.local/share, else ./.local/share
// when HOME is unset, and puts service.db in a directory of its own under that base.
std::string fnDefaultDbPath()
{
    const char* pXdg = std::getenv("XDG_DATA_HOME");
    const char* pHome = std::getenv("HOME");
    fs::path base = pXdg && *pXdg ? fs::path(pXdg) : fs::path(pHome ? pHome : ".") / ".local" / "share";
    return (base / "corvalen-service" / "service.db").string();
}

// Parses a whole non-negative decimal option value or throws a message naming the option.
std::uint64_t fnNumber(const std::string& option, const std::string& text)
{
    std::size_t nUsed = 0;
    unsigned long long value = 0;
    try {
        // An out-of-range or non-numeric value makes stoull throw; the catch leaves nUsed at 0, so
        // the check below reports it.
        value = std::stoull(text, &nUsed);
    } catch (const std::exception&) {
    }
    // Empty text needs its own test, because nUsed 0 equals its size 0. The leading '-' is refused
    // because stoull would accept "-1" and wrap it to a huge value. "12x" stops with nUsed 2
    // against size 3 and is refused.
    if (nUsed != text.size() || text.empty() || text[0] == '-')
        throw std::invalid_argument(option + " needs a number, not \"" + text + "\"");
    return value;
}

// Every option except --list and --help takes the next argument as its value. Range and pairing
// checks run only after all arguments are read, and the empty paths are then filled with defaults.
CServiceOptions fnParseArgs(int argc, char** argv)
{
    CServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--list") {
            options.m_bList = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        // A last argument with no value after it is refused here, whatever the option is, so the
        // message covers both an unknown option and a missing value.
        if (i + 1 >= argc)
            throw std::invalid_argument("unknown option or missing value: " + arg);
        // The value is consumed by advancing i, so the loop resumes at the argument after it.
        std::string value = argv[++i];
        if (arg == "--host")
            options.m_strHost = value;
        else if (arg == "--port")
            options.m_nPort = static_cast<int>(fnNumber(arg, value));
        else if (arg == "--db")
            options.m_strDbPath = value;
        else if (arg == "--data")
            options.m_strDataDir = value;
        else if (arg == "--user") {
            // Splits at the first colon, so "alice:a:b" gives the name alice and the password
            // "a:b". The name must not be empty, but the password may be, as in "alice:".
            auto nColon = value.find(':');
            if (nColon == std::string::npos || nColon == 0)
                throw std::invalid_argument("--user needs NAME:PASSWORD");
            options.m_users.emplace_back(value.substr(0, nColon), value.substr(nColon + 1));
        } else if (arg == "--auto-approve")
            options.m_strAutoApprove = value;
        else if (arg == "--redirect-uri")
            options.m_strRedirectUri = value;
        else if (arg == "--tls-cert")
            options.m_strTlsCert = value;
        else if (arg == "--tls-key")
            options.m_strTlsKey = value;
        else if (arg == "--max-upload")
            options.m_nMaxUpload = fnNumber(arg, value);
        else if (arg == "--log")
            options.m_strLogPath = value;
        else if (arg == "--code-lifetime")
            options.m_nCodeLifetime = static_cast<std::int64_t>(fnNumber(arg, value));
        else if (arg == "--code-alphabet") {
            // Refused when the text decodes to no characters, since codes could not then be drawn
            // from it.
            if (fnUtf8Characters(value).empty())
                throw std::invalid_argument("--code-alphabet needs UTF-8 characters");
            options.m_strCodeAlphabet = value;
        } else if (arg == "--code-style") {
            if (value != "random" && value != "reserved")
                throw std::invalid_argument("--code-style is random or reserved, not \"" + value + "\"");
            // Any value other than the two accepted words has already thrown above, so only these
            // two cases remain.
            options.m_eCodeStyle = value == "reserved" ? ECodeStyle::Reserved : ECodeStyle::Random;
        } else if (arg == "--read-timeout")
            options.m_nReadTimeout = static_cast<int>(fnNumber(arg, value));
        else if (arg == "--client") {
            // Unlike --user, the secret after the colon must not be empty either.
            auto nColon = value.find(':');
            if (nColon == std::string::npos || nColon == 0 || nColon + 1 == value.size())
                throw std::invalid_argument("--client needs ID:SECRET");
            options.m_clients.emplace_back(value.substr(0, nColon), value.substr(nColon + 1));
        } else if (arg == "--token-lifetime")
            options.m_nTokenLifetime = static_cast<std::int64_t>(fnNumber(arg, value));
        else if (arg == "--rate-limit")
            options.m_nRateLimit = fnNumber(arg, value);
        else if (arg == "--max-image-bytes")
            options.m_nMaxImageBytes = fnNumber(arg, value);
        else if (arg == "--refresh-lifetime")
            options.m_nRefreshLifetime = static_cast<std::int64_t>(fnNumber(arg, value));
        else if (arg == "--revoke-refresh")
            options.m_revokeRefresh.push_back(value);
        else if (arg == "--throttle-kbps")
            options.m_nThrottleKbps = fnNumber(arg, value);
        else if (arg == "--drop-reply-after-store")
            options.m_nDropReplies = fnNumber(arg, value);
        else if (arg == "--drop-reply-skip")
            options.m_nDropReplySkip = fnNumber(arg, value);
        else
            throw std::invalid_argument("unknown option: " + arg);
    }
    // fnNumber has already ruled out negative values, so only the upper bound is checked here.
    if (options.m_nPort > 65535)
        throw std::invalid_argument("--port out of range");
    // The token lifetime is optional: when it is not given, the check is skipped and the defaults
    // in the usage text apply.
    if (options.m_nTokenLifetime && *options.m_nTokenLifetime > (std::int64_t{1} << 40))
        throw std::invalid_argument("--token-lifetime out of range");
    if (options.m_nRefreshLifetime > (std::int64_t{1} << 40))
        throw std::invalid_argument("--refresh-lifetime out of range");
    // A certificate and a key must be given together or not at all. Giving only one of them is
    // refused.
    if (options.m_strTlsCert.empty() != options.m_strTlsKey.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    if (options.m_strDbPath.empty())
        options.m_strDbPath = fnDefaultDbPath();
    // The data directory defaults to "images" beside the database, so /x/service.db gives
    // /x/images. For a bare "service.db", whose parent is empty, it gives the relative path
    // "images".
    if (options.m_strDataDir.empty())
        options.m_strDataDir = (fs::path(options.m_strDbPath).parent_path() / "images").string();
    return options;
}

// Prints every board and then every pin, one line each, in the order the store returns them, and
// reports success.
int fnList(CStore& store)
{
    for (const auto& board : store.fnBoards())
        std::printf("board id=%lld user=%s slug=%s name=\"%s\"\n", static_cast<long long>(board.m_nId),
                    board.m_strUserName.c_str(), board.m_strSlug.c_str(), board.m_strName.c_str());
    for (const auto& pin : store.fnPins())
        std::printf("pin id=%lld board=%s/%s bytes=%llu sha256=%s type=%s file=\"%s\" note=\"%s\"\n",
                    static_cast<long long>(pin.m_nId), pin.m_strUserName.c_str(), pin.m_strBoardSlug.c_str(),
                    static_cast<unsigned long long>(pin.m_nSize), pin.m_strSha256.c_str(),
                    pin.m_strContentType.c_str(), pin.m_strFileName.c_str(), pin.m_strNote.c_str());
    return 0;
}

// Parses the options, prepares the directories and the store, then serves until a signal or the
// server itself ends the run.
int fnRun(int argc, char** argv)
{
    CServiceOptions options = fnParseArgs(argc, argv);
    fs::path dbDir = fs::path(options.m_strDbPath).parent_path();
    // A database path with no directory part, such as "service.db", has an empty parent, and there
    // is then nothing to create.
    if (!dbDir.empty())
        fs::create_directories(dbDir);
    fs::create_directories(options.m_strDataDir);
    CStore store(options.m_strDbPath);
    // --list returns before any accounts are set or tokens revoked, so listing leaves the database
    // as it was.
    if (options.m_bList)
        return fnList(store);
    for (const auto& [name, password] : options.m_users)
        store.fnSetUser(name, password);
    // The demo account is created only when no --user was given and the store does not already
    // hold a user of that name.
    if (options.m_users.empty() && !store.fnFindUser("demo")) {
        store.fnSetUser("demo", "demo-pass");
        std::fprintf(stderr, "created the account demo (password demo-pass)\n");
    }
    for (const std::string& name : options.m_revokeRefresh)
        std::fprintf(stderr, "revoked %d refresh tokens of %s\n", store.fnRevokeRefreshTokens(name),
                     name.c_str());
    // Runs before the server starts, and is given the digests of the images the store still holds.
    fnCleanUploadLeftovers(options.m_strDataDir, store.fnImageDigests());

    // SIGTERM and SIGINT are taken by a thread of our own, so that the stop is an ordinary call.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before any further thread exists, so every thread created later inherits the mask.
    // SIGTERM and SIGINT then stay pending until sigwait takes them instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Ignored so that writing to a connection the peer has closed fails with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    CStandInServer server(options, store);
    // Bound before the address is printed, so the "Listening on" line appears only once
    // connections can be taken.
    std::string baseUrl = server.fnBind();
    std::printf("Listening on %s\n", baseUrl.c_str());
    // Flushed at once because stdout is fully buffered when it is a pipe, and a reader waiting for
    // this line would otherwise stall.
    std::fflush(stdout);
    std::thread stopper([&] {
        int nSignal = 0;
        sigwait(&signals, &nSignal);
        server.fnStop();
    });
    server.fnServe();
    // The server may also have ended on its own; wake the signal thread so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try {
        return fnRun(argc, argv);
    } catch (const std::exception& error) {
        // Any failure from parsing or running is printed with the usage text and ends the program
        // with status 2. --help never reaches here, because it exits with 0 from the parser.
        std::fprintf(stderr, "corvalen-service: %s\n%s", error.what(), kUsage);
        return 2;
    }
}
