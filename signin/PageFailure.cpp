/*
 * Turns a page load that got no answer into one sentence naming the host and a plain reason. The
 * reason comes from the table of known engine codes first, then a certificate fallback, then a
 * generic text. The engine's own name for the error is added in brackets when it gave one.
 */
#include "signin/PageFailure.h"

#include "translations/Tr.h"

namespace {
// The browser engine's network error numbers this program puts in words; the rest are named.
struct CReason
{
    int m_nCode;
    const char* m_pszWords;
};
// Several codes share the same words; the lookup simply walks the whole table.
constexpr CReason kReasons[] = {
    {-105, fnTrMark("PageFailure", "its name could not be found (is this computer online?)")},
    {-137, fnTrMark("PageFailure", "its name could not be found (is this computer online?)")},
    {-106, fnTrMark("PageFailure", "this computer is not connected to a network")},
    {-102, fnTrMark("PageFailure", "it refused the connection")},
    {-7, fnTrMark("PageFailure", "it did not answer in time")},
    {-118, fnTrMark("PageFailure", "it did not answer in time")},
    {-109, fnTrMark("PageFailure", "its address cannot be reached from this network")},
    {-100, fnTrMark("PageFailure", "it closed the connection")},
    {-101, fnTrMark("PageFailure", "the connection was cut off")},
    {-104, fnTrMark("PageFailure", "the connection failed")},
    {-130, fnTrMark("PageFailure", "the proxy server refused the connection")},
    {-111, fnTrMark("PageFailure", "the proxy server refused the connection")},
    {-107, fnTrMark("PageFailure", "the secure connection failed")},
    {-113, fnTrMark("PageFailure", "the secure connection failed (no protocol or cipher in common)")},
    {-324, fnTrMark("PageFailure", "it sent back nothing")},
};
// Inclusive bounds of the code range counted as certificate errors.
constexpr int kFirstCertificateError = -299, kLastCertificateError = -200;
} // namespace

std::string fnUnreachableText(const CPageFailure& failure)
{
    std::string reason;
    for (const CReason& known : kReasons)
        if (known.m_nCode == failure.m_nCode)
            reason = fnTr("PageFailure", known.m_pszWords);
    // A certificate kind or a code within -299..-200 counts; e.g. code -250 with kind Connection,
    // absent from the table, gives "its certificate was not accepted".
    const bool bCertificate =
        failure.m_eKind == CPageFailure::EKind::Certificate ||
        (failure.m_nCode >= kFirstCertificateError && failure.m_nCode <= kLastCertificateError);
    // Words from the table win over the certificate wording.
    if (reason.empty() && bCertificate)
        reason = fnTr("PageFailure", "its certificate was not accepted");
    if (reason.empty())
        reason = fnTr("PageFailure", "the page could not be loaded");
    if (!failure.m_strEngineText.empty())
        reason += " (" + failure.m_strEngineText + ")";
    // The host is named when known; otherwise the whole URL is.
    const std::string host = failure.m_strHost.empty() ? failure.m_strUrl : failure.m_strHost;
    return fnFill(fnTr("PageFailure", "Corvalen cannot reach %1: %2."), {host, reason});
}
