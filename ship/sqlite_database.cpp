#include <sqlite3.h>

#include "ship/ship_database.h"
#include "ship/sql_names.h"

namespace {

class CSqliteDatabase : public CShipDatabase {
  public:
    explicit CSqliteDatabase(std::string path) : path_(std::move(path)) {}
    ~CSqliteDatabase() override { Disconnect(); }

    Dialect Kind() const override { return Dialect::kSqlite; }
    std::string Describe() const override { return "sqlite:" + path_; }

    bool Connect(std::string& error) override {
        // Dropping the old handle first lets Connect be called again after a failure without
        // leaking a connection.
        Disconnect();
        // A missing file is created, but a path that is a symbolic link is refused.
        int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still leaves a handle that holds the message, so the text is
            // read before Disconnect closes it.
            error = Error(rc);
            Disconnect();
            return false;
        }
        // A lock held by another connection is waited for up to 10 seconds before a statement
        // fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        // WAL lets billing read while batches go in; NORMAL still keeps each
        // transaction whole, which is all exactly-once needs.
        return Run("PRAGMA journal_mode=WAL", {}, nullptr, error) &&
               Run("PRAGMA synchronous=NORMAL", {}, nullptr, error);
    }

    void Disconnect() override {
        // The prepared INSERT belongs to the connection; left open, it would keep sqlite3_close_v2
        // from really closing it.
        FinishRows();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Only the first statement in `sql` is run, because the tail is not asked for. With a null
    // `rows` the result is stepped through and dropped. After a failure part way, `rows` keeps
    // what was read until then.
    bool Run(const std::string& sql, const std::vector<CSqlValue>& params,
             std::vector<std::vector<CSqlValue>>* rows, std::string& error) override {
        if (db_ == nullptr) {
            error = "not connected";
            return false;
        }
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK) {
            error = Error(rc);
            return false;
        }
        // SQLite counts parameters from 1 and treats "$1" as a name, numbered by its first
        // appearance in the text, so `params` must follow that order.
        for (size_t i = 0; i < params.size(); ++i) BindText(st, static_cast<int>(i + 1), params[i]);
        if (rows != nullptr) rows->clear();
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (rows == nullptr) continue;
            std::vector<CSqlValue> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = sqlite3_column_text(st, c);
                    // The length is asked for after the text, so it counts the octets of that text
                    // form and keeps embedded zero octets.
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 static_cast<size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            error = Error(rc);
            return false;
        }
        return true;
    }

    bool TableColumns(const std::string& table, std::set<std::string>& columns,
                      std::string& error) override {
        std::vector<std::vector<CSqlValue>> rows;
        if (!Run("SELECT name FROM pragma_table_info($1)", {table}, &rows, error)) return false;
        columns.clear();
        for (const auto& r : rows)
            if (!r.empty() && r[0]) columns.insert(*r[0]);
        return true;
    }

    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not in the middle of a batch.
    bool Begin(std::string& error) override { return Run("BEGIN IMMEDIATE", {}, nullptr, error); }
    bool Commit(std::string& error) override { return Run("COMMIT", {}, nullptr, error); }
    void Rollback() override {
        FinishRows();
        std::string ignored;
        // SQLite ends the transaction by itself after some errors; autocommit is then on again and
        // a ROLLBACK would fail.
        if (db_ != nullptr && !sqlite3_get_autocommit(db_)) Run("ROLLBACK", {}, nullptr, ignored);
    }

    bool BeginRows(const std::string& table, const std::vector<std::string>& columns,
                   const std::string& collector, bool withFlag, std::string& error) override {
        std::string sql = "INSERT INTO " + Quoted(table) + " (";
        for (const std::string& c : columns) sql += Quoted(c) + ", ";
        sql += "collector, day_file, generation, line_offset, raw";
        sql += withFlag ? ", duplicate) VALUES (" : ") VALUES (";
        // One placeholder per layout column plus the fixed ones: 3 columns with the flag give 3 +
        // 6 = 9.
        for (size_t i = 0; i < columns.size() + (withFlag ? 6 : 5); ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        // An INSERT left from earlier rows is released before `rows_` is overwritten.
        FinishRows();
        int rc =
            sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &rows_, nullptr);
        if (rc != SQLITE_OK) {
            error = Error(rc);
            FinishRows();
            return false;
        }
        columns_ = static_cast<int>(columns.size());
        withFlag_ = withFlag;
        // Kept as a member because AddRow binds its memory without copying it.
        collector_ = collector;
        return true;
    }

    bool AddRow(const CShipRowData& row, std::string& error) override {
        if (rows_ == nullptr) {
            error = "no rows begun";
            return false;
        }
        sqlite3_stmt* st = rows_;
        const int n = columns_;
        // The values outlive the step, so SQLite need not copy them.
        for (int i = 0; i < n; ++i) {
            size_t length = 0;
            if (const char* v = row.Value(static_cast<size_t>(i), length))
                sqlite3_bind_text(st, i + 1, v, static_cast<int>(length), SQLITE_STATIC);
            else
                sqlite3_bind_null(st, i + 1);
        }
        // The fixed values follow the layout columns in the order BeginRows listed them: with n =
        // 3, collector is 4, day_file 5, generation 6, line_offset 7, raw 8 and duplicate 9.
        sqlite3_bind_text(st, n + 1, collector_.data(), static_cast<int>(collector_.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(st, n + 2, row.dayFile.data(), static_cast<int>(row.dayFile.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(st, n + 3, row.generation);
        sqlite3_bind_int64(st, n + 4, row.lineOffset);
        // Bound as a blob, so the line's octets are stored as they are, whatever their encoding.
        if (row.raw)
            sqlite3_bind_blob(st, n + 5, row.raw->data(), static_cast<int>(row.raw->size()),
                              SQLITE_STATIC);
        else
            sqlite3_bind_null(st, n + 5);
        if (withFlag_) sqlite3_bind_int(st, n + 6, row.duplicate ? 1 : 0);
        int rc = sqlite3_step(st);
        // Reset readies the statement for the next row. It does not clear the bindings, which is
        // why every parameter, NULLs included, is bound anew for each row.
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = Error(rc);
            return false;
        }
        return true;
    }

    bool EndRows(std::string&) override {
        // AddRow has already executed each insert, so there is nothing left to send and nothing
        // that can fail.
        FinishRows();
        return true;
    }

    // Rows inserted before a failure stay in the caller's transaction until it is rolled back;
    // outside one, each row is committed on its own.
    bool Load(const std::string& table, const std::vector<std::string>& columns,
              const std::vector<std::vector<CSqlValue>>& rows, std::string& error) override {
        if (rows.empty()) return true;
        if (db_ == nullptr) {
            error = "not connected";
            return false;
        }
        std::string sql = "INSERT INTO " + Quoted(table) + " (";
        for (size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + Quoted(columns[i]);
        sql += ") VALUES (";
        for (size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK) {
            error = Error(rc);
            return false;
        }
        for (const std::vector<CSqlValue>& row : rows) {
            // A row shorter than `columns` is filled up with NULL, and values beyond `columns` are
            // ignored.
            for (size_t i = 0; i < columns.size(); ++i) {
                // The rows outlive the step, so SQLite need not copy them.
                if (i < row.size() && row[i])
                    sqlite3_bind_text(st, static_cast<int>(i + 1), row[i]->data(),
                                      static_cast<int>(row[i]->size()), SQLITE_STATIC);
                else
                    sqlite3_bind_null(st, static_cast<int>(i + 1));
            }
            rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) {
                error = Error(rc);
                sqlite3_finalize(st);
                return false;
            }
        }
        sqlite3_finalize(st);
        return true;
    }

  private:
    // SQLite takes its own copy here, so the value need not outlive the call. An empty string is
    // stored as empty text, distinct from NULL.
    static void BindText(sqlite3_stmt* st, int index, const CSqlValue& value) {
        if (value)
            sqlite3_bind_text(st, index, value->data(), static_cast<int>(value->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, index);
    }
    std::string Error(int rc) const {
        // Without a handle there is no connection message, so the general text for the code is
        // used.
        const char* text = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        return text != nullptr ? text : "SQLite error";
    }

    // Can be called at any time and repeatedly, since the pointer is cleared. The result of
    // finalize is ignored because AddRow has already reported a failed step.
    void FinishRows() {
        if (rows_ != nullptr) sqlite3_finalize(rows_);
        rows_ = nullptr;
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* rows_ = nullptr;  // the batch's one INSERT, between BeginRows and EndRows
    // Counts the layout columns only; AddRow places the fixed ones after them.
    int columns_ = 0;
    bool withFlag_ = false;
    std::string collector_;
};

}  // namespace

std::unique_ptr<CShipDatabase> MakeSqliteDatabase(const std::string& path) {
    // Nothing is opened yet; the file is first touched by Connect.
    return std::make_unique<CSqliteDatabase>(path);
}
