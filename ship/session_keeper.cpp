#include "ship/session_keeper.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "dictionary/dictionary.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "ship/record_fingerprint.h"
#include "ship/sql_names.h"

namespace {

using Dialect = CShipDatabase::Dialect;
using SessionKey = std::pair<std::string, std::string>;

constexpr size_t kPieceRows = 2000;

void AppendJson(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void AppendJsonValue(std::string& out, const CSqlValue& value) {
    if (value)
        AppendJson(out, std::string_view(*value));
    else
        out += "null";
}

// The tables' values travel as one JSON array per statement, bound as a
// parameter, so a batch costs a few statements however many rows it has.
class CJsonRows {
  public:
    void Row(const std::vector<CSqlValue>& values) {
        text_ += text_.empty() ? "[[" : ",[";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) text_ += ',';
            AppendJsonValue(text_, values[i]);
        }
        text_ += ']';
    }
    void Value(std::string_view value) {
        text_ += text_.empty() ? "[" : ",";
        AppendJson(text_, value);
    }
    bool Empty() const { return text_.empty(); }
    std::string Text() const { return text_.empty() ? "[]" : text_ + "]"; }

  private:
    std::string text_;
};

// The elements of the JSON array parameter $N as rows `x`.
std::string JsonRows(Dialect dialect, int parameter) {
    const std::string p = "$" + std::to_string(parameter);
    // jsonb: ->> on json text parses the element again for every field.
    return dialect == Dialect::kPostgres ? "jsonb_array_elements(" + p + "::jsonb) AS j(x)"
                                         : "(SELECT value AS x FROM json_each(" + p + "))";
}
std::string JsonValues(Dialect dialect, int parameter) {
    const std::string p = "$" + std::to_string(parameter);
    return dialect == Dialect::kPostgres ? "(SELECT json_array_elements_text(" + p + "::json))"
                                         : "(SELECT value FROM json_each(" + p + "))";
}

bool IsTimeColumn(const std::string& column) {
    return column == "start_time" || column == "last_update" || column == "stop_time";
}
bool IsNumberColumn(const std::string& column) {
    return column == "session_time" || column == "input_octets" || column == "output_octets" ||
           column == "input_packets" || column == "output_packets";
}

std::string SessionSelectList(Dialect dialect) {
    std::string list;
    for (const std::string& c : kSessionColumns) {
        if (!list.empty()) list += ", ";
        if (dialect == Dialect::kPostgres && IsTimeColumn(c))
            list += "extract(epoch FROM s." + c + ")::bigint";
        else
            list += "s." + c;
    }
    return list;
}

bool ReadSessions(CShipDatabase& db, const std::string& sql, const std::vector<CSqlValue>& params,
                  std::vector<CSessionRow>& out, std::string& error) {
    std::vector<std::vector<CSqlValue>> rows;
    if (!db.Run(sql, params, &rows, error)) return false;
    for (const auto& values : rows) {
        std::optional<CSessionRow> row = SessionFromValues(values);
        if (!row) {
            error = "a row of sessions does not read back";
            return false;
        }
        out.push_back(std::move(*row));
    }
    return true;
}

bool UpsertSessions(CShipDatabase& db, const std::vector<const CSessionRow*>& rows,
                    std::string& error) {
    if (rows.empty()) return true;
    const Dialect dialect = db.Kind();
    CJsonRows json;
    for (const CSessionRow* row : rows) json.Row(SessionValues(*row));
    std::string columns, values, updates;
    for (size_t i = 0; i < kSessionColumns.size(); ++i) {
        const std::string& c = kSessionColumns[i];
        const std::string field = "(x->>" + std::to_string(i) + ")";
        std::string value = field;
        if (IsTimeColumn(c) && dialect == Dialect::kPostgres) value = field + "::timestamptz";
        if (IsNumberColumn(c))
            value = dialect == Dialect::kPostgres ? field + "::bigint"
                                                  : "CAST(" + field + " AS INTEGER)";
        columns += (i > 0 ? ", " : "") + c;
        values += (i > 0 ? ", " : "") + value;
        if (i >= 2) updates += std::string(updates.empty() ? "" : ", ") + c + " = excluded." + c;
    }
    return db.Run("INSERT INTO sessions (" + columns + ") SELECT " + values + " FROM " +
                      JsonRows(dialect, 1) +
                      " WHERE true ON CONFLICT (nas, acct_session_id) DO UPDATE SET " + updates,
                  {json.Text()}, nullptr, error);
}

// The fields of a repaired line's raw octets, cut as SplitLine cuts the line.
std::vector<CSqlValue> RawFields(std::string_view line, size_t names, bool eventlog) {
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    const size_t columns = eventlog && names > 0 ? names - 1 : names;
    size_t first = fields.size() > columns + (eventlog ? 1 : 0) && fields[0].empty() ? 1 : 0;
    std::vector<CSqlValue> values(names);
    for (size_t i = first, slot = 0; i < fields.size() && slot < names; ++i, ++slot) {
        if (eventlog && i == fields.size() - 1) slot = names - 1;
        if (!fields[i].empty()) values[slot] = std::string(fields[i]);
    }
    return values;
}

CDateForm ServerTimeForm(const CShipConfig& config, const CShipKind& kind) {
    if (!config.dictionary) return CDateForm::kSeconds;
    CAttributeId id;
    if (!config.dictionary->GetId("Server_Time", id)) return CDateForm::kSeconds;
    CTable* table = config.outdef ? config.outdef->FindTable(kind.kind) : nullptr;
    const char* format = table != nullptr ? table->GetFormat(id) : nullptr;
    if (format == nullptr) format = config.dictionary->GetszFormat(id);
    return DateFormOf(format);
}

// The batch's fields of row r in the order of batch.names.
std::vector<CSqlValue> RowFields(const CShipBatch& batch, size_t r) {
    std::vector<CSqlValue> fields(batch.columns.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t length = 0;
        if (const char* value = batch.rows[r].Value(i, length))
            fields[i] = std::string(value, length);
    }
    return fields;
}

std::string Hex(const CFingerprint& f) {
    return FingerprintHex(f);
}

}  // namespace

bool CreateSessionSchema(CShipDatabase& db, std::string& error) {
    const bool pg = db.Kind() == Dialect::kPostgres;
    const std::string time = pg ? "TIMESTAMPTZ" : "TEXT";
    const std::string sessions =
        "CREATE TABLE IF NOT EXISTS sessions ("
        "nas TEXT NOT NULL, acct_session_id TEXT NOT NULL, user_name TEXT, nas_port TEXT, "
        "framed_ip_address TEXT, framed_ipv6_prefix TEXT, calling_station_id TEXT, "
        "collector TEXT, start_time " +
        time + ", last_update " + time + ", stop_time " + time +
        ", session_time BIGINT, input_octets BIGINT, output_octets BIGINT, "
        "input_packets BIGINT, output_packets BIGINT, terminate_cause TEXT, closed_by TEXT, "
        "UNIQUE (nas, acct_session_id))";
    const std::string fingerprints =
        "CREATE TABLE IF NOT EXISTS korvalis_fingerprints (kind TEXT NOT NULL, fingerprint " +
        std::string(pg ? "BYTEA" : "TEXT") + " NOT NULL, server_time BIGINT NOT NULL)";
    return db.Run(sessions, {}, nullptr, error) &&
           db.Run(
               "CREATE INDEX IF NOT EXISTS sessions_open ON sessions (last_update) "
               "WHERE closed_by IS NULL",
               {}, nullptr, error) &&
           db.Run(fingerprints, {}, nullptr, error) &&
           db.Run(
               // Time leads, so a batch's inserts land in the pages of its own
               // hours instead of all over an index as large as the table.
               "CREATE INDEX IF NOT EXISTS korvalis_fingerprints_span ON korvalis_fingerprints "
               "(kind, (server_time / " +
                   std::to_string(kDuplicateSpan) + "), fingerprint)",
               {}, nullptr, error);
}

CSessionKeeper::CSessionKeeper(const CShipConfig& config, std::string collector,
                               int64_t staleSeconds)
    : config_(config), collector_(std::move(collector)), staleSeconds_(staleSeconds) {}

std::vector<std::string> CSessionKeeper::StartupLines() const {
    std::vector<std::string> lines;
    for (const CShipKind& kind : config_.kinds) {
        CSessionKindCheck check = CheckSessionKind(kind.name, kind.layout);
        if (!check.line.empty()) lines.push_back(check.line);
    }
    return lines;
}

bool CSessionKeeper::Step(CShipDatabase& db, const CShipBatch& batch, std::string& error) {
    if (!CreateSessionSchema(db, error)) return false;
    bool fill = false;
    if (!batch.rows.empty() && !DuplicateColumn(db, batch, fill, error)) return false;
    // In pieces, so what a piece holds in memory stays small; later pieces
    // read what earlier ones wrote, in the same transaction.
    for (size_t begin = 0; begin < batch.rows.size(); begin += kPieceRows) {
        const size_t end = std::min(batch.rows.size(), begin + kPieceRows);
        if (!Duplicates(db, batch, begin, end, fill, error) ||
            !Sessions(db, batch, begin, end, error))
            return false;
    }
    return CloseStale(db, theClock->Now(), error);
}

bool CSessionKeeper::DuplicateColumn(CShipDatabase& db, const CShipBatch& batch, bool& fill,
                                     std::string& error) {
    const bool pg = db.Kind() == Dialect::kPostgres;
    const std::string table = Quoted(batch.kind->table);
    std::set<std::string> columns;
    if (!db.TableColumns(batch.kind->table, columns, error)) return false;
    // SQLite cannot give a column a default later: its rows are filled in.
    fill = !pg;
    if (columns.count("duplicate") != 0) return true;
    // Rows shipped before the flag existed keep NULL: nobody looked.
    if (!db.Run("ALTER TABLE " + table + " ADD COLUMN duplicate BOOLEAN", {}, nullptr, error))
        return false;
    if (pg && !db.Run("ALTER TABLE " + table + " ALTER COLUMN duplicate SET DEFAULT false", {},
                      nullptr, error))
        return false;
    fill = true;
    return true;
}

bool CSessionKeeper::Duplicates(CShipDatabase& db, const CShipBatch& batch, size_t begin,
                                size_t end, bool fill, std::string& error) {
    const Dialect dialect = db.Kind();
    const bool pg = dialect == Dialect::kPostgres;
    const CShipKind& kind = *batch.kind;
    const std::string table = Quoted(kind.table);

    const bool eventlog = kind.kind == KEP_EVENTLOG;
    const CFingerprintLayout layout(batch.names);
    const auto serverTime =
        std::find(batch.names.begin(), batch.names.end(), std::string("Server_Time"));
    const CDateForm form = ServerTimeForm(config_, kind);
    const bool local = config_.timeZone == 1;

    std::vector<CFingerprint> prints(batch.rows.size());
    std::vector<std::optional<int64_t>> times(batch.rows.size());
    CJsonRows wanted;
    std::set<CFingerprint> asked;
    std::set<int64_t> spanSet;
    for (size_t r = begin; r < end; ++r) {
        std::vector<CSqlValue> fields = RowFields(batch, r);
        if (serverTime != batch.names.end()) {
            const CSqlValue& field = fields[static_cast<size_t>(serverTime - batch.names.begin())];
            if (field) times[r] = ReadLoggedTime(*field, form, local);
        }
        if (batch.rows[r].raw) fields = RawFields(*batch.rows[r].raw, batch.names.size(), eventlog);
        prints[r] = layout.Of(fields);
        if (!times[r]) continue;
        if (asked.insert(prints[r]).second) wanted.Value(Hex(prints[r]));
        // A copy lies at most one span away, so in this span or a neighbour.
        const int64_t span = *times[r] / kDuplicateSpan;
        for (int64_t s = span - 1; s <= span + 1; ++s) spanSet.insert(s);
    }

    std::map<CFingerprint, std::vector<int64_t>> seen;
    if (!wanted.Empty()) {
        std::vector<std::vector<CSqlValue>> found;
        // The index is probed for each span and fingerprint; pairs that are
        // no copies come back too and fail SameRequest below. The spans are
        // numbers of ours, written as a list: SQLite uses the index for a
        // list but not for IN over a set. The fingerprints go as an array in
        // PostgreSQL: its planner cannot size a set and would read every
        // fingerprint of the kind into a hash join.
        std::string spanList;
        for (int64_t s : spanSet) spanList += (spanList.empty() ? "" : ", ") + std::to_string(s);
        const std::string spanIn =
            "(server_time / " + std::to_string(kDuplicateSpan) + ") IN (" + spanList + ")";
        const std::string sql =
            pg ? "SELECT encode(fingerprint, 'hex'), server_time FROM korvalis_fingerprints "
                 "WHERE kind = $1 AND " +
                     spanIn +
                     " AND fingerprint = ANY (ARRAY(SELECT decode(v, 'hex') FROM "
                     "json_array_elements_text($2::json) AS t(v)))"
               : "SELECT fingerprint, server_time FROM korvalis_fingerprints WHERE kind = $1 AND " +
                     spanIn + " AND fingerprint IN (SELECT value FROM json_each($2))";
        if (!db.Run(sql, {kind.name, wanted.Text()}, &found, error)) return false;
        std::unordered_map<std::string, const CFingerprint*> byHex;
        for (const CFingerprint& f : asked) byHex.emplace(Hex(f), &f);
        for (const auto& row : found) {
            if (row.size() != 2 || !row[0] || !row[1]) continue;
            auto it = byHex.find(*row[0]);
            if (it != byHex.end()) seen[*it->second].push_back(std::stoll(*row[1]));
        }
    }

    CJsonRows stored;
    std::vector<size_t> duplicates;
    for (size_t r = begin; r < end; ++r) {
        if (!times[r]) continue;
        std::vector<int64_t>& earlier = seen[prints[r]];
        for (int64_t t : earlier)
            if (SameRequest(prints[r], *times[r], prints[r], t)) {
                duplicates.push_back(r);
                break;
            }
        earlier.push_back(*times[r]);
        stored.Row({Hex(prints[r]), std::to_string(*times[r])});
    }
    if (!stored.Empty()) {
        const std::string sql =
            pg ? "INSERT INTO korvalis_fingerprints (kind, fingerprint, server_time) "
                 "SELECT $1, decode(x->>0, 'hex'), (x->>1)::bigint FROM " +
                     JsonRows(dialect, 2)
               : "INSERT INTO korvalis_fingerprints (kind, fingerprint, server_time) "
                 "SELECT $1, x->>0, CAST(x->>1 AS INTEGER) FROM " +
                     JsonRows(dialect, 2);
        if (!db.Run(sql, {kind.name, stored.Text()}, nullptr, error)) return false;
    }

    if (fill) {
        // Each file's rows of the batch lie in one range of offsets.
        std::map<std::pair<std::string, int64_t>, std::pair<int64_t, int64_t>> ranges;
        for (size_t r = begin; r < end; ++r) {
            const CShipRowData& row = batch.rows[r];
            auto key = std::make_pair(row.dayFile, row.generation);
            auto it = ranges.find(key);
            if (it == ranges.end())
                ranges.emplace(key, std::make_pair(row.lineOffset, row.lineOffset));
            else
                it->second = {std::min(it->second.first, row.lineOffset),
                              std::max(it->second.second, row.lineOffset)};
        }
        for (const auto& range : ranges)
            if (!db.Run("UPDATE " + table +
                            " SET duplicate = false WHERE collector = $1 AND day_file = $2 AND "
                            "generation = $3 AND line_offset >= $4 AND line_offset <= $5",
                        {collector_, range.first.first, std::to_string(range.first.second),
                         std::to_string(range.second.first), std::to_string(range.second.second)},
                        nullptr, error))
                return false;
    }
    // One statement per file's copies, not one per copy.
    std::map<std::pair<std::string, int64_t>, CJsonRows> copies;
    for (size_t r : duplicates) {
        const CShipRowData& row = batch.rows[r];
        copies[{row.dayFile, row.generation}].Value(std::to_string(row.lineOffset));
    }
    for (const auto& file : copies)
        if (!db.Run(
                "UPDATE " + table +
                    " SET duplicate = true WHERE collector = $1 AND day_file = $2 AND "
                    "generation = $3 AND line_offset " +
                    (pg ? std::string(
                              "= ANY (ARRAY(SELECT json_array_elements_text($4::json)::bigint))")
                        : std::string("IN (SELECT CAST(value AS INTEGER) FROM json_each($4))")),
                {collector_, file.first.first, std::to_string(file.first.second),
                 file.second.Text()},
                nullptr, error))
            return false;
    return true;
}

bool CSessionKeeper::Sessions(CShipDatabase& db, const CShipBatch& batch, size_t begin, size_t end,
                              std::string& error) {
    const CShipKind& kind = *batch.kind;
    if (!config_.dictionary || !CheckSessionKind(kind.name, batch.names).keeps) return true;
    const Dialect dialect = db.Kind();
    CTable* table = config_.outdef ? config_.outdef->FindTable(kind.kind) : nullptr;
    const CSessionLayout layout(batch.names, *config_.dictionary, table, config_.timeZone == 1);

    std::vector<CSessionEvent> events;
    CJsonRows keys;
    CJsonRows nases;
    std::set<SessionKey> keySet;
    std::set<std::string> nasSet;
    for (size_t r = begin; r < end; ++r) {
        std::optional<CSessionEvent> event = layout.Read(RowFields(batch, r));
        if (!event) continue;
        if (event->ClosesNas()) {
            if (nasSet.insert(event->nas).second) nases.Value(event->nas);
        } else if (keySet.emplace(event->nas, event->acctSessionId).second) {
            keys.Row({event->nas, event->acctSessionId});
        }
        events.push_back(std::move(*event));
    }
    if (events.empty()) return true;

    std::vector<CSessionRow> loaded;
    const std::string select = "SELECT " + SessionSelectList(dialect) + " FROM sessions s ";
    if (!keys.Empty() && !ReadSessions(db,
                                       select + "JOIN " + JsonRows(dialect, 1) +
                                           " ON s.nas = (x->>0) AND s.acct_session_id = (x->>1)",
                                       {keys.Text()}, loaded, error))
        return false;
    if (!nases.Empty() &&
        !ReadSessions(db,
                      select + "WHERE s.closed_by IS NULL AND s.nas IN " + JsonValues(dialect, 1),
                      {nases.Text()}, loaded, error))
        return false;

    std::map<SessionKey, std::optional<CSessionRow>> rows;
    for (CSessionRow& row : loaded) {
        SessionKey key(row.nas, row.acctSessionId);
        rows[key] = std::move(row);
    }
    std::set<SessionKey> changed;
    for (const CSessionEvent& event : events) {
        if (!event.ClosesNas()) {
            SessionKey key(event.nas, event.acctSessionId);
            if (Apply(rows[key], event, collector_)) changed.insert(key);
            continue;
        }
        for (auto it = rows.lower_bound(SessionKey(event.nas, std::string()));
             it != rows.end() && it->first.first == event.nas; ++it)
            if (it->second && Apply(it->second, event, collector_)) changed.insert(it->first);
    }
    std::vector<const CSessionRow*> out;
    for (const SessionKey& key : changed) out.push_back(&*rows[key]);
    return UpsertSessions(db, out, error);
}

bool CSessionKeeper::CloseStale(CShipDatabase& db, int64_t now, std::string& error) {
    if (staleSeconds_ <= 0) return true;
    const Dialect dialect = db.Kind();
    const int64_t cutoff = now - staleSeconds_;
    std::vector<CSessionRow> open;
    const std::string where =
        dialect == Dialect::kPostgres ? "s.last_update <= to_timestamp($1)" : "s.last_update <= $1";
    if (!ReadSessions(db,
                      "SELECT " + SessionSelectList(dialect) +
                          " FROM sessions s WHERE s.closed_by IS NULL AND " + where,
                      {dialect == Dialect::kPostgres ? std::to_string(cutoff) : FormatUtc(cutoff)},
                      open, error))
        return false;
    std::vector<const CSessionRow*> closed;
    for (CSessionRow& row : open)
        if (::CloseStale(row, now, staleSeconds_)) closed.push_back(&row);
    return UpsertSessions(db, closed, error);
}

bool CSessionKeeper::CheckStale(CShipDatabase& db, int64_t now, std::string& error) {
    if (staleSeconds_ <= 0) return true;
    if (!db.Begin(error)) return false;
    if (!CreateSessionSchema(db, error) || !CloseStale(db, now, error) || !db.Commit(error)) {
        db.Rollback();
        return false;
    }
    return true;
}

bool LoadSessions(CShipDatabase& db, const CSessionFilter& filter, std::vector<CSessionRow>& rows,
                  std::string& error) {
    std::set<std::string> columns;
    if (!db.TableColumns("sessions", columns, error)) return false;
    rows.clear();
    if (columns.empty()) return true;
    std::string sql = "SELECT " + SessionSelectList(db.Kind()) + " FROM sessions s WHERE true";
    std::vector<CSqlValue> params;
    if (filter.onlineOnly) sql += " AND s.closed_by IS NULL";
    if (filter.user) {
        params.push_back(*filter.user);
        sql += " AND s.user_name = $" + std::to_string(params.size());
    }
    if (filter.nas) {
        params.push_back(*filter.nas);
        sql += " AND s.nas = $" + std::to_string(params.size());
    }
    return ReadSessions(db, sql, params, rows, error);
}
