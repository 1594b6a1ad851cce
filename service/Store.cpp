/*
 * Keeps users, authorization codes, access and refresh tokens, boards and pins in a SQLite
 * database, behind one mutex that each public method holds for the whole of its statement or
 * transaction. Codes and tokens are stored only as fnDigestHex of their value, so each lookup
 * digests the value the caller presents. Redeeming a code and refreshing a token both run in an
 * immediate transaction and call fnIssueTokens inside it, so spending the old credential and
 * writing the new ones commit together or not at all. The constructor sets WAL mode and foreign
 * keys, creates the tables, and adds columns that a database lacks.
 */
#include "service/Store.h"

#include "service/Crypto.h"

#include <ctime>

namespace {
// Whole seconds since the epoch; every expiry and creation time in the tables uses this clock.
std::int64_t fnNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Expects the statement's first four columns to be id, username, first_name and last_name, the
// order every user query here selects them in.
CUserRow fnUserFrom(CStatement& stmt)
{
    return CUserRow{stmt.fnInt(0), stmt.fnText(1), stmt.fnText(2), stmt.fnText(3)};
}

// Column positions 0 to 12 are the ones fnPinFrom reads; callers append their WHERE and ORDER
// clauses after the trailing space.
const char* const kPinColumns =
    "SELECT p.id, u.username, b.slug, p.note, p.file_name, p.content_type, p.sha256, "
    "p.image_path, p.size, p.created, p.title, p.link, p.alt_text FROM pins p JOIN users u ON u.id = "
    "p.user_id "
    "JOIN boards b ON b.id = p.board_id ";

// Adds each board's pin count and its latest pin time, which falls back to the board's own
// creation time. For example, a board created at 100 with pins created at 150 and 170 yields a
// count of 2 and 170; an empty board yields 0 and 100.
const char* const kBoardColumns =
    "SELECT b.id, u.username, b.slug, b.name, b.description, b.privacy, b.created, "
    "(SELECT COUNT(*) FROM pins p WHERE p.board_id = b.id), "
    "COALESCE((SELECT MAX(p.created) FROM pins p WHERE p.board_id = b.id), b.created) "
    "FROM boards b JOIN users u ON u.id = b.user_id ";

// The positions follow kBoardColumns.
CBoardRow fnBoardFrom(CStatement& stmt)
{
    CBoardRow board;
    board.m_nId = stmt.fnInt(0);
    board.m_strUserName = stmt.fnText(1);
    board.m_strSlug = stmt.fnText(2);
    board.m_strName = stmt.fnText(3);
    board.m_strDescription = stmt.fnText(4);
    board.m_strPrivacy = stmt.fnText(5);
    board.m_nCreated = stmt.fnInt(6);
    board.m_nPinCount = stmt.fnInt(7);
    board.m_nPinsModified = stmt.fnInt(8);
    return board;
}

CPinRow fnPinFrom(CStatement& stmt)
{
    CPinRow pin;
    pin.m_nId = stmt.fnInt(0);
    pin.m_strUserName = stmt.fnText(1);
    pin.m_strBoardSlug = stmt.fnText(2);
    pin.m_strNote = stmt.fnText(3);
    pin.m_strFileName = stmt.fnText(4);
    pin.m_strContentType = stmt.fnText(5);
    pin.m_strSha256 = stmt.fnText(6);
    pin.m_strImagePath = stmt.fnText(7);
    // Sizes are stored as signed 64-bit integers and are cast back here.
    pin.m_nSize = static_cast<std::uint64_t>(stmt.fnInt(8));
    pin.m_nCreated = stmt.fnInt(9);
    pin.m_strTitle = stmt.fnText(10);
    pin.m_strLink = stmt.fnText(11);
    pin.m_strAltText = stmt.fnText(12);
    return pin;
}
} // namespace

// The dummy salt and hash are random for each process; fnCheckPassword hashes against them when a
// name is unknown.
CStore::CStore(const std::string& dbPath)
    : m_db(dbPath), m_strDummySalt(fnRandomHex(16)), m_strDummyHash(fnRandomHex(32))
{
    // WAL lets readers carry on while a write is in progress; foreign_keys is a setting of the
    // connection, so it must be set on each open.
    m_db.fnExec("PRAGMA journal_mode=WAL");
    m_db.fnExec("PRAGMA foreign_keys=ON");
    fnCreateSchema();
}

// Each CREATE uses IF NOT EXISTS, so running this on every start is harmless. The sqlite_sequence
// rows are inserted only when a table has none yet, so AUTOINCREMENT hands out seq + 1. For
// example, the first board gets id 549755813001, and an existing database keeps its counters.
void CStore::fnCreateSchema()
{
    // Ids start high enough to look like the service's long decimal ids.
    m_db.fnExec(R"sql(
        CREATE TABLE IF NOT EXISTS users (
            id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE,
            salt TEXT NOT NULL, password_hash TEXT NOT NULL,
            first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '');
        CREATE TABLE IF NOT EXISTS codes (
            code_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
            scope TEXT NOT NULL, expires INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0,
            client_id TEXT NOT NULL DEFAULT '', redirect_uri TEXT NOT NULL DEFAULT '');
        CREATE TABLE IF NOT EXISTS tokens (
            token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
            scope TEXT NOT NULL, created INTEGER NOT NULL, expires INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE IF NOT EXISTS refresh_tokens (
            token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
            client_id TEXT NOT NULL, scope TEXT NOT NULL, expires INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS boards (
            id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id),
            slug TEXT NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL, created INTEGER NOT NULL,
            privacy TEXT NOT NULL DEFAULT 'PUBLIC', UNIQUE (user_id, slug));
        CREATE TABLE IF NOT EXISTS pins (
            id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id),
            board_id INTEGER NOT NULL REFERENCES boards(id), note TEXT NOT NULL, file_name TEXT NOT NULL,
            content_type TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL,
            image_path TEXT NOT NULL, created INTEGER NOT NULL, title TEXT NOT NULL DEFAULT '',
            link TEXT NOT NULL DEFAULT '', alt_text TEXT NOT NULL DEFAULT '');
        CREATE INDEX IF NOT EXISTS pins_by_board ON pins(board_id);
        CREATE INDEX IF NOT EXISTS pins_by_sha ON pins(sha256);
        INSERT OR IGNORE INTO sqlite_sequence (name, seq)
            SELECT 'boards', 549755813000 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'boards');
        INSERT OR IGNORE INTO sqlite_sequence (name, seq)
            SELECT 'pins', 824633720000 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'pins');
        INSERT OR IGNORE INTO sqlite_sequence (name, seq)
            SELECT 'users', 137438953000 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'users');
    )sql");
    // Databases of the v1-only stand-in gain what v5 and the token endpoint keep. A token of theirs
    // never expires (0); a code of theirs names no application and is refused.
    fnAddColumn("codes", "client_id", "TEXT NOT NULL DEFAULT ''");
    fnAddColumn("codes", "redirect_uri", "TEXT NOT NULL DEFAULT ''");
    fnAddColumn("tokens", "expires", "INTEGER NOT NULL DEFAULT 0");
    fnAddColumn("boards", "privacy", "TEXT NOT NULL DEFAULT 'PUBLIC'");
    fnAddColumn("pins", "title", "TEXT NOT NULL DEFAULT ''");
    fnAddColumn("pins", "link", "TEXT NOT NULL DEFAULT ''");
    fnAddColumn("pins", "alt_text", "TEXT NOT NULL DEFAULT ''");
}

void CStore::fnAddColumn(const char* pTable, const char* pColumn, const char* pDefinition)
{
    CStatement find(m_db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    find.fnBind(1, pTable).fnBind(2, pColumn);
    if (!find.fnStep())
        m_db.fnExec(std::string("ALTER TABLE ") + pTable + " ADD COLUMN " + pColumn + " " + pDefinition);
}

// A fresh salt and hash are made outside the lock, so the mutex is held for the statement alone.
// On a conflict, the existing row keeps its id and names and gets only the new salt and hash; a
// new user's first_name is set to the user name.
void CStore::fnSetUser(const std::string& userName, const std::string& password)
{
    std::string salt = fnRandomHex(16);
    std::string hash = fnHashPassword(password, salt);
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db,
                    "INSERT INTO users (username, salt, password_hash, first_name) VALUES (?1, ?2, ?3, ?1) "
                    "ON CONFLICT(username) DO UPDATE SET salt = ?2, password_hash = ?3");
    stmt.fnBind(1, userName).fnBind(2, salt).fnBind(3, hash).fnRun();
}

std::optional<CUserRow> CStore::fnCheckPassword(const std::string& userName, const std::string& password)
{
    // An unknown name is still hashed, against the dummy salt and compared with the dummy hash, so
    // the same work is done whether or not the user exists.
    std::string salt = m_strDummySalt, hash = m_strDummyHash;
    std::optional<CUserRow> user;
    {
        std::lock_guard lock(m_mutex);
        CStatement stmt(m_db, "SELECT id, username, first_name, last_name, salt, password_hash FROM users "
                              "WHERE username = ?1");
        stmt.fnBind(1, userName);
        if (stmt.fnStep()) {
            user = fnUserFrom(stmt);
            salt = stmt.fnText(4);
            hash = stmt.fnText(5);
        }
    }
    // Hashing happens after the lock is released; the result is nullopt when either the user or
    // the match is missing.
    bool bMatch = fnConstantTimeEquals(fnHashPassword(password, salt), hash);
    if (!user || !bMatch)
        return std::nullopt;
    return user;
}

std::optional<CUserRow> CStore::fnFindUser(const std::string& userName)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, "SELECT id, username, first_name, last_name FROM users WHERE username = ?1");
    stmt.fnBind(1, userName);
    if (!stmt.fnStep())
        return std::nullopt;
    return fnUserFrom(stmt);
}

// The expiry is absolute: a lifetime of 600 at time 1000 is stored as 1600. A code whose digest is
// already stored breaks the primary key, and fnRun throws.
void CStore::fnIssueCode(const std::string& code, std::int64_t nUserId, const std::string& scope,
                         std::int64_t nLifetimeSeconds, const std::string& clientId,
                         const std::string& redirectUri)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, "INSERT INTO codes (code_hash, user_id, scope, expires, client_id, redirect_uri) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    stmt.fnBind(1, fnDigestHex(code))
        .fnBind(2, nUserId)
        .fnBind(3, scope)
        .fnBind(4, fnNow() + nLifetimeSeconds)
        .fnBind(5, clientId)
        .fnBind(6, redirectUri);
    stmt.fnRun();
}

// When no unused, unexpired code matches, the CRedeemed comes back as default-constructed. Every
// early return leaves the transaction uncommitted, so the destructor rolls back and nothing is
// written. A null pRedirectUri skips the redirect check, and the client is checked before the
// redirect.
CRedeemed CStore::fnRedeemCode(const std::string& code, const std::string& clientId,
                               const std::string* pRedirectUri, const CTokenLifetimes& lifetimes)
{
    CRedeemed redeemed;
    std::lock_guard lock(m_mutex);
    CTransaction tx(m_db);
    CStatement find(m_db, "SELECT user_id, scope, client_id, redirect_uri FROM codes "
                          "WHERE code_hash = ?1 AND used = 0 AND expires > ?2");
    find.fnBind(1, fnDigestHex(code)).fnBind(2, fnNow());
    if (!find.fnStep())
        return redeemed;
    std::int64_t nUserId = find.fnInt(0);
    if (!fnConstantTimeEquals(find.fnText(2), clientId)) {
        redeemed.m_eResult = ERedeem::OtherClient;
        return redeemed;
    }
    if (pRedirectUri && *pRedirectUri != find.fnText(3)) {
        redeemed.m_eResult = ERedeem::OtherRedirect;
        return redeemed;
    }
    redeemed.m_strScope = find.fnText(1);
    // The code is marked used rather than deleted, so a second redemption finds no row because of
    // the used = 0 condition.
    CStatement(m_db, "UPDATE codes SET used = 1 WHERE code_hash = ?1").fnBind(1, fnDigestHex(code)).fnRun();
    fnIssueTokens(nUserId, clientId, lifetimes, redeemed);
    tx.fnCommit();
    return redeemed;
}

CRedeemed CStore::fnRefresh(const std::string& refreshToken, const std::string& clientId,
                            const CTokenLifetimes& lifetimes)
{
    CRedeemed redeemed;
    std::lock_guard lock(m_mutex);
    CTransaction tx(m_db);
    CStatement find(m_db, "SELECT user_id, scope, client_id FROM refresh_tokens "
                          "WHERE token_hash = ?1 AND expires > ?2");
    find.fnBind(1, fnDigestHex(refreshToken)).fnBind(2, fnNow());
    if (!find.fnStep())
        return redeemed;
    if (!fnConstantTimeEquals(find.fnText(2), clientId)) {
        redeemed.m_eResult = ERedeem::OtherClient;
        return redeemed;
    }
    const std::int64_t nUserId = find.fnInt(0);
    redeemed.m_strScope = find.fnText(1);
    // The presented refresh token is deleted and a new one is issued in the same transaction, so
    // each refresh token works once; the scope carries over unchanged.
    CStatement(m_db, "DELETE FROM refresh_tokens WHERE token_hash = ?1")
        .fnBind(1, fnDigestHex(refreshToken))
        .fnRun();
    fnIssueTokens(nUserId, clientId, lifetimes, redeemed);
    tx.fnCommit();
    return redeemed;
}

// Inside the caller's transaction: a fresh access token, and a refresh token when asked for.
void CStore::fnIssueTokens(std::int64_t nUserId, const std::string& clientId,
                           const CTokenLifetimes& lifetimes, CRedeemed& redeemed)
{
    // Only the digest goes into the table; the plain token exists only in the returned CRedeemed.
    const std::string token = fnRandomHex(32);
    CStatement(m_db, "INSERT INTO tokens (token_hash, user_id, scope, created, expires) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)")
        .fnBind(1, fnDigestHex(token))
        .fnBind(2, nUserId)
        .fnBind(3, redeemed.m_strScope)
        .fnBind(4, fnNow())
        .fnBind(5, lifetimes.m_nAccess ? fnNow() + *lifetimes.m_nAccess : 0)
        .fnRun();
    redeemed.m_eResult = ERedeem::Issued;
    redeemed.m_strToken = token;
    // Without a refresh lifetime no refresh token is made, and the refresh fields of redeemed are
    // left as they were.
    if (!lifetimes.m_nRefresh)
        return;
    redeemed.m_strRefreshToken = fnRandomHex(32);
    // For example, at time 1000 with a lifetime of 5184000 the token expires at 5185000.
    redeemed.m_nRefreshExpiresAt = fnNow() + *lifetimes.m_nRefresh;
    CStatement(m_db, "INSERT INTO refresh_tokens (token_hash, user_id, client_id, scope, expires) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)")
        .fnBind(1, fnDigestHex(redeemed.m_strRefreshToken))
        .fnBind(2, nUserId)
        .fnBind(3, clientId)
        .fnBind(4, redeemed.m_strScope)
        .fnBind(5, redeemed.m_nRefreshExpiresAt)
        .fnRun();
}

int CStore::fnRevokeRefreshTokens(const std::string& userName)
{
    std::lock_guard lock(m_mutex);
    CStatement(m_db, "DELETE FROM refresh_tokens WHERE user_id IN (SELECT id FROM users WHERE username = ?1)")
        .fnBind(1, userName)
        .fnRun();
    // The number of rows the DELETE removed; an unknown user name gives 0.
    return m_db.fnChanges();
}

std::optional<CGrant> CStore::fnCheckToken(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, "SELECT u.id, u.username, u.first_name, u.last_name, t.scope FROM tokens t "
                          "JOIN users u ON u.id = t.user_id "
                          "WHERE t.token_hash = ?1 AND (t.expires = 0 OR t.expires > ?2)");
    stmt.fnBind(1, fnDigestHex(token)).fnBind(2, fnNow());
    if (!stmt.fnStep())
        return std::nullopt;
    return CGrant{fnUserFrom(stmt), stmt.fnText(4)};
}

std::optional<CBoardRow> CStore::fnFindBoard(const std::string& userName, const std::string& slug)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, std::string(kBoardColumns) + "WHERE u.username = ?1 AND b.slug = ?2");
    stmt.fnBind(1, userName).fnBind(2, slug);
    if (!stmt.fnStep())
        return std::nullopt;
    return fnBoardFrom(stmt);
}

std::optional<CBoardRow> CStore::fnFindBoardById(std::int64_t nId)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, std::string(kBoardColumns) + "WHERE b.id = ?1");
    stmt.fnBind(1, nId);
    if (!stmt.fnStep())
        return std::nullopt;
    return fnBoardFrom(stmt);
}

ECreateBoard CStore::fnCreateBoard(std::int64_t nUserId, const std::string& slug, const std::string& name,
                                   const std::string& description, CBoardRow& board,
                                   const std::string& privacy)
{
    std::lock_guard lock(m_mutex);
    std::int64_t nNow = fnNow();
    // On a duplicate slug for the same user, DO NOTHING leaves zero changes, which is reported as
    // Exists with board untouched.
    CStatement stmt(m_db, "INSERT INTO boards (user_id, slug, name, description, created, privacy) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(user_id, slug) DO NOTHING");
    stmt.fnBind(1, nUserId)
        .fnBind(2, slug)
        .fnBind(3, name)
        .fnBind(4, description)
        .fnBind(5, nNow)
        .fnBind(6, privacy)
        .fnRun();
    if (m_db.fnChanges() == 0)
        return ECreateBoard::Exists;
    // Only id, slug, name, description, privacy, creation time and pins-modified time are filled
    // in; the other fields of board keep what the caller put there.
    board.m_nId = m_db.fnLastInsertId();
    board.m_strSlug = slug;
    board.m_strName = name;
    board.m_strDescription = description;
    board.m_strPrivacy = privacy;
    board.m_nCreated = board.m_nPinsModified = nNow;
    return ECreateBoard::Created;
}

std::vector<CBoardRow> CStore::fnBoards()
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db, std::string(kBoardColumns) + "ORDER BY b.id");
    std::vector<CBoardRow> boards;
    while (stmt.fnStep())
        boards.push_back(fnBoardFrom(stmt));
    return boards;
}

std::vector<CBoardRow> CStore::fnBoardsOf(std::int64_t nUserId, std::int64_t nAfterId, std::size_t nLimit,
                                          const std::set<std::string>& privacies)
{
    std::lock_guard lock(m_mutex);
    // Pages by id: a caller passes the last id it saw as nAfterId, and 0 starts from the
    // beginning.
    CStatement stmt(m_db, std::string(kBoardColumns) + "WHERE b.user_id = ?1 AND b.id > ?2 ORDER BY b.id");
    stmt.fnBind(1, nUserId).fnBind(2, nAfterId);
    std::vector<CBoardRow> boards;
    // Privacy is filtered here rather than in SQL, so rows keep being read until nLimit boards are
    // kept or the rows run out; an empty set keeps every privacy, and an nLimit of 0 returns at
    // once.
    while (boards.size() < nLimit && stmt.fnStep()) {
        CBoardRow board = fnBoardFrom(stmt);
        if (privacies.empty() || privacies.count(board.m_strPrivacy))
            boards.push_back(std::move(board));
    }
    return boards;
}

CAccountCounts CStore::fnCounts(std::int64_t nUserId)
{
    std::lock_guard lock(m_mutex);
    // A SELECT without FROM always yields exactly one row, so both counts are filled.
    CStatement stmt(m_db, "SELECT (SELECT COUNT(*) FROM boards WHERE user_id = ?1), "
                          "(SELECT COUNT(*) FROM pins WHERE user_id = ?1)");
    stmt.fnBind(1, nUserId);
    CAccountCounts counts;
    if (stmt.fnStep())
        counts = {stmt.fnInt(0), stmt.fnInt(1)};
    return counts;
}

std::optional<std::int64_t> CStore::fnAddPin(const CPinRow& pin, std::int64_t nBoardId,
                                             const std::function<bool()>& fnPlaceFile)
{
    std::lock_guard lock(m_mutex);
    // The pin row and the file placement succeed or fail together. fnPlaceFile runs while the lock
    // and the transaction are held, and returning false rolls the insert back.
    CTransaction tx(m_db);
    CStatement find(m_db, "SELECT id FROM users WHERE username = ?1");
    find.fnBind(1, pin.m_strUserName);
    // A pin whose user name is unknown is not stored, and the result is nullopt.
    if (!find.fnStep())
        return std::nullopt;
    CStatement stmt(m_db, "INSERT INTO pins (user_id, board_id, note, file_name, content_type, size, sha256, "
                          "image_path, created, title, link, alt_text) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    stmt.fnBind(1, find.fnInt(0))
        .fnBind(2, nBoardId)
        .fnBind(3, pin.m_strNote)
        .fnBind(4, pin.m_strFileName)
        .fnBind(5, pin.m_strContentType)
        .fnBind(6, static_cast<std::int64_t>(pin.m_nSize))
        .fnBind(7, pin.m_strSha256)
        .fnBind(8, pin.m_strImagePath)
        .fnBind(9, pin.m_nCreated > 0 ? pin.m_nCreated : fnNow())
        .fnBind(10, pin.m_strTitle)
        .fnBind(11, pin.m_strLink)
        .fnBind(12, pin.m_strAltText)
        .fnRun();
    // The id is read right after the insert, before the callback runs.
    std::int64_t nId = m_db.fnLastInsertId();
    if (!fnPlaceFile())
        return std::nullopt;
    tx.fnCommit();
    return nId;
}

std::vector<CPinRow> CStore::fnPins(const std::string& userName, const std::string& slug)
{
    std::lock_guard lock(m_mutex);
    // An empty user name lists every pin of every board, and slug is then ignored.
    bool bAll = userName.empty();
    CStatement stmt(m_db,
                    std::string(kPinColumns) +
                        (bAll ? "ORDER BY p.id" : "WHERE u.username = ?1 AND b.slug = ?2 ORDER BY p.id"));
    if (!bAll)
        stmt.fnBind(1, userName).fnBind(2, slug);
    std::vector<CPinRow> pins;
    while (stmt.fnStep())
        pins.push_back(fnPinFrom(stmt));
    return pins;
}

std::vector<CPinRow> CStore::fnPinsOfBoard(std::int64_t nBoardId, std::int64_t nAfterId, std::size_t nLimit)
{
    std::lock_guard lock(m_mutex);
    CStatement stmt(m_db,
                    std::string(kPinColumns) + "WHERE p.board_id = ?1 AND p.id > ?2 ORDER BY p.id LIMIT ?3");
    // The limit is bound as a parameter; ordering by id after nAfterId gives the next page.
    stmt.fnBind(1, nBoardId).fnBind(2, nAfterId).fnBind(3, static_cast<std::int64_t>(nLimit));
    std::vector<CPinRow> pins;
    while (stmt.fnStep())
        pins.push_back(fnPinFrom(stmt));
    return pins;
}

std::optional<CPinRow> CStore::fnPinByImage(const std::string& sha256)
{
    std::lock_guard lock(m_mutex);
    // Without an ORDER BY, any one pin carrying that digest may be returned.
    CStatement stmt(m_db, std::string(kPinColumns) + "WHERE p.sha256 = ?1 LIMIT 1");
    stmt.fnBind(1, sha256);
    if (!stmt.fnStep())
        return std::nullopt;
    return fnPinFrom(stmt);
}

std::set<std::string> CStore::fnImageDigests()
{
    std::lock_guard lock(m_mutex);
    // DISTINCT and the std::set both drop repeats, so an image shared by several pins appears
    // once.
    CStatement stmt(m_db, "SELECT DISTINCT sha256 FROM pins");
    std::set<std::string> digests;
    while (stmt.fnStep())
        digests.insert(stmt.fnText(0));
    return digests;
}
