/*
 * Implements the shipper's database interface on libpq. Statements go through Run; bulk rows go
 * through COPY in text format, where BeginRows opens the copy, AddRow fills a buffer that is sent
 * in pieces, and EndRows sends the rest and fetches the server's verdict. Load does the whole
 * sequence in one call. The connection takes no other statement while a copy is open, so Rollback
 * closes it first. The function at the end hides passwords in a URI for display.
 */
#include <libpq-fe.h>

#include <algorithm>

#include "ship/ship_database.h"
#include "ship/sql_names.h"

namespace {

// COPY's text format: a backslash, TAB, LF or CR inside a value is escaped;
// \N is NULL.
void AppendCopyText(std::string& out, std::string_view value) {
    // Values seldom hold any of the four, so whole runs go in at once.
    for (;;) {
        const size_t special = value.find_first_of("\\\t\n\r");
        // With no special character left, `special` is npos and substr takes the whole rest.
        out.append(value.substr(0, special));
        if (special == std::string_view::npos) return;
        switch (value[special]) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += "\\r";
                break;
        }
        value.remove_prefix(special + 1);
    }
}

// Writes the hex form of bytea. Its leading backslash is doubled because COPY would otherwise read
// it as an escape: the octets 0A FF go out as \\x0aff.
void AppendCopyBytea(std::string& out, const std::string& octets) {
    static const char* kHex = "0123456789abcdef";
    out += "\\\\x";
    for (unsigned char c : octets) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

// Owns one connection; conn_ is null while there is none. What BeginRows stores about the columns,
// the flag and the collector holds for the AddRow calls that follow it.
class CPostgresDatabase : public CShipDatabase {
  public:
    explicit CPostgresDatabase(std::string uri) : uri_(std::move(uri)) {}
    ~CPostgresDatabase() override { Disconnect(); }

    Dialect Kind() const override { return Dialect::kPostgres; }
    std::string Describe() const override { return UriWithoutPassword(uri_); }

    bool Connect(std::string& error) override {
        // Lets Connect be called again after a lost connection without leaking the old one.
        Disconnect();
        // A host that does not answer would hold the start-up (or a retry)
        // for minutes; a connect_timeout in the URI still wins, as it comes later.
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", uri_.c_str(), nullptr};
        // The last argument has libpq expand the URI given as dbname; with 0 the whole text would
        // be taken for a database name.
        conn_ = PQconnectdbParams(keys, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection object, so it is copied before Disconnect
            // frees that. libpq wants PQfinish after a failed attempt too.
            error = ConnError();
            Disconnect();
            return false;
        }
        return Run("SET client_min_messages = warning", {}, nullptr, error);
    }

    void Disconnect() override {
        if (conn_ != nullptr) PQfinish(conn_);
        conn_ = nullptr;
        // A copy ends with its connection; unsent rows must not run into a copy on the next one.
        copying_ = false;
        data_.clear();
    }

    bool Run(const std::string& sql, const std::vector<CSqlValue>& params,
             std::vector<std::vector<CSqlValue>>* rows, std::string& error) override {
        if (conn_ == nullptr) {
            error = "not connected";
            return false;
        }
        std::vector<const char*> values;
        // A null pointer stands for SQL NULL. The others point into `params`, which outlives the
        // call, and are sent as text up to their terminating NUL.
        for (const CSqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
        PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(res);
        // PQresultStatus reports a null result as a fatal error, so running out of memory ends
        // here too.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = ResultError(res);
            PQclear(res);
            return false;
        }
        if (rows != nullptr) {
            rows->clear();
            for (int r = 0; r < PQntuples(res); ++r) {
                std::vector<CSqlValue> row;
                // PQgetvalue gives an empty string for NULL as well, so PQgetisnull has to tell
                // the two apart.
                for (int c = 0; c < PQnfields(res); ++c)
                    row.push_back(
                        PQgetisnull(res, r, c)
                            ? CSqlValue()
                            : CSqlValue(std::string(PQgetvalue(res, r, c),
                                                    static_cast<size_t>(PQgetlength(res, r, c)))));
                rows->push_back(std::move(row));
            }
        }
        PQclear(res);
        return true;
    }

    // A table that does not exist is no error: the query finds no rows and the set comes back
    // empty. Only the current schema is searched, so a table of the same name in another one adds
    // no columns.
    bool TableColumns(const std::string& table, std::set<std::string>& columns,
                      std::string& error) override {
        std::vector<std::vector<CSqlValue>> rows;
        if (!Run("SELECT column_name FROM information_schema.columns "
                 "WHERE table_schema = current_schema() AND table_name = $1",
                 {table}, &rows, error))
            return false;
        columns.clear();
        for (const auto& r : rows)
            if (!r.empty() && r[0]) columns.insert(*r[0]);
        return true;
    }

    bool Begin(std::string& error) override { return Run("BEGIN", {}, nullptr, error); }
    bool Commit(std::string& error) override { return Run("COMMIT", {}, nullptr, error); }
    void Rollback() override {
        // On a broken connection nothing can be sent, and the server drops an unfinished
        // transaction itself.
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
        // ROLLBACK cannot be sent in the middle of a copy. The unsent rows are dropped and the
        // copy is closed; in an open transaction the ROLLBACK below then undoes the rows already
        // sent.
        if (copying_) {
            std::string ignored;
            data_.clear();
            EndRows(ignored);
        }
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
        std::string ignored;
        Run("ROLLBACK", {}, nullptr, ignored);
    }

    bool BeginRows(const std::string& table, const std::vector<std::string>& columns,
                   const std::string& collector, bool withFlag, std::string& error) override {
        std::string sql = "COPY " + Quoted(table) + " (";
        for (const std::string& c : columns) sql += Quoted(c) + ", ";
        // AddRow writes its fields in exactly this order, so a change here needs the same change
        // there.
        sql += "collector, day_file, generation, line_offset, raw";
        sql += withFlag ? ", duplicate) FROM STDIN" : ") FROM STDIN";
        if (!StartCopy(sql, error)) return false;
        columns_ = columns.size();
        withFlag_ = withFlag;
        // The collector is the same for each row of the copy, so it is escaped once here.
        copyCollector_.clear();
        AppendCopyText(copyCollector_, collector);
        data_.clear();
        return true;
    }

    // True means only that the row was buffered or handed to libpq. A value the server refuses
    // usually shows up in EndRows, so the rows count as stored only after that succeeds.
    bool AddRow(const CShipRowData& row, std::string& error) override {
        for (size_t i = 0; i < columns_; ++i) {
            // A null pointer means NULL, while an empty value with a pointer stays an empty
            // string.
            size_t length = 0;
            if (const char* v = row.Value(i, length))
                AppendCopyText(data_, std::string_view(v, length));
            else
                data_ += "\\N";
            data_ += '\t';
        }
        data_ += copyCollector_;
        data_ += '\t';
        AppendCopyText(data_, row.dayFile);
        data_ +=
            '\t' + std::to_string(row.generation) + '\t' + std::to_string(row.lineOffset) + '\t';
        if (row.raw)
            AppendCopyBytea(data_, *row.raw);
        else
            data_ += "\\N";
        if (withFlag_) data_ += row.duplicate ? "\tt" : "\tf";
        data_ += '\n';
        return data_.size() < kCopyChunk || SendCopyData(error);
    }

    // Rows shorter than the column list are filled up with NULL. With no rows it succeeds without
    // touching the connection.
    bool Load(const std::string& table, const std::vector<std::string>& columns,
              const std::vector<std::vector<CSqlValue>>& rows, std::string& error) override {
        if (rows.empty()) return true;
        std::string sql = "COPY " + Quoted(table) + " (";
        for (size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + Quoted(columns[i]);
        if (!StartCopy(sql + ") FROM STDIN", error)) return false;
        for (const std::vector<CSqlValue>& row : rows) {
            for (size_t i = 0; i < columns.size(); ++i) {
                if (i > 0) data_ += '\t';
                if (i < row.size() && row[i])
                    AppendCopyText(data_, *row[i]);
                else
                    data_ += "\\N";
            }
            data_ += '\n';
            if (data_.size() >= kCopyChunk && !SendCopyData(error)) {
                // The copy has to be closed here too; the outcome of closing goes to `ignored`, so
                // the caller sees the error of the send.
                std::string ignored;
                EndRows(ignored);
                return false;
            }
        }
        return EndRows(error);
    }

    bool EndRows(std::string& error) override {
        // Calling this without an open copy does nothing and succeeds.
        if (!copying_) return true;
        bool ok = SendCopyData(error);
        copying_ = false;
        // After a failed send the text given here makes the server fail the COPY, so that a
        // partial batch is not taken for a complete one.
        if (PQputCopyEnd(conn_, ok ? nullptr : "the shipper gave up the batch") != 1) ok = false;
        PGresult* res = PQgetResult(conn_);
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            // After a failed send `error` already holds the first cause, which the server's answer
            // to the aborted copy would hide.
            if (ok) error = ResultError(res);
            ok = false;
        }
        // libpq regards the command as unfinished until PQgetResult returns null; without draining
        // it the next statement would be refused.
        PQclear(res);
        while ((res = PQgetResult(conn_)) != nullptr) PQclear(res);
        if (!ok && error.empty()) error = ConnError();
        return ok;
    }

  private:
    bool StartCopy(const std::string& sql, std::string& error) {
        if (conn_ == nullptr) {
            error = "not connected";
            return false;
        }
        PGresult* res = PQexec(conn_, sql.c_str());
        if (PQresultStatus(res) != PGRES_COPY_IN) {
            error = ResultError(res);
            PQclear(res);
            return false;
        }
        PQclear(res);
        // Set only once the server has agreed to the copy, so EndRows does nothing after a failed
        // start.
        copying_ = true;
        data_.clear();
        return true;
    }

    // Well below a socket's buffer, so a send seldom waits for the server
    // and the server takes in one piece while the next is read: with pieces
    // as large as the buffer the two took turns, at half the speed.
    static constexpr size_t kCopyChunk = 32 * 1024;

    bool SendCopyData(std::string& error) {
        if (data_.empty()) return true;
        const bool ok = PQputCopyData(conn_, data_.data(), static_cast<int>(data_.size())) == 1;
        // Cleared after a failure as well, so the same piece is not sent twice.
        data_.clear();
        if (!ok) error = ConnError();
        return ok;
    }

    // libpq's messages end in a line feed and may have several lines; they are joined into one.
    std::string ConnError() const {
        std::string text = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) text[nl] = ' ';
        return text.empty() ? "connection failed" : text;
    }
    std::string ResultError(PGresult* res) const {
        const char* text = res != nullptr ? PQresultErrorMessage(res) : nullptr;
        // Without a result, or with one that has no text, the connection's own message is the best
        // there is.
        if (text == nullptr || *text == '\0') return ConnError();
        std::string s = text;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        size_t nl;
        while ((nl = s.find('\n')) != std::string::npos) s[nl] = ' ';
        return s;
    }

    std::string uri_;
    PGconn* conn_ = nullptr;
    bool copying_ = false;  // between BeginRows and EndRows
    size_t columns_ = 0;
    bool withFlag_ = false;
    // Already escaped for COPY.
    std::string copyCollector_;
    std::string data_;  // COPY data not sent yet
};

}  // namespace

std::unique_ptr<CShipDatabase> MakePostgresDatabase(const std::string& uri) {
    return std::make_unique<CPostgresDatabase>(uri);
}

// Masks a password in the user part and in the query: "u:abc@h" is shown as "u:***@h", and
// "password=abc&a=b" as "password=***&a=b".
std::string UriWithoutPassword(const std::string& uri) {
    std::string shown = uri;
    const size_t scheme = shown.find("://");
    if (scheme == std::string::npos) return shown;
    const size_t authority = scheme + 3;
    // npos is the largest size_t, so min picks whichever delimiter exists.
    const size_t authorityEnd = std::min(shown.find('/', authority), shown.find('?', authority));
    // The last "@" before the path or query ends the user part; one further on belongs to
    // something else.
    const size_t at =
        shown.rfind('@', authorityEnd == std::string::npos ? shown.size() : authorityEnd);
    if (at != std::string::npos && at >= authority) {
        const size_t colon = shown.find(':', authority);
        // A colon after the "@" comes before a port, not a password.
        if (colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    const size_t query = shown.find('?');
    for (size_t at2 = query; at2 != std::string::npos && at2 < shown.size();) {
        const size_t name = at2 + 1;
        size_t end = shown.find('&', name);
        if (end == std::string::npos) end = shown.size();
        const size_t equals = shown.find('=', name);
        if (equals != std::string::npos && equals < end &&
            shown.compare(name, equals - name, "password") == 0) {
            shown.replace(equals + 1, end - equals - 1, "***");
            // The replacement may have changed the length, so `end` is set anew, past the equals
            // sign and three asterisks.
            end = equals + 4;
        }
        at2 = end < shown.size() ? end : std::string::npos;
    }
    return shown;
}
