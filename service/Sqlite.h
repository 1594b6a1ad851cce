#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>

// Thin RAII layer over the SQLite C API: a connection that closes itself, statements that
// finalize themselves, and a transaction that rolls back unless committed.

class CSqliteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct CSqliteCloser
{
    void operator()(sqlite3* pDb) const { sqlite3_close_v2(pDb); }
};

class CSqliteDb
{
public:
    // Opens (creating when bReadOnly is false) the file; throws CSqliteError.
    explicit CSqliteDb(const std::string& path, bool bReadOnly = false);

    void fnExec(const std::string& sql);
    std::int64_t fnLastInsertId() const { return sqlite3_last_insert_rowid(m_pDb.get()); }
    int fnChanges() const { return sqlite3_changes(m_pDb.get()); }
    sqlite3* fnHandle() const { return m_pDb.get(); }

private:
    std::unique_ptr<sqlite3, CSqliteCloser> m_pDb;
};

class CStatement
{
public:
    CStatement(CSqliteDb& db, const std::string& sql);
    ~CStatement();
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    // Binds by 1-based position; returns *this so binds can be chained.
    CStatement& fnBind(int index, std::string_view text);
    CStatement& fnBind(int index, std::int64_t value);
    // True while a row is available; false when done. Throws on error.
    bool fnStep();
    // Runs a statement that yields no rows.
    void fnRun();
    std::string fnText(int column) const;
    std::int64_t fnInt(int column) const;

private:
    sqlite3* m_pDb;
    sqlite3_stmt* m_pStmt = nullptr;
};

class CTransaction
{
public:
    explicit CTransaction(CSqliteDb& db);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    void fnCommit();

private:
    CSqliteDb& m_db;
    bool m_bDone = false;
};
