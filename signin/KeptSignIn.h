#pragma once

#include "api/Result.h"
#include "api/ServiceDialect.h"
#include "signin/SecretStore.h"
#include "state/ShareState.h"
#include "translations/Tr.h"

#include <cstdint>
#include <string>

// "Keep me signed in on this computer": the user's choice and the refresh token it keeps.
//
// The choice is KeepSignedIn=true|false in section [Service] of the settings file (off unless
// set), beside KeptUser=NAME, the account whose sign-in is kept. The refresh token and its expiry
// live only in the desktop's keyring, under the service "Corvalen API_URL app APP_ID" and the key
// NAME; never in a file.
class CKeptToken
{
public:
    static constexpr const char* kSection = "Service";

    CKeptToken(ISecretStore& store, std::string apiBase, std::string appId, std::string settingsPath);

    // The keyring's service name for an API address and app.
    static std::string fnService(const std::string& apiBase, const std::string& appId);

    bool fnIsChosen() const { return m_bChosen; }
    // The account whose sign-in is kept (empty: none).
    const std::string& fnUser() const { return m_strUser; }
    // Whether a sign-in can be kept: the desktop has a keyring. why says why not.
    bool fnCanKeep(std::string& why);
    // Remembers the choice in the settings file; false with error when it cannot be written.
    bool fnChoose(bool keep, std::string& error);

    // The kept token of fnUser(); Ok, NotFound (no item) or Refused (why).
    ESecret fnLoad(std::string& token, std::int64_t& expiresAt, std::string& why);
    // Keeps token for user, in place of whatever was kept before.
    ESecret fnStore(const std::string& user, const std::string& token, std::int64_t expiresAt,
                    std::string& why);
    // Removes the kept token; said tells what was removed, or that nothing was kept.
    ESecret fnForget(std::string& said);

private:
    bool fnSetUser(const std::string& user, std::string& why);

    ISecretStore& m_store;
    std::string m_strService;
    std::string m_strSettingsPath;
    bool m_bChosen = false;
    std::string m_strUser;
    int m_nAvailable = -1; // asked of the keyring once: -1 not yet, 0 no, 1 yes
    std::string m_strUnavailable;
};

// Whether the settings file names a kept sign-in that is chosen (the keyring not asked).
bool fnHasKeptSignIn(const std::string& settingsPath);

enum class EResume
{
    NothingKept, // no choice or no kept sign-in: the sign-in page, as always
    Resumed,     // signed in with the kept token: straight to Share
    SignInAgain, // the kept sign-in cannot be used (line says why): the sign-in page
    TryAgain,    // the service could not be reached (line says why); the token is still kept
};

inline constexpr const char* kKeptSignInExpired =
    fnTrMark("KeptSignIn", "Your kept sign-in has expired; please sign in again.");

// A later run: trades the kept refresh token for an access token (keeping the new refresh token
// the service rotates to) and looks the user up. A refused token is removed.
EResume fnResumeKeptSignIn(CKeptToken& kept, IServiceDialect& dialect, CShareState& state, std::string& line);
// After a sign-in through the page, with the box on: keeps the state's refresh token for its
// user. False with line when it could not be kept.
bool fnKeepSignIn(CKeptToken& kept, const CShareState& state, std::string& line);
