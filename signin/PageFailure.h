#pragma once

#include <string>

// A page of the sign-in that the browser pane could not load at all: no answer came from its
// host (as opposed to a page the host answered with an error of its own).
struct CPageFailure
{
    enum class EKind
    {
        Connection,  // the name, the connection or the secure channel failed
        Certificate, // the host's certificate was not accepted
    };
    std::string m_strUrl;
    std::string m_strHost;
    EKind m_eKind = EKind::Connection;
    int m_nCode = 0;             // the browser engine's network error number (negative)
    std::string m_strEngineText; // and its name for it, e.g. "ERR_CONNECTION_REFUSED"
};

// "Corvalen cannot reach HOST: REASON.", the reason in plain words.
std::string fnUnreachableText(const CPageFailure& failure);
