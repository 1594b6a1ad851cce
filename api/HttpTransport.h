#pragma once

#include "BodyFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a request ended, sorted into the few cases a user needs told apart.
enum class ETransportResult
{
    Ok,        // the reply was read to its end (whatever its HTTP status)
    BadUrl,    // the URL could not be split: nothing was sent, nothing is reported
    Refused,   // host not found or connection refused
    TimedOut,  // connect time-out, or the peer stalled below the low-speed limit
    Tls,       // certificate or handshake failure
    TooLarge,  // the reply exceeded the cap for its kind of request
    Cancelled, // the progress callback asked to stop (the user chose it: not reported to the sink)
    Failed,    // any other transport failure (reset, send or read error, unreadable body file)
};

// Receives the human-readable text of every reported transport failure; the main window
// shows it in a message box, tests record it.
class ITransportErrorSink
{
public:
    virtual ~ITransportErrorSink() = default;
    virtual void fnReportTransportError(const std::string& text) = 0;
};

// Called at least every 100 ms while a request runs; bytes of the request body sent so far and
// its total. Returning false cancels the request.
using FnTransferProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

// A request body made of in-memory pieces and whole-file pieces, sent in order and streamed:
// a file piece is read while it is sent, never held in memory whole.
class CRequestBody
{
public:
    void fnAppend(std::string_view bytes);
    // The file's size is taken by the caller; a file that no longer has that size when it is
    // sent fails the request instead of sending a short or long body. The path is opened here,
    // once; the open file is what is sent.
    void fnAppendFile(const std::string& path, std::uint64_t size);
    void fnAppendFile(std::shared_ptr<const CBodyFile> file, std::uint64_t size);
    std::uint64_t fnSize() const;
    // The whole body in memory (reads the files); for tests and small bodies only.
    std::string fnToString() const;

    struct CPiece
    {
        std::string m_strBytes;                  // in-memory piece, or
        std::shared_ptr<const CBodyFile> m_pFile; // a file piece when set
        std::uint64_t m_nFileSize = 0;

        bool fnIsFile() const { return m_pFile != nullptr; }
        std::uint64_t fnSize() const { return m_pFile ? m_nFileSize : m_strBytes.size(); }
    };
    const std::vector<CPiece>& fnPieces() const { return m_pieces; }

private:
    std::vector<CPiece> m_pieces;
};

// Settings shared by every request of a run.
struct CTransportSettings
{
    std::string m_strUserAgent = "Corvalen";
    long m_nConnectTimeoutMs = 5000;
    long m_nStallSeconds = 60; // below 1 byte/s for this long counts as stalled
    std::string m_strCaFile;   // extra CA bundle (CORVALEN_CA_FILE); verification is never off
    std::uint64_t m_nMaxPostReply = 64 * 1024;
    std::uint64_t m_nMaxGetReply = 8 * 1024 * 1024;

    // Defaults overridden by CORVALEN_CA_FILE and CORVALEN_STALL_SECONDS.
    static CTransportSettings fnFromEnvironment();
};

// The only place that talks HTTP. One instance per run keeps one libcurl handle, so all
// requests of the run to a host reuse one connection and TLS session.
class CHttpTransport
{
public:
    explicit CHttpTransport(ITransportErrorSink* errorSink,
                            CTransportSettings settings = CTransportSettings::fnFromEnvironment());
    ~CHttpTransport();
    CHttpTransport(const CHttpTransport&) = delete;
    CHttpTransport& operator=(const CHttpTransport&) = delete;

    void fnSetProgress(FnTransferProgress progress);

    // 1 when the reply was read to its end (any HTTP status), its body in text; else 0.
    int fnHttpGet(const std::string& url, std::string& text);
    // headers: extra header lines, each ending in CR LF; a Content-Length among them is replaced
    // by the body's exact size. 1 when sent and the reply read; else 0.
    // Whatever was read of the reply stays in response, also on failure.
    int fnHttpPost(const std::string& headers, const std::string& url, std::string& response,
                   const CRequestBody& body);

    // Reports a failure found before a request is sent (a value that cannot be carried safely),
    // through the same sink and last-error state as a transport failure.
    void fnReportError(const std::string& text);

    long fnLastStatus() const;              // HTTP status of the last request, 0 when none
    ETransportResult fnLastResult() const;  // outcome of the last request
    const std::string& fnLastError() const; // text of the last failure, empty after success

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

// The one scraping rule: first occurrence of searchText anywhere in text, the value running to
// the next double quote (empty when none follows); no unescaping. nullopt when not found.
std::optional<std::string> fnFindField(std::string_view text, std::string_view searchText);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string fnPercentEncode(std::string_view value);
