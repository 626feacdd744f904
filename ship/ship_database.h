// The database the shipper writes to, behind one small interface so the
// same batch steps run on SQLite and PostgreSQL: Begin, the rows of one
// kind's table, the rejected lines, the kind's new position, Commit. Each
// batch is one transaction, so a position is never saved without its rows
// nor rows without their position.
//
// SQL text is made only from identifiers that IsSqlName accepts (quoted)
// and the statements' own words; every value is bound as a parameter
// (written "$1", "$2"... in order, for both databases) or sent as COPY data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using CSqlValue = std::optional<std::string>;  // nullopt is NULL

// Where a (collector, kind) stands: the next unshipped line.
struct CShipPosition {
    std::string kind;     // GENERIC_RADIUS
    std::string dayFile;  // 20270101.rad, as the collector named it; "" before the first
    int64_t generation = 0;
    int64_t nextOffset = 0;
    // What tells this file from a later one under the same name: hashes of
    // its first line and of the octets just before nextOffset.
    std::string firstLine;
    std::string tail;
};

// One kind's row of a batch. Its values are kept one after another in one
// string, so a batch of thousands of rows stays small.
class CShipRowData {
  public:
    std::string dayFile;
    int64_t generation = 0;
    int64_t lineOffset = 0;
    CSqlValue raw;           // the whole line where a field needed repair
    bool duplicate = false;  // written only where BeginRows asks for the flag

    // `values[i]` becomes the value of column `at[i]` of `columns` columns.
    void SetValues(std::vector<CSqlValue>& values, const std::vector<size_t>& at, size_t columns);
    size_t Columns() const { return ends_.size(); }
    // The value of column i; null for NULL (or past the last column).
    const char* Value(size_t i, size_t& length) const;

  private:
    std::string text_;
    std::vector<int32_t> ends_;  // where each value ends in text_; -1: NULL
};

struct CShipReject {
    std::string dayFile;
    int64_t generation = 0;
    int64_t lineOffset = 0;
    std::string line;  // valid UTF-8 (repaired where needed)
    CSqlValue raw;     // the line's octets where the repair changed them
    std::string reason;
};

class CShipDatabase {
  public:
    enum class Dialect { kSqlite, kPostgres };
    virtual ~CShipDatabase() = default;

    virtual Dialect Kind() const = 0;
    // What to call the database in messages (no password).
    virtual std::string Describe() const = 0;
    virtual bool Connect(std::string& error) = 0;
    virtual void Disconnect() = 0;

    // A statement with parameters; the rows of its result when `rows` is
    // given (each value as text, NULL as nullopt).
    virtual bool Run(const std::string& sql, const std::vector<CSqlValue>& params,
                     std::vector<std::vector<CSqlValue>>* rows, std::string& error) = 0;
    // The names of the table's columns; an empty set when there is no such table.
    virtual bool TableColumns(const std::string& table, std::set<std::string>& columns,
                              std::string& error) = 0;

    virtual bool Begin(std::string& error) = 0;
    virtual bool Commit(std::string& error) = 0;
    virtual void Rollback() = 0;

    // Rows into `table` as they come, inside the open transaction:
    // BeginRows, AddRow for each, EndRows. A row has a value for each of
    // `columns`; collector, day_file, generation, line_offset and raw follow,
    // then the row's `duplicate` when `withFlag`. All names IsSqlName. No
    // other statement may run between BeginRows and EndRows. The rows go out
    // while later ones are still being read (PostgreSQL: one COPY), so the
    // database works alongside.
    virtual bool BeginRows(const std::string& table, const std::vector<std::string>& columns,
                           const std::string& collector, bool withFlag, std::string& error) = 0;
    virtual bool AddRow(const CShipRowData& row, std::string& error) = 0;
    virtual bool EndRows(std::string& error) = 0;

    // Many rows at once into `table` (the names IsSqlName), inside the open
    // transaction: one COPY in PostgreSQL (a bytea column takes "\\x" and
    // hexadecimal digits), one prepared INSERT bound for each row in SQLite.
    // Each row has a value for each of `columns`.
    virtual bool Load(const std::string& table, const std::vector<std::string>& columns,
                      const std::vector<std::vector<CSqlValue>>& rows, std::string& error) = 0;

    // Schema words that differ.
    std::string BlobType() const { return Kind() == Dialect::kSqlite ? "BLOB" : "BYTEA"; }
};

// The database a --db value names: "sqlite:FILE" or a PostgreSQL URI
// (postgresql://, postgres://). Null, with `error`, for any other form.
std::unique_ptr<CShipDatabase> MakeShipDatabase(const std::string& url, std::string& error);
std::unique_ptr<CShipDatabase> MakeSqliteDatabase(const std::string& path);
std::unique_ptr<CShipDatabase> MakePostgresDatabase(const std::string& uri);
// A PostgreSQL URI fit for messages: the password of its user part and the
// value of every `password` parameter shown as "***".
std::string UriWithoutPassword(const std::string& uri);

// The statements every dialect shares, built on Run.
bool CreateShipSchema(CShipDatabase& db, std::string& error);
bool LoadPositions(CShipDatabase& db, const std::string& collector,
                   std::vector<CShipPosition>& positions, std::string& error);
bool SavePosition(CShipDatabase& db, const std::string& collector, const CShipPosition& position,
                  std::string& error);
bool InsertRejects(CShipDatabase& db, const std::string& collector,
                   const std::vector<CShipReject>& rejects, std::string& error);
// Makes `table` hold every column of `wanted` (TEXT), creating the table
// with its fixed columns and unique key when missing; `known` caches what it
// holds between calls.
bool EnsureTable(CShipDatabase& db, const std::string& table,
                 const std::vector<std::string>& wanted, std::set<std::string>& known,
                 std::string& error);
