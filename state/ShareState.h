#pragma once

#include <cstdint>
#include <string>

// The record every sign-in, board and upload operation reads and writes. The main window owns
// one for its whole life; the user counts as signed in exactly when the access token is set.
struct CShareState
{
    CShareState();

    std::string m_strAccessToken;
    // v5: the refresh token the last token reply brought, and when it expires (seconds since
    // 1970, 0 when not said). Kept in memory; only a kept sign-in puts it in the keyring.
    std::string m_strRefreshToken;
    std::int64_t m_nRefreshExpiresAt = 0;
    std::string m_strUserName;
    std::string m_strBoardSlug;
    std::string m_strBoundary; // fixed at construction: every multipart body of a run shares it
    std::string m_strNote;
};

// "---------------------------7d" followed by the low 32 bits of the time, printed signed.
std::string fnFormatBoundary(std::int64_t unixSeconds);

// Builds the pin note "created by <Manufacturer> <Product>" from the scanner settings file
// "Cindral.ini" in the given folder (the running executable's own folder).
void fnLoadNote(CShareState& state, const std::string& executableDir);

// Folder of the running executable, taken from the kernel rather than argv or the working directory.
std::string fnExecutableDir();
