#pragma once

#include "BodyFile.h"
#include "Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // The file's base64 text (RFC 4648), made while it is sent: 4 * ceil(size / 3) bytes.
    void fnAppendFileBase64(std::shared_ptr<const CBodyFile> file, std::uint64_t size);
    std::uint64_t fnSize() const;
    // The whole body in memory (reads the files); for tests and small bodies only.
    std::string fnToString() const;

    struct CPiece
    {
        std::string m_strBytes;                   // in-memory piece, or
        std::shared_ptr<const CBodyFile> m_pFile; // a file piece when set
        std::uint64_t m_nFileSize = 0;
        bool m_bBase64 = false; // the file goes as its base64 text

        bool fnIsFile() const { return m_pFile != nullptr; }
        // Bytes this piece adds to the body.
        std::uint64_t fnSize() const
        {
            return !m_pFile ? m_strBytes.size() : m_bBase64 ? (m_nFileSize + 2) / 3 * 4 : m_nFileSize;
        }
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
    // A request that still moves must end some time too: a request without a body within
    // m_nRequestSeconds, one with a body within its size at m_nFloorBytesPerSecond plus the stall
    // limit (never less than m_nRequestSeconds).
    long m_nRequestSeconds = 120;
    std::uint64_t m_nFloorBytesPerSecond = 16 * 1024;
    std::string m_strCaFile; // extra CA bundle (CORVALEN_CA_FILE); verification is never off
    std::uint64_t m_nMaxPostReply = 64 * 1024;
    std::uint64_t m_nMaxGetReply = 8 * 1024 * 1024;

    // Defaults overridden by CORVALEN_CA_FILE and CORVALEN_STALL_SECONDS.
    static CTransportSettings fnFromEnvironment();
    // The time a request with a body of bodySize bytes (0: none) may take in all, in seconds.
    long fnTimeLimitSeconds(std::uint64_t bodySize) const;
};

// The only place that talks HTTP. One instance per run keeps one libcurl handle, so all
// requests of the run to a host reuse one connection and TLS session. It reports nothing itself:
// every request returns its result, and the caller passes it on.
class CHttpTransport
{
public:
    explicit CHttpTransport(CTransportSettings settings = CTransportSettings::fnFromEnvironment());
    ~CHttpTransport();
    CHttpTransport(const CHttpTransport&) = delete;
    CHttpTransport& operator=(const CHttpTransport&) = delete;

    void fnSetProgress(FnTransferProgress progress);

    // Ok when the reply was read to its end, whatever its HTTP status (in m_nStatus); its body in
    // text. Else the failure and its text for the user.
    CResult fnHttpGet(const std::string& url, std::string& text);
    // The same with extra header lines, each ending in CR LF (e.g. an Authorization).
    CResult fnHttpGet(const std::string& headers, const std::string& url, std::string& text);
    // headers: extra header lines, each ending in CR LF; a Content-Length among them is replaced
    // by the body's exact size. Whatever was read of the reply stays in response, also on failure.
    CResult fnHttpPost(const std::string& headers, const std::string& url, std::string& response,
                       const CRequestBody& body);

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
