/*
 * Keeps one account's refresh token in the desktop keyring across runs, with the user's choice and
 * the kept account's name in the settings file. CKeptToken reads both settings once when built,
 * and changes its own fields only after the matching settings write succeeds, so its fields stay
 * in step with the file. fnKeepSignIn stores the share state's token after a sign-in through the
 * page. On a later run fnResumeKeptSignIn loads that token and forgets it when it is missing or
 * expired; otherwise it trades the token through the dialect, keeps the rotated token and looks
 * the user up.
 */
#include "signin/KeptSignIn.h"

#include "api/SettingsFile.h"
#include "ini/IniFile.h"
#include "translations/Tr.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace {
using json = nlohmann::json;

// Takes value by copy so it can be lowercased in place, which makes "TRUE", "Yes" and "1" all
// count; any other text is false. The cast to unsigned char keeps bytes above 127 valid for
// std::tolower.
bool fnIsTrue(std::string value)
{
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "true" || value == "1" || value == "yes";
}

// Used only when reading the kept token was Refused; why is the keyring's own reason, put in
// brackets.
std::string fnKeyringRefused(const std::string& why)
{
    return fnFill(fnTr("KeptSignIn",
                       "The desktop's keyring did not give Corvalen your kept sign-in (%1); please "
                       "sign in."),
                  {why});
}
} // namespace

CKeptToken::CKeptToken(ISecretStore& store, std::string apiBase, std::string appId, std::string settingsPath)
    : m_store(store), m_strService(fnService(apiBase, appId)), m_strSettingsPath(std::move(settingsPath))
{
    // Read once: the defaults "false" and "" leave the choice off and no user when a key is
    // absent.
    const CIniFile settings = CIniFile::fnLoad(m_strSettingsPath);
    m_bChosen = fnIsTrue(settings.fnGetString(kSection, "KeepSignedIn", "false"));
    m_strUser = settings.fnGetString(kSection, "KeptUser", "");
}

// Each API address and app gets its own keyring entry: apiBase "X" and appId "7" give "Corvalen X
// app 7".
std::string CKeptToken::fnService(const std::string& apiBase, const std::string& appId)
{
    return "Corvalen " + apiBase + " app " + appId;
}

bool CKeptToken::fnCanKeep(std::string& why)
{
    // The keyring is asked only on the first call; later calls reuse both that answer and its
    // reason.
    if (m_nAvailable < 0)
        m_nAvailable = m_store.fnIsAvailable(m_strUnavailable) ? 1 : 0;
    why = m_strUnavailable;
    return m_nAvailable == 1;
}

bool CKeptToken::fnChoose(bool keep, std::string& error)
{
    // The file is written first, so a failed write leaves m_bChosen and the file agreeing on the
    // old choice.
    if (!fnWriteSettings(m_strSettingsPath, kSection, {{"KeepSignedIn", keep ? "true" : "false"}}, error))
        return false;
    m_bChosen = keep;
    return true;
}

bool CKeptToken::fnSetUser(const std::string& user, std::string& why)
{
    // An unchanged name skips the write, so setting the same user again cannot fail.
    if (user == m_strUser)
        return true;
    if (!fnWriteSettings(m_strSettingsPath, kSection, {{"KeptUser", user}}, why))
        return false;
    m_strUser = user;
    return true;
}

ESecret CKeptToken::fnLoad(std::string& token, std::int64_t& expiresAt, std::string& why)
{
    std::string secret;
    const ESecret read = m_store.fnRead(m_strService, m_strUser, secret, why);
    if (read != ESecret::Ok)
        return read;
    // Parsing with exceptions off turns text that is not JSON into a non-object, which is reported
    // as NotFound so the resume path forgets it like a missing item.
    const json kept = json::parse(secret, nullptr, false);
    if (!kept.is_object() || !kept.contains("refresh_token") || !kept["refresh_token"].is_string()) {
        why = "what the keyring holds is not a sign-in of Corvalen's";
        return ESecret::NotFound;
    }
    token = kept["refresh_token"].get<std::string>();
    // An absent expires_at gives 0, which the resume path reads as "no expiry".
    expiresAt = kept.value("expires_at", std::int64_t{0});
    return ESecret::Ok;
}

ESecret CKeptToken::fnStore(const std::string& user, const std::string& token, std::int64_t expiresAt,
                            std::string& why)
{
    const json kept = {{"refresh_token", token}, {"expires_at", expiresAt}};
    // The new item is written before the old one is removed, so a failed write leaves the earlier
    // kept sign-in in place.
    const ESecret written = m_store.fnWrite(m_strService, user, kept.dump(), why);
    if (written != ESecret::Ok)
        return written;
    std::string ignored;
    if (!m_strUser.empty() && m_strUser != user)
        m_store.fnRemove(m_strService, m_strUser, ignored); // one kept sign-in at a time
    // If the settings cannot name the new user, the item just written is removed again so the
    // keyring holds no token the settings do not point to.
    if (!fnSetUser(user, why)) {
        m_store.fnRemove(m_strService, user, ignored);
        return ESecret::Refused;
    }
    return ESecret::Ok;
}

ESecret CKeptToken::fnForget(std::string& said)
{
    // With no user named, the keyring is not asked at all.
    if (m_strUser.empty()) {
        said = fnTr("KeptSignIn", "No sign-in was kept.");
        return ESecret::NotFound;
    }
    std::string why;
    const ESecret removed = m_store.fnRemove(m_strService, m_strUser, why);
    // On Refused the user stays named in the settings, so a later forget can try again.
    if (removed == ESecret::Refused) {
        said = fnFill(fnTr("KeptSignIn", "The desktop's keyring did not remove the kept sign-in of %1 (%2)."),
                      {m_strUser, why});
        return removed;
    }
    said =
        removed == ESecret::Ok
            ? fnFill(fnTr("KeptSignIn", "Removed the kept sign-in of %1 (%2) from the desktop's keyring."),
                     {m_strUser, m_strService})
            : fnFill(fnTr("KeptSignIn", "The kept sign-in of %1 was no longer in the keyring."), {m_strUser});
    const std::string user = m_strUser;
    // A settings failure is only appended to said; the return value still reports what the keyring
    // did.
    if (!fnSetUser("", why))
        said += " " + why;
    return removed;
}

// Reads only the settings file: both the choice and a non-empty user are needed.
bool fnHasKeptSignIn(const std::string& settingsPath)
{
    const CIniFile settings = CIniFile::fnLoad(settingsPath);
    return fnIsTrue(settings.fnGetString(CKeptToken::kSection, "KeepSignedIn", "false")) &&
           !settings.fnGetString(CKeptToken::kSection, "KeptUser", "").empty();
}

EResume fnResumeKeptSignIn(CKeptToken& kept, IServiceDialect& dialect, CShareState& state, std::string& line)
{
    if (!kept.fnIsChosen() || kept.fnUser().empty())
        return EResume::NothingKept;
    std::string why;
    if (!kept.fnCanKeep(why)) {
        line = why;
        return EResume::SignInAgain;
    }
    std::string token;
    std::int64_t expiresAt = 0;
    const ESecret loaded = kept.fnLoad(token, expiresAt, why);
    if (loaded == ESecret::Refused) {
        line = fnKeyringRefused(why);
        return EResume::SignInAgain;
    }
    std::string said;
    // A stored expiry of 0 never expires; otherwise it is expired once the time reaches it, e.g.
    // expiresAt 100 at time 100.
    if (loaded == ESecret::NotFound || (expiresAt != 0 && expiresAt <= std::time(nullptr))) {
        kept.fnForget(said);
        line = fnTr("KeptSignIn", kKeptSignInExpired);
        return EResume::SignInAgain;
    }
    const CResult refreshed = dialect.fnRefreshSignIn(token);
    // Only a failure that signed the user out drops the token; other failures keep it and return
    // TryAgain.
    if (!refreshed && refreshed.m_bSignedOut) {
        kept.fnForget(said);
        line = fnTr("KeptSignIn", kKeptSignInExpired);
        return EResume::SignInAgain;
    }
    if (!refreshed) {
        line = fnFill(fnTr("KeptSignIn", "Corvalen could not renew your kept sign-in: %1"),
                      {refreshed.m_strText});
        return EResume::TryAgain;
    }
    // The service rotates refresh tokens: the one just spent is of no more use.
    if (!state.m_strRefreshToken.empty() && state.m_strRefreshToken != token &&
        kept.fnStore(kept.fnUser(), state.m_strRefreshToken, state.m_nRefreshExpiresAt, why) != ESecret::Ok)
        line =
            fnFill(fnTr("KeptSignIn", "The renewed sign-in could not be kept for the next run (%1)."), {why});
    // The rotated token is already kept at this point; a failed lookup clears the access token, so
    // the state does not count as signed in.
    const CResult who = dialect.fnWhoAmI();
    if (!who) {
        state.m_strAccessToken.clear();
        line = fnFill(fnTr("KeptSignIn", "Corvalen could not renew your kept sign-in: %1"), {who.m_strText});
        return EResume::TryAgain;
    }
    // The account's name may have changed since: the token is kept under the new one.
    if (state.m_strUserName != kept.fnUser() && !state.m_strRefreshToken.empty())
        kept.fnStore(state.m_strUserName, state.m_strRefreshToken, state.m_nRefreshExpiresAt, why);
    // Also reached when keeping the rotated token failed: line then holds that warning while
    // Resumed is returned.
    return EResume::Resumed;
}

bool fnKeepSignIn(CKeptToken& kept, const CShareState& state, std::string& line)
{
    // With the box off, nothing is kept and line is left as it was.
    if (!kept.fnIsChosen())
        return true;
    std::string why;
    if (!kept.fnCanKeep(why)) {
        line = why;
        return false;
    }
    if (state.m_strRefreshToken.empty()) {
        line = fnTr("KeptSignIn", "The service gave no refresh token, so this sign-in cannot be kept.");
        return false;
    }
    if (kept.fnStore(state.m_strUserName, state.m_strRefreshToken, state.m_nRefreshExpiresAt, why) !=
        ESecret::Ok) {
        line = fnFill(fnTr("KeptSignIn", "Your sign-in could not be kept: %1"), {why});
        return false;
    }
    return true;
}
