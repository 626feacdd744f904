/*
 * Marks repeated records in a shipped batch and keeps one row per accounting session, with the
 * database doing the matching in bulk. Flag runs before the batch's rows are written: it
 * fingerprints them, looks for copies and stores the new fingerprints. Step runs after them: it
 * reads the records as session events, loads the session rows they touch, applies the session
 * rules, writes back what changed and then closes stale sessions. Both go piece by piece through
 * temporary tables, which must exist before they are filled. Pieces pass results to each other
 * only through the database, inside the caller's transaction.
 */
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

// The batch's values travel into temporary tables of the connection (COPY
// in PostgreSQL, one prepared INSERT in SQLite), so each step is one
// set-based statement however many rows the batch has, and the database
// joins them through its indexes.
const char kBatchPrints[] = "korvalis_batch_prints";
// The keys of the sessions a piece names, joined to the sessions table to read their stored rows.
const char kBatchKeys[] = "korvalis_batch_keys";
// Changed sessions on their way into the upsert, with the full list of kSessionColumns.
const char kBatchSessions[] = "korvalis_batch_sessions";

// A batch goes through in pieces, so what the keeper holds of it stays
// small; later pieces find what earlier ones wrote, in the same transaction.
constexpr size_t kPieceRows = 2000;

// These two lists go by the names in kSessionColumns. A column in neither is handled as text, so a
// new time or counter column has to be entered here as well.
bool IsTimeColumn(const std::string& column) {
    return column == "start_time" || column == "last_update" || column == "stop_time";
}
bool IsNumberColumn(const std::string& column) {
    return column == "session_time" || column == "input_octets" || column == "output_octets" ||
           column == "input_packets" || column == "output_packets";
}

// The types matter in PostgreSQL: the upsert copies from this table with INSERT ... SELECT, and
// PostgreSQL does not turn a TEXT column into TIMESTAMPTZ or BIGINT there by itself.
std::string SessionColumnTypes(Dialect dialect) {
    const bool pg = dialect == Dialect::kPostgres;
    std::string list;
    for (const std::string& c : kSessionColumns) {
        if (!list.empty()) list += ", ";
        list += c;
        if (IsTimeColumn(c))
            list += pg ? " TIMESTAMPTZ" : " TEXT";
        else if (IsNumberColumn(c))
            list += pg ? " BIGINT" : " INTEGER";
        else
            list += " TEXT";
    }
    return list;
}

// Made once per connection; PostgreSQL empties them at each commit, and
// each use empties them first, since SQLite keeps them.
bool CreateBatchTables(CShipDatabase& db, std::string& error) {
    const bool pg = db.Kind() == Dialect::kPostgres;
    const std::string tail = pg ? ") ON COMMIT DELETE ROWS" : ")";
    // In the prints table, n is the record's index in the whole batch, so an answer from the
    // database leads straight back to its row. The fingerprint has the same type as in
    // korvalis_fingerprints, so the two compare without a conversion.
    return db.Run(std::string("CREATE TEMP TABLE IF NOT EXISTS ") + kBatchPrints +
                      " (n BIGINT, span BIGINT, fingerprint " + (pg ? "BYTEA" : "TEXT") +
                      ", server_time BIGINT" + tail,
                  {}, nullptr, error) &&
           db.Run(std::string("CREATE TEMP TABLE IF NOT EXISTS ") + kBatchKeys +
                      " (nas TEXT, acct_session_id TEXT" + tail,
                  {}, nullptr, error) &&
           db.Run(std::string("CREATE TEMP TABLE IF NOT EXISTS ") + kBatchSessions + " (" +
                      SessionColumnTypes(db.Kind()) + tail,
                  {}, nullptr, error);
}

// Replaces the table's contents with `rows`, whose values stand in the order of `columns`.
// Emptying comes first, or rows of the piece before would be matched and written again.
bool Fill(CShipDatabase& db, const char* table, const std::vector<std::string>& columns,
          const std::vector<std::vector<CSqlValue>>& rows, std::string& error) {
    // TRUNCATE in PostgreSQL: deleted rows would stay until the commit, and
    // each piece would read through those of the pieces before it.
    const char* empty = db.Kind() == Dialect::kPostgres ? "TRUNCATE " : "DELETE FROM ";
    return db.Run(empty + std::string(table), {}, nullptr, error) &&
           db.Load(table, columns, rows, error);
}

// The query around this list must call the sessions table "s". PostgreSQL hands times back as
// epoch seconds and SQLite as the stored text; SessionFromValues reads either form.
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

// Appends to `out` without clearing it, so several queries can gather into one list. One
// unreadable row fails the call, and `out` may then already hold the rows before it.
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

// `rows` may hold a session only once: PostgreSQL refuses an ON CONFLICT DO UPDATE that would
// touch the same row twice in one statement. Sessions ensures this with a set of keys, CloseStale
// by reading a table whose keys are unique.
bool UpsertSessions(CShipDatabase& db, const std::vector<const CSessionRow*>& rows,
                    std::string& error) {
    if (rows.empty()) return true;
    std::vector<std::vector<CSqlValue>> values;
    values.reserve(rows.size());
    for (const CSessionRow* row : rows) values.push_back(SessionValues(*row));
    if (!Fill(db, kBatchSessions, kSessionColumns, values, error)) return false;
    std::string columns, updates;
    for (size_t i = 0; i < kSessionColumns.size(); ++i) {
        const std::string& c = kSessionColumns[i];
        columns += (i > 0 ? ", " : "") + c;
        // The first two columns are the key the conflict is found by, so they stay. The others
        // take the new value, NULL included, because the caller hands over complete rows and not
        // just differences.
        if (i >= 2) updates += std::string(updates.empty() ? "" : ", ") + c + " = excluded." + c;
    }
    // "WHERE true": SQLite would read ON CONFLICT as part of a join otherwise.
    return db.Run("INSERT INTO sessions (" + columns + ") SELECT " + columns + " FROM " +
                      kBatchSessions +
                      " WHERE true ON CONFLICT (nas, acct_session_id) DO UPDATE SET " + updates,
                  {}, nullptr, error);
}

// The fields of a repaired line's raw octets, cut as SplitLine cuts the line.
std::vector<CSqlValue> RawFields(std::string_view line, size_t names, bool eventlog) {
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        // With no further tab the length is npos, which takes the rest of the line. An empty line
        // therefore still gives one empty field.
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    const size_t columns = eventlog && names > 0 ? names - 1 : names;
    // A leading empty field is dropped only if the line has more fields than there are names. With
    // three names, "\ta\tb\tc" cuts into four fields and a, b, c take slots 0 to 2; "\tb\tc" has
    // just three, so its empty first field keeps slot 0.
    size_t first = fields.size() > columns + (eventlog ? 1 : 0) && fields[0].empty() ? 1 : 0;
    std::vector<CSqlValue> values(names);
    for (size_t i = first, slot = 0; i < fields.size() && slot < names; ++i, ++slot) {
        // The last field of an event log line belongs to the last name, however few come before
        // it. With four names, "a\tb" puts a in slot 0 and b in slot 3, and slots 1 and 2 stay
        // null.
        if (eventlog && i == fields.size() - 1) slot = names - 1;
        // An empty field stays null, the same as one the line is too short to have.
        if (!fields[i].empty()) values[slot] = std::string(fields[i]);
    }
    return values;
}

// The kind's own output format goes before the dictionary's, the order in which CSessionLayout
// looks up its date columns, so both read Server_Time alike. Without a dictionary, or without the
// attribute in it, the field is read as seconds.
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
        // The length comes from the row, so a value with a zero byte in it is copied whole. A null
        // value leaves the field without one, which is different from an empty string.
        if (const char* value = batch.rows[r].Value(i, length))
            fields[i] = std::string(value, length);
    }
    return fields;
}

}  // namespace

// Safe to repeat, as each statement does nothing when its object exists; Flag, Step and CheckStale
// all begin with it. The UNIQUE key is what the upsert's ON CONFLICT needs, and the partial index
// on open sessions serves the search for stale ones. The fingerprint index is on an expression, so
// the lookup in Duplicates has to spell the same division for the index to be used.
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

// The configuration is copied, but the clock is held by reference and must outlive the keeper.
CSessionKeeper::CSessionKeeper(const CShipConfig& config, std::string collector,
                               int64_t staleSeconds, CClock& clock)
    : config_(config),
      collector_(std::move(collector)),
      staleSeconds_(staleSeconds),
      clock_(clock) {}

std::vector<std::string> CSessionKeeper::StartupLines() const {
    std::vector<std::string> lines;
    for (const CShipKind& kind : config_.kinds) {
        // This checks the configured layout, before there is a batch. Sessions puts the same
        // question to the names of each batch and skips the kind quietly.
        CSessionKindCheck check = CheckSessionKind(kind.name, kind.layout);
        if (!check.line.empty()) lines.push_back(check.line);
    }
    return lines;
}

// Once the tables and the duplicate column exist, the pieces run in the order of the batch. Each
// one stores its fingerprints before the next one looks, which is how a copy in a later piece
// finds its original.
bool CSessionKeeper::Flag(CShipDatabase& db, CShipBatch& batch, std::string& error) {
    if (batch.rows.empty()) return true;
    if (!CreateSessionSchema(db, error) || !CreateBatchTables(db, error) ||
        !DuplicateColumn(db, batch, error))
        return false;
    for (size_t begin = 0; begin < batch.rows.size(); begin += kPieceRows)
        if (!Duplicates(db, batch, begin, std::min(batch.rows.size(), begin + kPieceRows), error))
            return false;
    return true;
}

// There is no early return for an empty batch: no piece runs then, but the stale check still does.
bool CSessionKeeper::Step(CShipDatabase& db, const CShipBatch& batch, std::string& error) {
    if (!CreateSessionSchema(db, error) || !CreateBatchTables(db, error)) return false;
    for (size_t begin = 0; begin < batch.rows.size(); begin += kPieceRows)
        if (!Sessions(db, batch, begin, std::min(batch.rows.size(), begin + kPieceRows), error))
            return false;
    // Comes after the pieces, so a session that this batch has just updated is judged by its new
    // last_update and not by the old one.
    return CloseStale(db, clock_.Now(), error);
}

bool CSessionKeeper::DuplicateColumn(CShipDatabase& db, const CShipBatch& batch,
                                     std::string& error) {
    const std::string table = Quoted(batch.kind->table);
    std::set<std::string> columns;
    if (!db.TableColumns(batch.kind->table, columns, error)) return false;
    // A column that exists is left as it is. A missing one is added without a default, because a
    // default given in ADD COLUMN would also show in the rows already there and hide their NULL.
    // PostgreSQL gets the default in a second statement, which affects only later inserts; SQLite
    // has no such ALTER.
    if (columns.count("duplicate") != 0) return true;
    // Rows shipped before the flag existed keep NULL: nobody looked. The
    // shipper writes the flag of each row it ships; the default is for
    // anyone else's rows.
    return db.Run("ALTER TABLE " + table + " ADD COLUMN duplicate BOOLEAN", {}, nullptr, error) &&
           (db.Kind() != Dialect::kPostgres ||
            db.Run("ALTER TABLE " + table + " ALTER COLUMN duplicate SET DEFAULT false", {},
                   nullptr, error));
}

// Looks up the piece's fingerprints among the stored ones, then compares the piece with itself,
// and stores its fingerprints last. Stored any earlier, each record would find its own fingerprint
// and count as a copy.
bool CSessionKeeper::Duplicates(CShipDatabase& db, CShipBatch& batch, size_t begin, size_t end,
                                std::string& error) {
    const bool pg = db.Kind() == Dialect::kPostgres;
    const CShipKind& kind = *batch.kind;
    const bool eventlog = kind.kind == KEP_EVENTLOG;
    const CFingerprintLayout layout(batch.names);
    const auto serverTime =
        std::find(batch.names.begin(), batch.names.end(), std::string("Server_Time"));
    const CDateForm form = ServerTimeForm(config_, kind);
    const bool local = config_.timeZone == 1;

    // `prints` and `times` are indexed from the start of the piece, batch.rows from the start of
    // the batch; the two differ by `begin`.
    std::vector<CFingerprint> prints(end - begin);
    std::vector<std::optional<int64_t>> times(end - begin);
    std::vector<std::vector<CSqlValue>> stored;
    for (size_t r = begin; r < end; ++r) {
        std::vector<CSqlValue> fields = RowFields(batch, r);
        if (serverTime != batch.names.end()) {
            // The position is found in batch.names but used on the row's values, so names and
            // columns must run in parallel.
            const CSqlValue& field = fields[static_cast<size_t>(serverTime - batch.names.begin())];
            if (field) times[r - begin] = ReadLoggedTime(*field, form, local);
        }
        // The time has been taken by now, from the row's own values. Only the fingerprint is made
        // from the raw octets, so it follows the line as it was logged and not its repaired text.
        if (batch.rows[r].raw) fields = RawFields(*batch.rows[r].raw, batch.names.size(), eventlog);
        prints[r - begin] = layout.Of(fields);
        // Set before the check for a time, so a record that cannot be compared gets false and not
        // whatever flag it had.
        batch.rows[r].duplicate = false;
        // A record without a time has no hour to be a copy within.
        if (!times[r - begin]) continue;
        const std::string hex = FingerprintHex(prints[r - begin]);
        // PostgreSQL reads a bytea given as text from \x and hex digits; SQLite keeps the hex text
        // itself.
        const CSqlValue print = pg ? "\\x" + hex : hex;
        const std::string n = std::to_string(r);
        const std::string time = std::to_string(*times[r - begin]);
        // A copy lies at most one span away, so in the span of the record's
        // hour or a neighbour: a row for each, so each probe of the index
        // is on all of its columns.
        const int64_t span = *times[r - begin] / kDuplicateSpan;
        for (int64_t s = span - 1; s <= span + 1; ++s)
            stored.push_back({n, std::to_string(s), print, time});
    }
    // No record of the piece has a time, so there is nothing to look up or store, and the flags
    // are already false.
    if (stored.empty()) return true;
    if (!Fill(db, kBatchPrints, {"n", "span", "fingerprint", "server_time"}, stored, error))
        return false;

    // Copies shipped before this piece: one probe of the index for each row,
    // whatever the planner makes of the temporary table (a hash join would
    // read every fingerprint of the kind for each piece). PostgreSQL is held
    // to it by LATERAL ... LIMIT 1, SQLite by EXISTS (as a join it would put
    // the fingerprints outside and read the piece for each of them).
    // "+ 0": SQLite matches its index's expression only against a value
    // without a column's affinity.
    const std::string span = std::to_string(kDuplicateSpan);
    // Equal spans only narrow the search, since neighbouring spans reach further than one span
    // away; BETWEEN then applies the exact distance. With a span of 3600, a record at 7300 shares
    // probed span 1 with a copy at 3650, but they are 3650 apart and do not match.
    const std::string match =
        "FROM korvalis_fingerprints f WHERE f.kind = $1 AND (f.server_time / " + span +
        ") = b.span + 0 AND f.fingerprint = b.fingerprint AND " +
        "f.server_time BETWEEN b.server_time - " + span + " AND b.server_time + " + span;
    // DISTINCT because a record has three rows in the table and may have copies in more than one
    // of their spans.
    const std::string sql = "SELECT DISTINCT b.n FROM " + std::string(kBatchPrints) + " b " +
                            (pg ? "CROSS JOIN LATERAL (SELECT 1 " + match + " LIMIT 1) x"
                                : "WHERE EXISTS (SELECT 1 " + match + ")");
    std::vector<std::vector<CSqlValue>> found;
    if (!db.Run(sql, {kind.name}, &found, error)) return false;
    for (const auto& row : found)
        if (row.size() == 1 && row[0]) {
            // n is the index in the whole batch, so `begin` is not added here.
            const size_t r = std::stoull(*row[0]);
            if (r < batch.rows.size()) batch.rows[r].duplicate = true;
        }
    // And copies earlier in the piece.
    std::unordered_map<std::string, std::vector<int64_t>> seen;
    // Records of this piece are not stored yet, so the query cannot have seen them. Walking in
    // batch order flags the later of two copies and leaves the first alone.
    for (size_t i = 0; i < prints.size(); ++i) {
        if (!times[i]) continue;
        // The key is the fingerprint's bytes, so the list holds the times of earlier records with
        // an equal fingerprint and only the times are left to decide.
        std::vector<int64_t>& earlier =
            seen[std::string(reinterpret_cast<const char*>(prints[i].data()), prints[i].size())];
        for (int64_t t : earlier)
            if (SameRequest(prints[i], *times[i], prints[i], t))
                batch.rows[begin + i].duplicate = true;
        earlier.push_back(*times[i]);
    }
    // Of a record's three rows only the one for its own span passes the WHERE, so each record is
    // stored once. SQL divides integers as C++ does, dropping the remainder, so that row is found
    // whatever the time.
    return db.Run(
        "INSERT INTO korvalis_fingerprints (kind, fingerprint, server_time) "
        "SELECT $1, fingerprint, server_time FROM " +
            std::string(kBatchPrints) + " WHERE span = server_time / " +
            std::to_string(kDuplicateSpan),
        {kind.name}, nullptr, error);
}

// Reads the piece into events, loads the sessions they can touch, applies the events in memory in
// batch order and writes each changed session once. Rows flagged as duplicates take part too: the
// rules only raise counters, so a repeated update adds nothing.
bool CSessionKeeper::Sessions(CShipDatabase& db, const CShipBatch& batch, size_t begin, size_t end,
                              std::string& error) {
    const CShipKind& kind = *batch.kind;
    if (batch.rows.empty() || !config_.dictionary ||
        !CheckSessionKind(kind.name, batch.names).keeps)
        return true;
    const Dialect dialect = db.Kind();
    CTable* table = config_.outdef ? config_.outdef->FindTable(kind.kind) : nullptr;
    const CSessionLayout layout(batch.names, *config_.dictionary, table, config_.timeZone == 1);

    std::vector<CSessionEvent> events;
    std::vector<std::vector<CSqlValue>> keys;
    std::set<SessionKey> keySet;
    std::set<std::string> nasSet;
    for (size_t r = begin; r < end; ++r) {
        std::optional<CSessionEvent> event = layout.Read(RowFields(batch, r));
        if (!event) continue;
        // An event that closes a NAS needs all of its open sessions, not one key. For the others
        // the set lets each key into the list once, however many records of the session the piece
        // has.
        if (event->ClosesNas())
            nasSet.insert(event->nas);
        else if (keySet.emplace(event->nas, event->acctSessionId).second)
            keys.push_back({event->nas, event->acctSessionId});
        events.push_back(std::move(*event));
    }
    if (events.empty()) return true;

    std::vector<CSessionRow> loaded;
    const std::string select = "SELECT " + SessionSelectList(dialect) + " FROM sessions s ";
    // As for the fingerprints: one probe of the unique key for each session
    // of the piece (SQLite's planner does that for the join).
    const bool pg = dialect == Dialect::kPostgres;
    // The LATERAL subquery is itself named "s", so the same select list fits both forms. Its LIMIT
    // 1 loses nothing, as the pair is unique in the table.
    const std::string same = "s.nas = k.nas AND s.acct_session_id = k.acct_session_id";
    const std::string lateral = "SELECT " + SessionSelectList(dialect) + " FROM " + kBatchKeys +
                                " k CROSS JOIN LATERAL (SELECT * FROM sessions s WHERE " + same +
                                " LIMIT 1) s";
    if (!keys.empty() &&
        (!Fill(db, kBatchKeys, {"nas", "acct_session_id"}, keys, error) ||
         !ReadSessions(db, pg ? lateral : select + "JOIN " + kBatchKeys + " k ON " + same, {},
                       loaded, error)))
        return false;
    // Accounting-On and -Off are rare: one statement for each NAS.
    for (const std::string& nas : nasSet)
        if (!ReadSessions(db, select + "WHERE s.closed_by IS NULL AND s.nas = $1", {nas}, loaded,
                          error))
            return false;

    std::map<SessionKey, std::optional<CSessionRow>> rows;
    for (CSessionRow& row : loaded) {
        // The key is copied out before the row is moved from. A session loaded both by its key and
        // as an open one of its NAS lands on the same entry; both reads come before this piece
        // writes, so they hold the same values.
        SessionKey key(row.nas, row.acctSessionId);
        rows[key] = std::move(row);
    }
    std::set<SessionKey> changed;
    for (const CSessionEvent& event : events) {
        if (!event.ClosesNas()) {
            SessionKey key(event.nas, event.acctSessionId);
            // For a session the database does not have, rows[key] makes an empty entry, which
            // Apply fills with a new row. From then on a later event of the piece finds it there.
            if (Apply(rows[key], event, collector_)) changed.insert(key);
            continue;
        }
        // Keys sort by NAS first and an empty id sorts before all others, so this starts at the
        // NAS's first session and stops at the next NAS. Sessions begun earlier in the same piece
        // are in the map too and get closed with the stored ones.
        for (auto it = rows.lower_bound(SessionKey(event.nas, std::string()));
             it != rows.end() && it->first.first == event.nas; ++it)
            if (it->second && Apply(it->second, event, collector_)) changed.insert(it->first);
    }
    std::vector<const CSessionRow*> out;
    // A map's elements stay where they are, so the pointers hold until the upsert has read them.
    for (const SessionKey& key : changed) out.push_back(&*rows[key]);
    return UpsertSessions(db, out, error);
}

// Opens no transaction: it runs inside that of the batch or of CheckStale.
bool CSessionKeeper::CloseStale(CShipDatabase& db, int64_t now, std::string& error) {
    if (staleSeconds_ <= 0) return true;
    const Dialect dialect = db.Kind();
    // With now at 10000 and a limit of 600 the cutoff is 9400, and a session last updated at
    // exactly 9400 is included, as it is in the rule. A session without last_update fails the
    // comparison in SQL and stays open.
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
    // The tables are made inside the transaction, so a failure at any step, the commit included,
    // is followed by one rollback that covers them all.
    if (!CreateSessionSchema(db, error) || !CreateBatchTables(db, error) ||
        !CloseStale(db, now, error) || !db.Commit(error)) {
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
    // No columns means no table yet. A reader gets an empty list and the table is not created for
    // it.
    if (columns.empty()) return true;
    std::string sql = "SELECT " + SessionSelectList(db.Kind()) + " FROM sessions s WHERE true";
    std::vector<CSqlValue> params;
    if (filter.onlineOnly) sql += " AND s.closed_by IS NULL";
    if (filter.user) {
        params.push_back(*filter.user);
        // The value is pushed first, so the list's size is its placeholder number: with both
        // filters the NAS is $2, without a user it is $1.
        sql += " AND s.user_name = $" + std::to_string(params.size());
    }
    if (filter.nas) {
        params.push_back(*filter.nas);
        sql += " AND s.nas = $" + std::to_string(params.size());
    }
    return ReadSessions(db, sql, params, rows, error);
}
