// The shipper's core: for each kind, its day files in date order, each line
// once, into the kind's table, in batches. A batch is one transaction that
// holds its rows, its rejected lines and the kind's new position in
// korvalis_offsets, so whatever stops the shipper or the database, the
// database has each line's row (or reject) exactly when it has a position
// past that line.
//
// A kind's position names a day file, a generation and an offset. A file
// under a known name that is not the one the position was taken in (its
// first line, or the octets before the offset, differ) is the next
// generation; a file moved away while it is open is read to its end through
// the descriptor held, and the new one under its name is the next
// generation. A file is left for the next one only once a later one exists,
// since until then the collector may still add to it; an unfinished last
// line is then rejected as torn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "ship/day_file_source.h"
#include "ship/layouts.h"
#include "ship/ship_config.h"
#include "ship/ship_database.h"

// One kind's batch: the rows and rejects of one transaction and where the
// kind stands after it. Every row has a value (or NULL) for each of
// `columns`, the union of the layouts its lines had.
struct CShipBatch {
    const CShipKind* kind = nullptr;
    std::vector<std::string> columns;
    std::vector<std::string>
        names;  // the layout's names behind `columns`, as the side file has them
    std::vector<CShipRowData> rows;
    std::vector<CShipReject> rejects;
    CShipPosition position;
    uint64_t octets = 0;     // of the lines it covers, CR LF included
    bool begun = false;      // its transaction is open
    bool rowsBegun = false;  // its rows are going in (BeginRows came, EndRows not yet)

    // The value of `column` in rows[row]; none when the column is not one
    // of the batch's or the value is NULL.
    std::optional<std::string_view> Field(size_t row, const std::string& column) const;
};

struct CKindCounters {
    uint64_t records = 0;
    uint64_t rejects = 0;
    uint64_t lostBytes = 0;
    uint64_t shippedOctets = 0;
    uint64_t backlogBytes = 0;
    double lagSeconds = 0;
};

class CShipper {
  public:
    // Runs inside each batch's transaction, after its rows and before its
    // commit; false (with `error`) undoes the batch like a database failure.
    using BatchStep = std::function<bool(CShipDatabase&, const CShipBatch&, std::string& error)>;

    // `clock` tells when each kind last caught up, for its lag.
    CShipper(const CShipConfig& config, CShipDatabase& db, std::string collector, CClock& clock);
    ~CShipper();
    CShipper(const CShipper&) = delete;
    CShipper& operator=(const CShipper&) = delete;

    void SetBatchStep(BatchStep step) { step_ = std::move(step); }
    // Runs inside each batch's transaction before its rows are written, with
    // all of them: it may set each row's `duplicate`, which then goes into
    // the table's column of that name with the rows (the step makes the
    // column). With it, a batch's rows are held until its commit instead of
    // going out as they are read.
    using RowsStep = std::function<bool(CShipDatabase&, CShipBatch&, std::string& error)>;
    void SetRowsStep(RowsStep step) { rowsStep_ = std::move(step); }
    // Lines and octets per transaction at most (the last line may pass the octets).
    void SetBatchLimits(size_t lines, size_t octets) {
        batchLines_ = lines;
        batchOctets_ = octets;
    }

    // Connects, creates what is missing of the schema and reads the
    // positions; also after the database was lost. False with `error`;
    // `reached` then tells whether the database answered at all (false: it
    // could not be reached; true: it refused the schema or the positions).
    bool Connect(std::string& error, bool& reached);

    enum class Pass { kIdle, kMore, kDatabaseLost };
    // At most one batch per kind: kMore when there may be more right away,
    // kIdle when every kind has shipped what is there now, kDatabaseLost
    // (with `error`) when a transaction failed; Connect then starts again
    // from what the database holds.
    Pass RunPass(std::string& error);

    // Refreshes the backlog, lag and lost figures (a directory listing).
    void UpdateFigures(int64_t now);
    const std::vector<CShipKind>& Kinds() const { return config_.kinds; }
    const CKindCounters& Counters(size_t kind) const;

  private:
    struct Cursor;
    struct Candidate {
        std::string path;
        CCompression compression = CCompression::kNone;
        uint64_t size = 0;  // of the file on disk
    };
    std::map<std::string, Candidate> ListDayFiles(const CShipKind& kind) const;
    bool OpenPosition(Cursor& c);
    // A file gone before it was shipped to its end: one message, and its
    // octets not shipped counted where its size was seen.
    void ReportLost(Cursor& c, const std::string& dayFile, uint64_t shipped);
    void ReportSkipped(Cursor& c, const std::string& from, const std::string& to,
                       const std::map<std::string, Candidate>& files);
    void LoadLayouts(Cursor& c);
    bool FillBatch(Cursor& c, CShipBatch& batch, std::string& error);
    // Adds the line to the batch as a row or a reject. False when it is not
    // taken: with `error` when the database failed, without when the line's
    // layout has columns the batch has not (it starts the next batch).
    bool TakeLine(Cursor& c, std::string_view line, uint64_t offset, CShipBatch& batch,
                  std::string& error);
    bool BeginRows(Cursor& c, CShipBatch& batch, std::string& error);
    bool WriteHeldRows(Cursor& c, CShipBatch& batch, std::string& error);
    void Advance(Cursor& c, const std::string& dayFile, int64_t generation);
    bool Commit(Cursor& c, CShipBatch& batch, std::string& error);
    void Rewind(Cursor& c);

    CShipConfig config_;
    CShipDatabase& db_;
    std::string collector_;
    CClock& clock_;
    BatchStep step_;
    RowsStep rowsStep_;
    size_t batchLines_ = 20000;
    size_t batchOctets_ = 4 * 1024 * 1024;
    std::vector<std::unique_ptr<Cursor>> cursors_;
};
