/*
 * Performs HTTP GET and POST requests through one reused libcurl easy handle, driven by a multi
 * handle so that progress can be reported and the request cancelled while it runs. fnRequest
 * validates the URL, loads the optional extra CA file, checks the body's files, sets the options
 * and calls fnDrive, which polls until libcurl finishes, the progress callback declines, or the
 * overall time limit passes. Reply bytes flow through fnOnWrite into the caller's string up to a
 * size cap, fnOnHeader catches Retry-After, and a CBodyReader feeds the body. Every outcome
 * becomes a CResult, and failure text is chosen from libcurl's code through one lookup table.
 */
#include "api/HttpTransport.h"

#include "api/CurlUrl.h"
#include "io/BodyReader.h"
#include "rules/Encoding.h"
#include "translations/Tr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace {

// libcurl wants one global initialisation per process before any handle exists.
void fnEnsureCurlGlobal()
{
    // A function-local static initialiser runs exactly once, even if the first calls happen
    // concurrently, so curl_global_init is never repeated.
    static const bool s_bInit = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)s_bInit;
}

// Lets each header list free itself on every return path of fnRequest.
struct CSlistDeleter
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using CSlistPtr = std::unique_ptr<curl_slist, CSlistDeleter>;

// Splits the URL; nullptr unless it is http(s) with a host.
CUrlPtr fnSplitUrl(const std::string& url)
{
    // libcurl would read "http:///x" as host "x": an empty authority is no host.
    size_t nAuthority = url.find("://");
    if (nAuthority == std::string::npos || url.size() <= nAuthority + 3 || url[nAuthority + 3] == '/')
        return nullptr;
    CUrlPtr pUrl(curl_url());
    if (!pUrl || curl_url_set(pUrl.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return nullptr;
    std::string strScheme = fnUrlPart(pUrl.get(), CURLUPART_SCHEME);
    // Only http and https pass, the same protocols later allowed through CURLOPT_PROTOCOLS_STR. A
    // URL that parses but names no host is refused too.
    if ((strScheme != "http" && strScheme != "https") || fnUrlPart(pUrl.get(), CURLUPART_HOST).empty())
        return nullptr;
    return pUrl;
}

// Case-insensitive ASCII prefix test. Each byte is cast to unsigned char because std::tolower on a
// negative char is undefined.
bool fnStartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The caller's header lines, less any Content-Length: libcurl writes the exact one from the
// body's size, so a stale or wrong value can never reach the wire. "Expect:" turns off the
// 100-continue wait.
CSlistPtr fnHeaderList(const std::string& headers)
{
    // Lines are split on LF and any trailing CR is removed, so both CR LF and bare LF input work.
    // Empty lines are dropped.
    curl_slist* pList = nullptr;
    std::istringstream stream(headers);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.empty() || fnStartsWithNoCase(strLine, "content-length:"))
            continue;
        pList = curl_slist_append(pList, strLine.c_str());
    }
    pList = curl_slist_append(pList, "Expect:");
    return CSlistPtr(pList);
}

// ok is false when the file could not be opened, and the returned text is then empty.
std::string fnReadWholeFile(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    ok = file.good() || file.eof();
    return text.str();
}

std::string fnFormatSize(std::uint64_t bytes)
{
    // Picks the largest unit that divides the size evenly: 5242880 gives "5 MiB", 2048 gives "2
    // KiB", and 1536 stays "1536 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return fnFill(fnTr("HttpTransport", "%1 MiB"), {std::to_string(bytes / (1024 * 1024))});
    if (bytes >= 1024 && bytes % 1024 == 0)
        return fnFill(fnTr("HttpTransport", "%1 KiB"), {std::to_string(bytes / 1024)});
    return fnFill(fnTr("HttpTransport", "%1 bytes"), {std::to_string(bytes)});
}

// libcurl's side of the body reader.
size_t fnOnBodyRead(char* buffer, size_t size, size_t count, void* user)
{
    // The reader's kAbort is translated to libcurl's abort value; any other count passes through
    // unchanged.
    const size_t got = static_cast<CBodyReader*>(user)->fnRead(buffer, size * count);
    return got == CBodyReader::kAbort ? CURL_READFUNC_ABORT : got;
}

// libcurl rewinds to send the request again when a reused connection died without a reply; a
// body that went out whole is not sent twice, so that request fails instead.
int fnOnBodySeek(void* user, curl_off_t offset, int origin)
{
    auto* reader = static_cast<CBodyReader*>(user);
    // A relative seek, a negative offset or a reader that cannot rewind all give CANTSEEK, so
    // libcurl fails that retry rather than send the body again.
    if (origin != SEEK_SET || offset < 0 || !reader->fnCanRewind())
        return CURL_SEEKFUNC_CANTSEEK;
    return reader->fnSeek(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

std::string fnLowerFirst(std::string text)
{
    // Only the first letter is lowered, so a system error message reads well after a colon in the
    // middle of a sentence.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CHttpTransport

struct CHttpTransport::CImpl
{
    CTransportSettings m_settings;
    FnTransferProgress m_progress;
    // Reused across requests so that connections and TLS sessions stay alive; fnSetCommonOptions
    // resets it before each request.
    CURL* m_pEasy = nullptr;
    // Drives m_pEasy in short steps instead of one blocking call, so fnDrive can run the progress
    // callback between waits.
    CURLM* m_pMulti = nullptr;

    // Trust store: the system bundle plus the extra CA file, loaded once.
    bool m_bCaLoaded = false;
    // libcurl is given these bytes with CURL_BLOB_NOCOPY, so the string must stay unchanged while
    // any request uses it.
    std::string m_strCaBlob;
    // Empty unless loading failed; fnLoadCa reports it again on every later call, so each request
    // fails the same way.
    std::string m_strCaError;

    // Per request.
    std::string* m_pResponse = nullptr;
    std::uint64_t m_nReplyCap = 0;
    bool m_bTooLarge = false;
    bool m_bBusy = false;
    bool m_bOverTime = false; // the request ran past its time limit while still moving
    // libcurl writes its detailed message here. It is cleared before each request so an old
    // message is never shown for a new failure.
    char m_szCurlError[CURL_ERROR_SIZE] = {};

    explicit CImpl(CTransportSettings settings) : m_settings(std::move(settings))
    {
        fnEnsureCurlGlobal();
        m_pEasy = curl_easy_init();
        m_pMulti = curl_multi_init();
    }
    ~CImpl()
    {
        if (m_pMulti)
            curl_multi_cleanup(m_pMulti);
        if (m_pEasy)
            curl_easy_cleanup(m_pEasy);
    }

    static size_t fnOnWrite(char* data, size_t size, size_t count, void* user);
    static size_t fnOnHeader(char* data, size_t size, size_t count, void* user);
    // Reset to -1 before each request, so a value from an earlier reply never carries over.
    long m_nRetryAfter = -1; // seconds a reply's Retry-After asked for, -1 when none
    bool fnLoadCa();
    void fnSetCommonOptions(CURLU* url);
    CResult fnRequest(const std::string& url, const std::string* headers, const CRequestBody* body,
                      std::string& response, std::uint64_t replyCap);
    CURLcode fnDrive(CBodyReader* reader, std::uint64_t total, bool& cancelled);
    CResult fnCurlFailure(CURLcode code, const std::string& host);
    std::string fnTimeoutText(const std::string& host);
};

// Appends reply bytes until m_nReplyCap is reached. With a cap of 1000 and 900 bytes held, a
// 300-byte chunk adds 100 bytes, sets m_bTooLarge and returns 0. libcurl treats that as a write
// error and ends the transfer.
size_t CHttpTransport::CImpl::fnOnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* pImpl = static_cast<CImpl*>(user);
    size_t nBytes = size * count;
    std::uint64_t nRoom =
        pImpl->m_nReplyCap - std::min<std::uint64_t>(pImpl->m_nReplyCap, pImpl->m_pResponse->size());
    if (nBytes > nRoom) {
        // Keep what fits, then stop the transfer.
        pImpl->m_pResponse->append(data, static_cast<size_t>(nRoom));
        pImpl->m_bTooLarge = true;
        return 0;
    }
    pImpl->m_pResponse->append(data, nBytes);
    return nBytes;
}

// Keeps the one reply header a caller acts on: Retry-After in seconds (an HTTP-date is not used).
size_t CHttpTransport::CImpl::fnOnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* pImpl = static_cast<CImpl*>(user);
    const std::string_view line(data, size * count);
    constexpr std::string_view kName = "retry-after:";
    if (fnStartsWithNoCase(line, kName)) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        long seconds = 0;
        std::size_t digits = 0;
        // At most nine digits are read, so seconds cannot overflow a long. "Retry-After: 120"
        // gives 120, while an HTTP-date starts with a letter, reads no digits and leaves -1.
        while (digits < value.size() && digits < 9 && value[digits] >= '0' && value[digits] <= '9')
            seconds = seconds * 10 + (value[digits++] - '0');
        if (digits > 0)
            pImpl->m_nRetryAfter = seconds;
    }
    // Returning the full size keeps the transfer going; any other value would make libcurl abort.
    return size * count;
}

// Called on each request but reads the files only once. With no extra CA file it returns true, and
// libcurl uses its default trust store.
bool CHttpTransport::CImpl::fnLoadCa()
{
    if (m_bCaLoaded || m_settings.m_strCaFile.empty())
        return m_strCaError.empty();
    m_bCaLoaded = true;
    bool bOk = false;
    std::string strExtra = fnReadWholeFile(m_settings.m_strCaFile, bOk);
    if (!bOk || strExtra.empty()) {
        m_strCaError = fnFill(fnTr("HttpTransport", "The certificate authority file %1 could not be read."),
                              {m_settings.m_strCaFile});
        return false;
    }
    // The extra file adds to the system's trust, it does not replace it.
    char* pDefault = nullptr;
    // CURLINFO_CAINFO gives the path of libcurl's built-in bundle. When that path is unavailable,
    // the blob holds only the extra file.
    if (curl_easy_getinfo(m_pEasy, CURLINFO_CAINFO, &pDefault) == CURLE_OK && pDefault)
        m_strCaBlob = fnReadWholeFile(pDefault, bOk);
    // The newline keeps the last certificate of one file and the first certificate of the other on
    // separate lines.
    m_strCaBlob += "\n" + strExtra;
    return true;
}

void CHttpTransport::CImpl::fnSetCommonOptions(CURLU* url)
{
    // curl_easy_reset clears every option of the previous request but keeps live connections and
    // caches, which is what lets one handle serve many requests.
    curl_easy_reset(m_pEasy);
    m_szCurlError[0] = '\0';
    curl_easy_setopt(m_pEasy, CURLOPT_CURLU, url);
    curl_easy_setopt(m_pEasy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_pEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_pEasy, CURLOPT_ERRORBUFFER, m_szCurlError);
    curl_easy_setopt(m_pEasy, CURLOPT_USERAGENT, m_settings.m_strUserAgent.c_str());
    curl_easy_setopt(m_pEasy, CURLOPT_CONNECTTIMEOUT_MS, m_settings.m_nConnectTimeoutMs);
    curl_easy_setopt(m_pEasy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_pEasy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_pEasy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_strCaBlob.empty()) {
        curl_blob blob{m_strCaBlob.data(), m_strCaBlob.size(), CURL_BLOB_NOCOPY};
        // CURLOPT_CAINFO_BLOB takes the place of the default CA path for the request, which is why
        // the blob already includes the system bundle.
        curl_easy_setopt(m_pEasy, CURLOPT_CAINFO_BLOB, &blob);
    }
    // A stalled peer fails; a slow transfer that still moves is never cut.
    curl_easy_setopt(m_pEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_pEasy, CURLOPT_LOW_SPEED_TIME, m_settings.m_nStallSeconds);
    curl_easy_setopt(m_pEasy, CURLOPT_WRITEFUNCTION, &CImpl::fnOnWrite);
    curl_easy_setopt(m_pEasy, CURLOPT_WRITEDATA, this);
}

// Runs the transfer in polling steps of up to 100 ms. The deadline is fixed at the start from the
// settings' time limit for this body size, using 0 for a GET. Each pass does pending work and
// stops when libcurl reports this handle done; otherwise it calls the progress callback, then
// checks the deadline. However the loop ends, the handle is removed from the multi handle so the
// next request can add it again.
CURLcode CHttpTransport::CImpl::fnDrive(CBodyReader* reader, std::uint64_t total, bool& cancelled)
{
    cancelled = false;
    m_bOverTime = false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(m_settings.fnTimeLimitSeconds(reader ? total : 0));
    curl_multi_add_handle(m_pMulti, m_pEasy);
    CURLcode code = CURLE_OK;
    for (;;) {
        int nRunning = 0;
        // A multi-level error carries no per-transfer code, so it is reported as
        // CURLE_FAILED_INIT.
        if (curl_multi_perform(m_pMulti, &nRunning) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int nQueued = 0;
        bool bDone = false;
        // The whole message queue is drained on each pass; only the completion of m_pEasy matters
        // here.
        while (CURLMsg* pMsg = curl_multi_info_read(m_pMulti, &nQueued))
            if (pMsg->msg == CURLMSG_DONE && pMsg->easy_handle == m_pEasy) {
                code = pMsg->data.result;
                bDone = true;
            }
        if (bDone)
            break;
        std::uint64_t nSent = reader ? reader->fnSent() : 0;
        if (m_progress && !m_progress(nSent, total)) {
            cancelled = true;
            break;
        }
        // Hitting the deadline leaves code at CURLE_OK. fnRequest checks m_bOverTime before the
        // code, so this is still reported as a time-out.
        if (std::chrono::steady_clock::now() >= deadline) {
            m_bOverTime = true;
            break;
        }
        // Waits up to 100 ms for socket activity, which sets how often the progress callback runs.
        curl_multi_poll(m_pMulti, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(m_pMulti, m_pEasy);
    return code;
}

namespace {
// How each libcurl failure reaches the user: its outcome and the wording of its text.
enum class EWording
{
    HostNotFound,
    CannotConnect,
    LostAfterSending,
    TimedOut,
    Certificate,
    SecureConnection,
    Other,
};

struct CCurlFailureRow
{
    CURLcode m_code;
    ETransportResult m_eResult;
    EWording m_eWording;
};

// The one table of transport failures; codes not listed are Failed with libcurl's own words.
constexpr CCurlFailureRow kCurlFailures[] = {
    {CURLE_COULDNT_RESOLVE_HOST, ETransportResult::Refused, EWording::HostNotFound},
    {CURLE_COULDNT_RESOLVE_PROXY, ETransportResult::Refused, EWording::Other},
    {CURLE_COULDNT_CONNECT, ETransportResult::Refused, EWording::CannotConnect},
    {CURLE_SEND_FAIL_REWIND, ETransportResult::Failed, EWording::LostAfterSending},
    {CURLE_OPERATION_TIMEDOUT, ETransportResult::TimedOut, EWording::TimedOut},
    {CURLE_PEER_FAILED_VERIFICATION, ETransportResult::Tls, EWording::Certificate},
    {CURLE_SSL_CACERT_BADFILE, ETransportResult::Tls, EWording::Certificate},
    {CURLE_SSL_CERTPROBLEM, ETransportResult::Tls, EWording::Certificate},
    {CURLE_SSL_ISSUER_ERROR, ETransportResult::Tls, EWording::Certificate},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, ETransportResult::Tls, EWording::Certificate},
    {CURLE_SSL_CONNECT_ERROR, ETransportResult::Tls, EWording::SecureConnection},
    {CURLE_SSL_ENGINE_INITFAILED, ETransportResult::Tls, EWording::SecureConnection},
    {CURLE_SSL_CIPHER, ETransportResult::Tls, EWording::SecureConnection},
};

// Linear search of the table. A code not listed gets Failed and the Other wording, so libcurl's
// own message is shown.
CCurlFailureRow fnFailureRow(CURLcode code)
{
    for (const CCurlFailureRow& row : kCurlFailures)
        if (row.m_code == code)
            return row;
    return {code, ETransportResult::Failed, EWording::Other};
}
} // namespace

// A reused connection reports no connect time of its own: it was connected all the same.
std::string CHttpTransport::CImpl::fnTimeoutText(const std::string& host)
{
    // Tells the two time-outs apart. A connect time of 0 with at least one new connection means
    // the connect step never finished, so the connect text applies; otherwise the stall limit
    // fired. With m_nConnectTimeoutMs 15000 the text says "no answer within 15 s".
    curl_off_t nConnected = 0;
    long nNewConnections = 0;
    curl_easy_getinfo(m_pEasy, CURLINFO_CONNECT_TIME_T, &nConnected);
    curl_easy_getinfo(m_pEasy, CURLINFO_NUM_CONNECTS, &nNewConnections);
    if (nConnected == 0 && nNewConnections > 0)
        return fnFill(fnTr("HttpTransport", "Could not connect to %1: no answer within %2 s."),
                      {host, std::to_string(m_settings.m_nConnectTimeoutMs / 1000)});
    return fnFill(fnTr("HttpTransport", "The server stopped responding (no data for %1 s)."),
                  {std::to_string(m_settings.m_nStallSeconds)});
}

// For the detail, libcurl's error buffer is preferred over its generic code string. For a refused
// connection, the OS errno, when set, gives the more specific reason.
CResult CHttpTransport::CImpl::fnCurlFailure(CURLcode code, const std::string& host)
{
    const CCurlFailureRow row = fnFailureRow(code);
    const std::string strDetail = m_szCurlError[0] ? m_szCurlError : curl_easy_strerror(code);
    long nErrno = 0;
    curl_easy_getinfo(m_pEasy, CURLINFO_OS_ERRNO, &nErrno);
    std::string strText;
    switch (row.m_eWording) {
    case EWording::HostNotFound:
        strText = fnFill(fnTr("HttpTransport", "Could not find the server %1."), {host});
        break;
    case EWording::CannotConnect:
        strText = fnFill(fnTr("HttpTransport", "Could not connect to %1: %2."),
                         {host, nErrno ? fnLowerFirst(std::strerror(static_cast<int>(nErrno))) : strDetail});
        break;
    case EWording::LostAfterSending:
        strText = fnFill(fnTr("HttpTransport", "The connection to %1 was lost after the request was sent, "
                                               "before an answer came; the service may have received it."),
                         {host});
        break;
    case EWording::TimedOut:
        strText = fnTimeoutText(host);
        break;
    case EWording::Certificate:
        strText =
            fnFill(fnTr("HttpTransport", "The server's certificate could not be verified: %1."), {strDetail});
        break;
    case EWording::SecureConnection:
        strText = fnFill(fnTr("HttpTransport", "The secure connection to %1 failed: %2."), {host, strDetail});
        break;
    case EWording::Other:
        strText = fnFill(fnTr("HttpTransport", "The connection to %1 failed: %2."), {host, strDetail});
        break;
    }
    return CResult::fnFailure(row.m_eResult, strText);
}

// Runs one request from start to end. The checks come first and return before the handle is
// touched: busy, bad URL, missing libcurl handles, CA file, body files. Then the options are set
// and the transfer is driven. The outcome is classified in a fixed order: cancelled, over time,
// success, reply too large, a body reader error, and finally libcurl's code.
CResult CHttpTransport::CImpl::fnRequest(const std::string& url, const std::string* headers,
                                         const CRequestBody* body, std::string& response,
                                         std::uint64_t replyCap)
{
    // The progress callback may run the window's event loop; a request started from there
    // must not reuse the handle that is mid-transfer.
    if (m_bBusy)
        return CResult::fnFailure(
            ETransportResult::Failed,
            fnTr("HttpTransport", "Another request is still running; please wait for it."));
    CUrlPtr pUrl = fnSplitUrl(url);
    if (!pUrl)
        return CResult::fnFailure(
            ETransportResult::BadUrl,
            fnFill(fnTr("HttpTransport", "The address %1 is not a web address."), {url}));
    std::string strHost = fnUrlPart(pUrl.get(), CURLUPART_HOST);
    if (!m_pEasy || !m_pMulti)
        return CResult::fnFailure(ETransportResult::Failed,
                                  fnTr("HttpTransport", "The network library could not be started."));
    if (!fnLoadCa())
        return CResult::fnFailure(ETransportResult::Tls, m_strCaError);

    // The reader lives in this frame, so the pointer given to libcurl's read and seek callbacks
    // stays valid for the whole fnDrive call.
    std::unique_ptr<CBodyReader> pReader;
    if (body) {
        pReader = std::make_unique<CBodyReader>(*body);
        if (std::string strError; !pReader->fnCheckFiles(strError))
            return CResult::fnFailure(ETransportResult::Failed, strError);
    }

    fnSetCommonOptions(pUrl.get());
    CSlistPtr pHeaders;
    std::uint64_t nTotal = body ? body->fnSize() : 0;
    if (body) {
        // A POST always gets a header list, even without caller headers, so the empty Expect
        // header is always sent.
        pHeaders = fnHeaderList(headers ? *headers : std::string());
        curl_easy_setopt(m_pEasy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_pEasy, CURLOPT_HTTPHEADER, pHeaders.get());
        // libcurl sends this exact size as the Content-Length; fnHeaderList has already dropped
        // any value from the caller.
        curl_easy_setopt(m_pEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(nTotal));
        curl_easy_setopt(m_pEasy, CURLOPT_READFUNCTION, &fnOnBodyRead);
        curl_easy_setopt(m_pEasy, CURLOPT_READDATA, pReader.get());
        curl_easy_setopt(m_pEasy, CURLOPT_SEEKFUNCTION, &fnOnBodySeek);
        curl_easy_setopt(m_pEasy, CURLOPT_SEEKDATA, pReader.get());
        // A larger upload buffer lets each read callback hand over more of a file at once.
        curl_easy_setopt(m_pEasy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    } else {
        curl_easy_setopt(m_pEasy, CURLOPT_HTTPGET, 1L);
        if (headers) {
            pHeaders = fnHeaderList(*headers);
            curl_easy_setopt(m_pEasy, CURLOPT_HTTPHEADER, pHeaders.get());
        }
    }
    // Reset before the transfer because fnOnHeader writes it only when a matching header arrives.
    m_nRetryAfter = -1;
    curl_easy_setopt(m_pEasy, CURLOPT_HEADERFUNCTION, &CImpl::fnOnHeader);
    curl_easy_setopt(m_pEasy, CURLOPT_HEADERDATA, this);

    // m_bBusy stays set for the whole of fnDrive, which is when the progress callback could
    // re-enter fnRequest.
    m_bBusy = true;
    m_pResponse = &response;
    m_nReplyCap = replyCap;
    m_bTooLarge = false;
    bool bCancelled = false;
    const CURLcode code = fnDrive(pReader.get(), nTotal, bCancelled);
    long nStatus = 0;
    // The status is read even after a failure, since a status line may have arrived before the
    // transfer broke.
    curl_easy_getinfo(m_pEasy, CURLINFO_RESPONSE_CODE, &nStatus);
    // Cleared right after the transfer, so no pointer to the caller's string outlives this call.
    m_pResponse = nullptr;
    m_bBusy = false;

    // Success returns with status and Retry-After already set. Each failure below replaces result,
    // so both are set again afterwards.
    CResult result = CResult::fnDone(nStatus);
    result.m_nRetryAfterSeconds = m_nRetryAfter;
    if (bCancelled)
        result = CResult::fnFailure(ETransportResult::Cancelled,
                                    fnTr("HttpTransport", "The transfer was cancelled."));
    else if (m_bOverTime)
        result = CResult::fnFailure(
            ETransportResult::TimedOut,
            fnFill(fnTr("HttpTransport", "The server %1 did not finish the transfer within "
                                         "%2 s, though it still sent now and then; "
                                         "Corvalen gave up waiting."),
                   {strHost, std::to_string(m_settings.fnTimeLimitSeconds(nTotal))}));
    else if (code == CURLE_OK)
        return result;
    else if (m_bTooLarge)
        result = CResult::fnFailure(
            ETransportResult::TooLarge,
            fnFill(fnTr("HttpTransport", "The reply was larger than %1."), {fnFormatSize(replyCap)}));
    else if (pReader && !pReader->fnError().empty())
        result = CResult::fnFailure(ETransportResult::Failed, pReader->fnError());
    else
        result = fnCurlFailure(code, strHost);
    result.m_nStatus = nStatus;
    result.m_nRetryAfterSeconds = m_nRetryAfter;
    // Lets a caller tell that a failed POST may have reached the server. It is true only when
    // every byte of a non-empty body was handed to libcurl.
    result.m_bSentWhole = pReader && nTotal > 0 && pReader->fnSent() == nTotal;
    return result;
}

CHttpTransport::CHttpTransport(CTransportSettings settings)
    : m_pImpl(std::make_unique<CImpl>(std::move(settings)))
{}

CHttpTransport::~CHttpTransport() = default;

const CTransportSettings& CHttpTransport::fnSettings() const
{
    return m_pImpl->m_settings;
}

void CHttpTransport::fnSetProgress(FnTransferProgress progress)
{
    // The callback applies to every later request made through this transport.
    m_pImpl->m_progress = std::move(progress);
}

CResult CHttpTransport::fnHttpGet(const std::string& url, std::string& text)
{
    // The string is emptied first because fnOnWrite measures the cap against its whole size, so
    // only this reply's bytes count.
    text.clear();
    return m_pImpl->fnRequest(url, nullptr, nullptr, text, m_pImpl->m_settings.m_nMaxGetReply);
}

CResult CHttpTransport::fnHttpGet(const std::string& headers, const std::string& url, std::string& text)
{
    text.clear();
    return m_pImpl->fnRequest(url, &headers, nullptr, text, m_pImpl->m_settings.m_nMaxGetReply);
}

CResult CHttpTransport::fnHttpPost(const std::string& headers, const std::string& url, std::string& response,
                                   const CRequestBody& body)
{
    // Emptied for the same reason as the GET reply, but checked against the separate POST reply
    // cap.
    response.clear();
    return m_pImpl->fnRequest(url, &headers, &body, response, m_pImpl->m_settings.m_nMaxPostReply);
}
