#include "ship/ship_database.h"

#include "ship/sql_names.h"

// ends_[c] is where value c ends in text_, as -(end + 1) for a NULL (which
// ends where the value before it ends).
void CShipRowData::SetValues(std::vector<CSqlValue>& values, const std::vector<size_t>& at,
                             size_t columns) {
    std::vector<const CSqlValue*> order(columns, nullptr);
    for (size_t i = 0; i < at.size() && i < values.size(); ++i)
        if (at[i] < columns) order[at[i]] = &values[i];
    text_.clear();
    ends_.assign(columns, 0);
    for (size_t c = 0; c < columns; ++c) {
        const bool null = order[c] == nullptr || !*order[c];
        if (!null) text_ += **order[c];
        const auto end = static_cast<int32_t>(text_.size());
        ends_[c] = null ? -(end + 1) : end;
    }
    text_.shrink_to_fit();
}

const char* CShipRowData::Value(size_t i, size_t& length) const {
    if (i >= ends_.size() || ends_[i] < 0) return nullptr;
    const int32_t before = i == 0 ? 0 : ends_[i - 1];
    const int32_t begin = before < 0 ? -before - 1 : before;
    length = static_cast<size_t>(ends_[i] - begin);
    return text_.data() + begin;
}

std::unique_ptr<CShipDatabase> MakeShipDatabase(const std::string& url, std::string& error) {
    if (url.compare(0, 7, "sqlite:") == 0) {
        std::string path = url.substr(7);
        if (path.empty()) {
            error = "--db sqlite: needs a file name (sqlite:FILE)";
            return nullptr;
        }
        return MakeSqliteDatabase(path);
    }
    if (url.compare(0, 13, "postgresql://") == 0 || url.compare(0, 11, "postgres://") == 0)
        return MakePostgresDatabase(url);
    error = "--db must be sqlite:FILE or a postgresql:// URI, not " + url;
    return nullptr;
}

bool CreateShipSchema(CShipDatabase& db, std::string& error) {
    const std::string blob = db.BlobType();
    const char* offsets =
        "CREATE TABLE IF NOT EXISTS korvalis_offsets ("
        "collector TEXT NOT NULL, kind TEXT NOT NULL, day_file TEXT NOT NULL, "
        "generation BIGINT NOT NULL, next_offset BIGINT NOT NULL, "
        "first_line TEXT, tail TEXT, PRIMARY KEY (collector, kind))";
    const std::string rejects =
        "CREATE TABLE IF NOT EXISTS korvalis_rejects ("
        "collector TEXT NOT NULL, day_file TEXT NOT NULL, generation BIGINT NOT NULL, "
        "line_offset BIGINT NOT NULL, line TEXT, reason TEXT, raw " +
        blob + ", UNIQUE (collector, day_file, generation, line_offset))";
    return db.Run(offsets, {}, nullptr, error) && db.Run(rejects, {}, nullptr, error);
}

bool LoadPositions(CShipDatabase& db, const std::string& collector,
                   std::vector<CShipPosition>& positions, std::string& error) {
    std::vector<std::vector<CSqlValue>> rows;
    if (!db.Run("SELECT kind, day_file, generation, next_offset, first_line, tail "
                "FROM korvalis_offsets WHERE collector = $1",
                {collector}, &rows, error))
        return false;
    positions.clear();
    for (const auto& r : rows) {
        if (r.size() != 6 || !r[0] || !r[1] || !r[2] || !r[3]) continue;
        CShipPosition p;
        p.kind = *r[0];
        p.dayFile = *r[1];
        p.generation = std::stoll(*r[2]);
        p.nextOffset = std::stoll(*r[3]);
        p.firstLine = r[4].value_or("");
        p.tail = r[5].value_or("");
        positions.push_back(std::move(p));
    }
    return true;
}

bool SavePosition(CShipDatabase& db, const std::string& collector, const CShipPosition& p,
                  std::string& error) {
    return db.Run(
        "INSERT INTO korvalis_offsets "
        "(collector, kind, day_file, generation, next_offset, first_line, tail) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (collector, kind) DO UPDATE SET "
        "day_file = excluded.day_file, generation = excluded.generation, "
        "next_offset = excluded.next_offset, first_line = excluded.first_line, "
        "tail = excluded.tail",
        {collector, p.kind, p.dayFile, std::to_string(p.generation), std::to_string(p.nextOffset),
         p.firstLine, p.tail},
        nullptr, error);
}

bool InsertRejects(CShipDatabase& db, const std::string& collector,
                   const std::vector<CShipReject>& rejects, std::string& error) {
    for (const CShipReject& r : rejects) {
        const std::string raw =
            db.Kind() == CShipDatabase::Dialect::kPostgres ? "decode($7, 'hex')" : "$7";
        CSqlValue rawValue = r.raw;
        if (rawValue && db.Kind() == CShipDatabase::Dialect::kPostgres) {
            static const char* kHex = "0123456789abcdef";
            std::string hex;
            for (unsigned char c : *r.raw) {
                hex += kHex[c >> 4];
                hex += kHex[c & 15];
            }
            rawValue = hex;
        }
        if (!db.Run("INSERT INTO korvalis_rejects "
                    "(collector, day_file, generation, line_offset, line, reason, raw) "
                    "VALUES ($1, $2, $3, $4, $5, $6, " +
                        raw + ")",
                    {collector, r.dayFile, std::to_string(r.generation),
                     std::to_string(r.lineOffset), r.line, r.reason, rawValue},
                    nullptr, error))
            return false;
    }
    return true;
}

bool EnsureTable(CShipDatabase& db, const std::string& table,
                 const std::vector<std::string>& wanted, std::set<std::string>& known,
                 std::string& error) {
    bool missing = known.empty();
    for (const std::string& c : wanted) missing = missing || known.count(c) == 0;
    if (!missing) return true;
    if (!IsSqlName(table)) {
        error = "not a table name: " + table;
        return false;
    }
    for (const std::string& c : wanted)
        if (!IsSqlName(c)) {
            error = "not a column name: " + c;
            return false;
        }
    if (!db.TableColumns(table, known, error)) return false;
    if (known.empty()) {
        std::string sql = "CREATE TABLE IF NOT EXISTS " + Quoted(table) + " (";
        for (const std::string& c : wanted) sql += Quoted(c) + " TEXT, ";
        sql +=
            "collector TEXT NOT NULL, day_file TEXT NOT NULL, generation BIGINT NOT NULL, "
            "line_offset BIGINT NOT NULL, raw " +
            db.BlobType() + ", UNIQUE (collector, day_file, generation, line_offset))";
        if (!db.Run(sql, {}, nullptr, error)) return false;
        return db.TableColumns(table, known, error);
    }
    for (const std::string& c : wanted) {
        if (known.count(c) != 0) continue;
        if (!db.Run("ALTER TABLE " + Quoted(table) + " ADD COLUMN " + Quoted(c) + " TEXT", {},
                    nullptr, error))
            return false;
        known.insert(c);
    }
    return true;
}
