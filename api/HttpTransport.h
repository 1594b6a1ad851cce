#pragma once

#include "api/Result.h"
#include "api/TransportSettings.h"
#include "io/RequestBody.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Called at least every 100 ms while a request runs; bytes of the request body sent so far and
// its total. Returning false cancels the request.
using FnTransferProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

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
    const CTransportSettings& fnSettings() const;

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
