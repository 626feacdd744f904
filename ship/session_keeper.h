// The shipper's database work beyond the records: the sessions table and
// the duplicate flag of each record, both kept inside each batch's
// transaction (CShipper's batch step), so a batch run again after a crash
// leaves the same rows as a batch run once.
//
// Tables it adds to the shipper's schema:
// - sessions: one row per (nas, acct_session_id), as the session rules make
//   it; times are timestamptz in PostgreSQL and FormatUtc text in SQLite.
// - korvalis_fingerprints: kind, fingerprint and UTC Server_Time of every
//   record shipped since, for the duplicate lookup. Records shipped before
//   this table existed have none and are never found.
// - the column `duplicate` of every record table: NULL for rows shipped
//   before it existed, else whether an earlier record has the same
//   fingerprint within kDuplicateSpan of its Server_Time. It is worked out
//   before the batch's rows are written and goes in with them.
// - temporary tables of the connection (korvalis_batch_*), through which a
//   piece of the batch reaches the database in one bulk load, so that each
//   step is one statement that finds each fingerprint and each session by
//   one probe of its index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"
#include "ship/session_rules.h"
#include "ship/session_table.h"
#include "ship/ship_config.h"
#include "ship/ship_database.h"
#include "ship/shipper.h"

class CSessionKeeper {
  public:
    // `staleSeconds` 0: no --stale. The check inside a batch takes its
    // time from `clock`.
    CSessionKeeper(const CShipConfig& config, std::string collector, int64_t staleSeconds,
                   CClock& clock);

    // One line for each kind whose columns name some of what sessions need
    // but not all.
    std::vector<std::string> StartupLines() const;

    // Before the batch's rows are written (CShipper's rows step): each
    // row's duplicate flag, and the batch's fingerprints stored.
    bool Flag(CShipDatabase& db, CShipBatch& batch, std::string& error);
    // After them (the batch step): sessions, then the --stale check.
    bool Step(CShipDatabase& db, const CShipBatch& batch, std::string& error);

    // The --stale check on its own, in a transaction of its own; true
    // without --stale.
    bool CheckStale(CShipDatabase& db, int64_t now, std::string& error);

  private:
    // Adds the flag to a table shipped before it.
    bool DuplicateColumn(CShipDatabase& db, const CShipBatch& batch, std::string& error);
    // Rows [begin, end) of the batch.
    bool Duplicates(CShipDatabase& db, CShipBatch& batch, size_t begin, size_t end,
                    std::string& error);
    bool Sessions(CShipDatabase& db, const CShipBatch& batch, size_t begin, size_t end,
                  std::string& error);
    bool CloseStale(CShipDatabase& db, int64_t now, std::string& error);

    CShipConfig config_;
    std::string collector_;
    int64_t staleSeconds_;
    CClock& clock_;
};

// Creates the sessions and fingerprint tables when missing.
bool CreateSessionSchema(CShipDatabase& db, std::string& error);

// The sessions that `filter` asks for; none (and true) before the shipper
// made the table.
bool LoadSessions(CShipDatabase& db, const CSessionFilter& filter, std::vector<CSessionRow>& rows,
                  std::string& error);
