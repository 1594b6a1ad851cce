#pragma once

#include "service/Sqlite.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct CUserRow
{
    std::int64_t m_nId = 0;
    std::string m_strUserName, m_strFirstName, m_strLastName;
};

struct CBoardRow
{
    std::int64_t m_nId = 0;
    std::string m_strUserName, m_strSlug, m_strName, m_strDescription;
    std::string m_strPrivacy = "PUBLIC"; // v5's PUBLIC, PROTECTED or SECRET; v1 boards are public
    std::int64_t m_nCreated = 0;         // seconds since 1970
    std::int64_t m_nPinCount = 0;
    std::int64_t m_nPinsModified = 0; // when its last pin came, else when it was created
};

struct CPinRow
{
    std::int64_t m_nId = 0;
    std::string m_strUserName, m_strBoardSlug, m_strNote, m_strFileName, m_strContentType, m_strSha256,
        m_strImagePath;
    std::uint64_t m_nSize = 0;
    std::int64_t m_nCreated = 0;
    // v5 pins only (a v5 pin's description is its note; it has no file name).
    std::string m_strTitle, m_strLink, m_strAltText;
};

struct CGrant
{
    CUserRow m_user;
    std::string m_strScope;
};

enum class ECreateBoard
{
    Created,
    Exists,
};

// What became of a code brought to the token endpoint.
enum class ERedeem
{
    Issued,        // a token was issued and the code is spent
    Unknown,       // unknown, spent or expired
    OtherClient,   // issued to another application
    OtherRedirect, // issued for another redirect URI
};

struct CRedeemed
{
    ERedeem m_eResult = ERedeem::Unknown;
    std::string m_strToken, m_strScope;
    std::string m_strRefreshToken;        // when one was asked for
    std::int64_t m_nRefreshExpiresAt = 0; // seconds since 1970
};

// How long the tokens a redeemed code or a refresh token buys live (nullopt: for ever), and
// whether a refresh token comes with them and for how long.
struct CTokenLifetimes
{
    std::optional<std::int64_t> m_nAccess;
    std::optional<std::int64_t> m_nRefresh; // nullopt: no refresh token
};

// How many boards and pins an account has.
struct CAccountCounts
{
    std::int64_t m_nBoards = 0, m_nPins = 0;
};

// Everything the stand-in keeps, in one SQLite file. Each call is one short transaction;
// calls from the server's threads are serialised on one connection.
class CStore
{
public:
    explicit CStore(const std::string& dbPath);

    // Creates the account or replaces its password.
    void fnSetUser(const std::string& userName, const std::string& password);
    // Known or not, every name costs one password hash, so the time taken tells nothing.
    std::optional<CUserRow> fnCheckPassword(const std::string& userName, const std::string& password);
    std::optional<CUserRow> fnFindUser(const std::string& userName);

    // Keeps a fresh single-use code for the user and scope, valid for nLifetimeSeconds, issued to
    // the application clientId for the redirect URI redirectUri.
    void fnIssueCode(const std::string& code, std::int64_t nUserId, const std::string& scope,
                     std::int64_t nLifetimeSeconds, const std::string& clientId,
                     const std::string& redirectUri);
    // Marks the code used and issues a token valid for nTokenLifetime seconds (nullopt: for ever),
    // when the code is known, unused, unexpired, issued to clientId and, when pRedirectUri is
    // given, for that redirect URI. A code that is refused stays as it was.
    CRedeemed fnRedeemCode(const std::string& code, const std::string& clientId,
                           const std::string* pRedirectUri, const CTokenLifetimes& lifetimes);
    // Spends a refresh token (known, unexpired, unrevoked, issued to clientId) for a new access
    // token and a new refresh token in its place (rotation); the old one is refused from then on.
    // m_eResult is Unknown or OtherClient when it was refused, and the token stays as it was.
    CRedeemed fnRefresh(const std::string& refreshToken, const std::string& clientId,
                        const CTokenLifetimes& lifetimes);
    // Every refresh token of the user is refused from now on; returns how many there were.
    int fnRevokeRefreshTokens(const std::string& userName);
    // The grant of a token that is known and has not expired.
    std::optional<CGrant> fnCheckToken(const std::string& token);

    std::optional<CBoardRow> fnFindBoard(const std::string& userName, const std::string& slug);
    std::optional<CBoardRow> fnFindBoardById(std::int64_t nId);
    ECreateBoard fnCreateBoard(std::int64_t nUserId, const std::string& slug, const std::string& name,
                               const std::string& description, CBoardRow& board,
                               const std::string& privacy = "PUBLIC");
    std::vector<CBoardRow> fnBoards();
    // Up to nLimit of the user's boards with ids above nAfterId, in id order, of the given
    // privacy values (all when empty).
    std::vector<CBoardRow> fnBoardsOf(std::int64_t nUserId, std::int64_t nAfterId, std::size_t nLimit,
                                      const std::set<std::string>& privacies);
    CAccountCounts fnCounts(std::int64_t nUserId);

    // Inserts the pin and, inside the same transaction, calls fnPlaceFile (which moves the
    // image into place and syncs it) before the commit; a false from it, or any failure, leaves
    // no row.
    std::optional<std::int64_t> fnAddPin(const CPinRow& pin, std::int64_t nBoardId,
                                         const std::function<bool()>& fnPlaceFile);
    std::vector<CPinRow> fnPins(const std::string& userName = {}, const std::string& slug = {});
    // Up to nLimit pins of the board with ids above nAfterId, in id order.
    std::vector<CPinRow> fnPinsOfBoard(std::int64_t nBoardId, std::int64_t nAfterId, std::size_t nLimit);
    std::optional<CPinRow> fnPinByImage(const std::string& sha256);
    std::set<std::string> fnImageDigests(); // of all pins

private:
    void fnCreateSchema();
    void fnIssueTokens(std::int64_t nUserId, const std::string& clientId, const CTokenLifetimes& lifetimes,
                       CRedeemed& redeemed);
    // Adds a column that a database made by an earlier version lacks.
    void fnAddColumn(const char* pTable, const char* pColumn, const char* pDefinition);
    std::mutex m_mutex;
    CSqliteDb m_db;
    // What an unknown name's password is checked against.
    std::string m_strDummySalt, m_strDummyHash;
};
