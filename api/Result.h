#pragma once

#include <string>

// How a request ended, sorted into the few cases a user needs told apart.
enum class ETransportResult
{
    Ok,        // the reply was read to its end (whatever its HTTP status)
    BadUrl,    // the URL could not be split: nothing was sent
    Refused,   // host not found or connection refused
    TimedOut,  // connect time-out, or the peer stalled below the low-speed limit
    Tls,       // certificate or handshake failure
    TooLarge,  // the reply exceeded the cap for its kind of request
    Cancelled, // the progress callback asked to stop (the user chose it)
    Failed,    // any other failure before or while sending (reset, unreadable body file, a value
               // that cannot be carried safely)
};

// What became of an operation, from a single request up through the API calls and the commands
// to the window, which alone decides whether and how to show m_strText.
//   transport failed:            m_eTransport != Ok, m_strText says why
//   the service answered "no":   m_eTransport == Ok, m_bOk false, m_nStatus and m_strText say why
//   done:                        m_bOk true, m_strText empty
struct CResult
{
    bool m_bOk = true;
    ETransportResult m_eTransport = ETransportResult::Ok;
    long m_nStatus = 0; // HTTP status of the reply, 0 when none came
    std::string m_strText;
    long m_nRetryAfterSeconds = -1; // what the reply's Retry-After asked for, -1 when none
    bool m_bSignedOut = false;      // the service no longer takes the sign-in: sign in again
    bool m_bStopsBatch = false;     // every further photo of the batch would fail the same way
    // The request's body went out whole but no reply was read: the service may have acted on it.
    bool m_bSentWhole = false;

    bool fnOk() const { return m_bOk; }
    explicit operator bool() const { return m_bOk; }

    static CResult fnDone(long status = 0)
    {
        return CResult{true, ETransportResult::Ok, status, {}, -1, false, false, false};
    }
    // The service answered and refused, or what it answered cannot be used.
    static CResult fnRefusal(long status, std::string text)
    {
        return CResult{false, ETransportResult::Ok, status, std::move(text), -1, false, false, false};
    }
    // Nothing usable came back: the transport (or a check before it) failed.
    static CResult fnFailure(ETransportResult outcome, std::string text)
    {
        return CResult{false, outcome, 0, std::move(text), -1, false, false, false};
    }
};
