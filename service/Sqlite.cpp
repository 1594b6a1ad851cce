/*
 * Wraps the SQLite C API so that each failing call throws a CSqliteError carrying SQLite's own
 * message. CSqliteDb owns the connection handle; each CStatement copies that raw handle, so the
 * database object must outlive its statements. A CTransaction starts an immediate write
 * transaction and rolls it back in its destructor unless fnCommit succeeded.
 */
#include "service/Sqlite.h"

namespace {
[[noreturn]] void fnThrow(sqlite3* pDb, const std::string& what)
{
    // A null handle means sqlite3_open_v2 could not even allocate one, so there is no error
    // message to ask for.
    throw CSqliteError(what + ": " + (pDb ? sqlite3_errmsg(pDb) : "out of memory"));
}
} // namespace

CSqliteDb::CSqliteDb(const std::string& path, bool bReadOnly)
{
    sqlite3* pDb = nullptr;
    int nFlags = bReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // FULLMUTEX opens the connection in serialized mode, so one handle can be used from several
    // threads.
    int nRc = sqlite3_open_v2(path.c_str(), &pDb, nFlags | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The handle is owned before the result is checked, so a handle returned together with an
    // error is still closed when the throw unwinds the constructed member.
    m_pDb.reset(pDb);
    if (nRc != SQLITE_OK)
        fnThrow(pDb, "cannot open " + path);
    // Concurrent handlers and outside readers (tests, --list) may wait on each other briefly.
    sqlite3_busy_timeout(pDb, 5000);
}

void CSqliteDb::fnExec(const std::string& sql)
{
    char* pError = nullptr;
    // SQLite allocates the error text; it is copied into a std::string and freed before the throw.
    if (sqlite3_exec(m_pDb.get(), sql.c_str(), nullptr, nullptr, &pError) != SQLITE_OK) {
        std::string message = pError ? pError : "unknown error";
        sqlite3_free(pError);
        throw CSqliteError(message);
    }
}

CStatement::CStatement(CSqliteDb& db, const std::string& sql) : m_pDb(db.fnHandle())
{
    if (sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &m_pStmt, nullptr) != SQLITE_OK)
        fnThrow(m_pDb, "cannot prepare");
}

CStatement::~CStatement()
{
    sqlite3_finalize(m_pStmt);
}

CStatement& CStatement::fnBind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string_view may point at a
    // temporary that dies after the call.
    if (sqlite3_bind_text(m_pStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fnThrow(m_pDb, "cannot bind");
    return *this;
}

CStatement& CStatement::fnBind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_pStmt, index, value) != SQLITE_OK)
        fnThrow(m_pDb, "cannot bind");
    return *this;
}

bool CStatement::fnStep()
{
    int nRc = sqlite3_step(m_pStmt);
    if (nRc == SQLITE_ROW)
        return true;
    if (nRc == SQLITE_DONE)
        return false;
    // fnThrow is [[noreturn]], so no value needs to follow.
    fnThrow(m_pDb, "step failed");
}

void CStatement::fnRun()
{
    while (fnStep()) {
    }
}

std::string CStatement::fnText(int column) const
{
    // A NULL column gives a null pointer and becomes an empty string; the byte count keeps any
    // embedded NUL characters.
    auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, column));
    return pText ? std::string(pText, sqlite3_column_bytes(m_pStmt, column)) : std::string();
}

std::int64_t CStatement::fnInt(int column) const
{
    return sqlite3_column_int64(m_pStmt, column);
}

CTransaction::CTransaction(CSqliteDb& db) : m_db(db)
{
    // IMMEDIATE takes the write lock at the start, so the writes inside cannot fail later on a
    // lock upgrade; the busy timeout applies while waiting for it.
    m_db.fnExec("BEGIN IMMEDIATE");
}

CTransaction::~CTransaction()
{
    // This runs on every early return or exception; ROLLBACK's result is ignored because a
    // destructor must not throw.
    if (!m_bDone)
        sqlite3_exec(m_db.fnHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void CTransaction::fnCommit()
{
    m_db.fnExec("COMMIT");
    // The flag is set only after COMMIT succeeds, so a failed COMMIT still gets rolled back by the
    // destructor.
    m_bDone = true;
}
