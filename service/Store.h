#pragma once

#include "Sqlite.h"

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
};

struct CPinRow
{
    std::int64_t m_nId = 0;
    std::string m_strUserName, m_strBoardSlug, m_strNote, m_strFileName, m_strContentType, m_strSha256,
        m_strImagePath;
    std::uint64_t m_nSize = 0;
    std::int64_t m_nCreated = 0;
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

    // Keeps a fresh single-use code for the user and scope, valid for nLifetimeSeconds.
    void fnIssueCode(const std::string& code, std::int64_t nUserId, const std::string& scope,
                     std::int64_t nLifetimeSeconds);
    // Marks the code used and issues a token; nullopt when unknown, used or expired.
    std::optional<std::string> fnRedeemCode(const std::string& code, std::string& scope);
    std::optional<CGrant> fnCheckToken(const std::string& token);

    std::optional<CBoardRow> fnFindBoard(const std::string& userName, const std::string& slug);
    ECreateBoard fnCreateBoard(std::int64_t nUserId, const std::string& slug, const std::string& name,
                               const std::string& description, CBoardRow& board);
    std::vector<CBoardRow> fnBoards();

    // Inserts the pin and, inside the same transaction, calls fnPlaceFile (which moves the
    // image into place and syncs it) before the commit; a false from it, or any failure, leaves
    // no row.
    std::optional<std::int64_t> fnAddPin(const CPinRow& pin, std::int64_t nBoardId,
                                         const std::function<bool()>& fnPlaceFile);
    std::vector<CPinRow> fnPins(const std::string& userName = {}, const std::string& slug = {});
    std::optional<CPinRow> fnPinByImage(const std::string& sha256);
    std::set<std::string> fnImageDigests(); // of all pins

private:
    void fnCreateSchema();
    std::mutex m_mutex;
    CSqliteDb m_db;
    // What an unknown name's password is checked against.
    std::string m_strDummySalt, m_strDummyHash;
};
