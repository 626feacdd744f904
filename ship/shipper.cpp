/*
 * Reads the collector's day files line by line and writes them to the database in batches, one
 * transaction each, together with the position reached. A Cursor per kind holds two positions: pos
 * runs ahead while FillBatch takes lines, and committed follows when Commit succeeds. RunPass
 * gives the kinds one batch each; after it reports the database lost, Connect must run before the
 * next pass, because it reloads the positions and rewinds the cursors to them. Files are told
 * apart by identity and by hashes of their content, so a file replaced under its name is shipped
 * as a new generation.
 */
#include "ship/shipper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/edition.h"
#include "outdef/table_def.h"
#include "platform/file_reading.h"
#include "platform/system.h"
#include "ship/messages.h"
#include "ship/sql_names.h"
#include "ship/utf8_repair.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;
// A "line" this long without CR LF is no record of the collector's (its
// longest is a few KiB); it is rejected in pieces so memory stays bounded.
constexpr size_t kLongestLine = 1024 * 1024;
constexpr size_t kSideFileLimit = 4 * 1024 * 1024;
// OpenPosition compares hashes of these octets, so CDayFileSource::Seek has to hand back the same
// stretch before an offset as TakeLine keeps.
constexpr size_t kTailOctets = 64;

bool SamePlace(const CShipPosition& a, const CShipPosition& b) {
    return a.dayFile == b.dayFile && a.generation == b.generation && a.nextOffset == b.nextOffset;
}

// "20270101.rad", "20270101.rad.gz": the day file's name as the collector
// wrote it, or "" for any other name.
std::string DayFileName(const std::string& name, const std::string& suffix,
                        CCompression& compression) {
    // The stamp is six or eight digits by edition. With eight and the suffix "rad",
    // 20270101.rad.gz gives 20270101.rad, while 20270101.rad.columns gives an empty string.
    const size_t stamp = kEdition43 ? 6 : 8;
    if (name.size() < stamp + 1 + suffix.size()) return std::string();
    for (size_t i = 0; i < stamp; ++i)
        if (name[i] < '0' || name[i] > '9') return std::string();
    const std::string base = name.substr(0, stamp) + "." + suffix;
    if (name == base) {
        compression = CCompression::kNone;
    } else if (name == base + ".gz") {
        compression = CCompression::kGzip;
    } else if (name == base + ".zst") {
        compression = CCompression::kZstd;
    } else {
        return std::string();
    }
    return base;
}

// raw gets the original octets only where a repair was needed and is reset otherwise, so a value
// in it marks a repaired line.
std::string SafeText(std::string_view octets, CSqlValue& raw) {
    if (IsValidUtf8(octets)) {
        raw.reset();
        return std::string(octets);
    }
    raw = std::string(octets);
    return RepairUtf8(octets);
}

CShipReject Reject(const CShipPosition& pos, uint64_t offset, std::string_view line,
                   std::string reason) {
    CShipReject reject;
    reject.dayFile = pos.dayFile;
    reject.generation = pos.generation;
    reject.lineOffset = static_cast<int64_t>(offset);
    reject.line = SafeText(line, reject.raw);
    reject.reason = std::move(reason);
    return reject;
}

}  // namespace

// The reading state of one kind. source, openDay, openGeneration and identity describe the open
// file and change together; source is null when the file at pos has still to be opened.
struct CShipper::Cursor {
    const CShipKind* kind = nullptr;
    CShipPosition committed;
    CShipPosition pos;
    std::unique_ptr<CDayFileSource> source;
    std::string openDay;
    int64_t openGeneration = 0;
    // Compared with the identity found under the day file's name, to see whether the name now
    // belongs to another file.
    CFileIdentity identity;
    // The file left in the batch not yet committed, kept so a failed commit
    // can go back to it even when its name has gone.
    std::unique_ptr<CDayFileSource> retired;
    std::string retiredDay;
    int64_t retiredGeneration = 0;
    CFileIdentity retiredIdentity;

    std::vector<CLayout> layouts;
    std::string sidePath;
    uint64_t sideSize = UINT64_MAX;
    // Set once an open plain file has lost its name, since a side file under that name may then
    // belong to its successor.
    bool layoutsFrozen = false;
    // The batch columns of the last layout's fields, for the batch being filled.
    const std::vector<std::string>* mapNames = nullptr;
    std::vector<size_t> map;

    // Octets read but not yet taken, from head on; the part before head is dropped before the next
    // read.
    std::string carry;
    size_t head = 0;           // the first octet of carry not yet taken
    uint64_t carryOffset = 0;  // the file offset of carry[head]
    std::string last;          // the octets just before pos.nextOffset
    bool successorSeen = false;
    bool more = false;
    bool readFailed = false;

    // A cache of the table's columns. It is cleared after a rollback, which may have undone a
    // table or column just made.
    std::set<std::string> knownColumns;
    std::set<std::string> reportedLost;
    std::set<std::string> openFailed;  // files whose open failed, said once
    std::map<std::string, uint64_t> lastSizes;
    CKindCounters counters;
    int64_t caughtUpAt = 0;
};

// A row out of range, an unknown column and NULL all give nullopt. The view points into the row,
// so it must not outlive it.
std::optional<std::string_view> CShipBatch::Field(size_t row, const std::string& column) const {
    if (row >= rows.size()) return std::nullopt;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] != column) continue;
        size_t length = 0;
        const char* v = rows[row].Value(i, length);
        if (v == nullptr) return std::nullopt;
        return std::string_view(v, length);
    }
    return std::nullopt;
}

// Cursors are made in the order of the configuration's kinds, so one index serves both. They keep
// pointers to the kinds, so the configuration must outlive the shipper.
CShipper::CShipper(const CShipConfig& config, CShipDatabase& db, std::string collector,
                   CClock& clock)
    : config_(config), db_(db), collector_(std::move(collector)), clock_(clock) {
    for (const CShipKind& k : config_.kinds) {
        auto c = std::make_unique<Cursor>();
        c->kind = &k;
        c->committed.kind = k.name;
        c->pos = c->committed;
        c->caughtUpAt = clock_.Now();
        cursors_.push_back(std::move(c));
    }
}

CShipper::~CShipper() = default;

const CKindCounters& CShipper::Counters(size_t kind) const {
    return cursors_[kind]->counters;
}

// Used for the first connection and after a loss. Reading the positions again also settles a
// commit whose answer was lost: if it took effect, the stored position is already past the batch.
bool CShipper::Connect(std::string& error, bool& reached) {
    reached = false;
    if (!db_.Connect(error)) return false;
    reached = true;
    if (!CreateShipSchema(db_, error)) return false;
    for (auto& c : cursors_) {
        c->knownColumns.clear();
        if (!EnsureTable(db_, c->kind->table, SqlColumnNames(c->kind->layout, FixedColumnNames()),
                         c->knownColumns, error))
            return false;
    }
    std::vector<CShipPosition> positions;
    if (!LoadPositions(db_, collector_, positions, error)) return false;
    for (auto& c : cursors_) {
        // A kind with nothing stored keeps an empty day file, which makes OpenPosition start at
        // the earliest one.
        CShipPosition p;
        p.kind = c->kind->name;
        for (const CShipPosition& stored : positions)
            if (stored.kind == p.kind) p = stored;
        c->committed = p;
        Rewind(*c);
    }
    return true;
}

void CShipper::Rewind(Cursor& c) {
    c.pos = c.committed;
    // If the failed batch had finished 20270101.rad and moved on to 20270102.rad, the position is
    // back in the first file. Its source is taken again from retired, without looking for the file
    // by name.
    if (c.retired && c.retiredDay == c.pos.dayFile && c.retiredGeneration == c.pos.generation) {
        c.source = std::move(c.retired);
        c.openDay = c.retiredDay;
        c.openGeneration = c.retiredGeneration;
        c.identity = c.retiredIdentity;
    }
    c.retired.reset();
    c.carry.clear();
    c.head = 0;
    c.carryOffset = c.pos.nextOffset;
    c.successorSeen = false;
    if (!c.source || c.openDay != c.pos.dayFile || c.openGeneration != c.pos.generation) {
        c.source.reset();
        return;
    }
    std::string before, error;
    if (!c.source->Seek(static_cast<uint64_t>(c.pos.nextOffset), before, error)) {
        c.source.reset();
        return;
    }
    c.last = before;
}

// The map's order is the order of the stamps, because they are digits of one width, so upper_bound
// on a day file finds its successor. A directory that cannot be listed gives an empty map.
std::map<std::string, CShipper::Candidate> CShipper::ListDayFiles(const CShipKind& kind) const {
    std::map<std::string, Candidate> files;
    std::vector<std::string> names;
    if (!ListDirectory(config_.logDirectory, names)) return files;
    for (const std::string& name : names) {
        CCompression compression = CCompression::kNone;
        std::string base = DayFileName(name, kind.suffix, compression);
        if (base.empty()) continue;
        Candidate candidate;
        candidate.path = config_.logDirectory + "/" + name;
        candidate.compression = compression;
        CFileIdentity id;
        if (!PathIdentity(candidate.path, id)) continue;
        candidate.size = id.size;
        auto it = files.find(base);
        // While a day is being compressed both are there; the plain file is whole.
        if (it != files.end() && it->second.compression == CCompression::kNone) continue;
        if (it != files.end() && compression != CCompression::kNone) continue;
        files[base] = candidate;
    }
    return files;
}

void CShipper::LoadLayouts(Cursor& c) {
    if (c.layoutsFrozen) return;
    const std::string base = config_.logDirectory + "/" + c.pos.dayFile + ".columns";
    const std::pair<const char*, CCompression> forms[] = {
        {"", CCompression::kNone}, {".gz", CCompression::kGzip}, {".zst", CCompression::kZstd}};
    for (const auto& form : forms) {
        const std::string path = base + form.first;
        CFileIdentity id;
        if (!PathIdentity(path, id)) continue;
        // Same path and size as last time: the layouts already parsed still hold.
        if (path == c.sidePath && id.size == c.sideSize) return;
        CDayFileSource side;
        std::string error;
        if (!side.Open(path, form.second, error)) continue;
        std::string text;
        char buffer[16384];
        ssize_t n;
        while (text.size() < kSideFileLimit && (n = side.Read(buffer, sizeof buffer, error)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        c.layouts = NewestFileLayouts(ParseSideFile(text));
        // mapNames may point into the layouts just replaced, so it is cleared and TakeLine builds
        // the map again.
        c.mapNames = nullptr;
        c.sidePath = path;
        c.sideSize = id.size;
        return;
    }
    c.layouts.clear();
    c.sidePath.clear();
    c.mapNames = nullptr;
}

void CShipper::ReportLost(Cursor& c, const std::string& dayFile, uint64_t shipped) {
    if (!c.reportedLost.insert(dayFile).second) return;
    std::string text =
        config_.logDirectory + "/" + dayFile + " was removed before it was shipped to its end";
    auto known = c.lastSizes.find(dayFile);
    // A file last seen with 10,000 octets and shipped up to 7,000 lost 3,000. Without a known size
    // the warning gives no number.
    if (known != c.lastSizes.end() && known->second > shipped) {
        const uint64_t lost = known->second - shipped;
        c.counters.lostBytes += lost;
        text += ": " + std::to_string(lost) + " octets not shipped";
    }
    ShipMessage(TraceSeverity::kWarning, text);
}

// Files seen earlier between the one left and the next one found, gone since.
void CShipper::ReportSkipped(Cursor& c, const std::string& from, const std::string& to,
                             const std::map<std::string, Candidate>& files) {
    // In a move from 20270101.rad to 20270104.rad, the files of the 2nd and 3rd are reported if
    // they were seen before and are missing now. A compressed copy counts as present, because the
    // map is keyed by the plain name.
    for (auto it = c.lastSizes.upper_bound(from); it != c.lastSizes.end() && it->first < to; ++it)
        if (files.count(it->first) == 0) ReportLost(c, it->first, 0);
}

// Opens the file pos names, or the next one if that has gone, and checks that it is the file
// shipped so far. False means there is nothing to read for now; the next pass tries again.
bool CShipper::OpenPosition(Cursor& c) {
    std::map<std::string, Candidate> files = ListDayFiles(*c.kind);
    for (const auto& f : files)
        if (f.second.compression == CCompression::kNone) c.lastSizes[f.first] = f.second.size;
    if (files.empty()) return false;
    if (c.pos.dayFile.empty()) {
        c.pos.dayFile = files.begin()->first;
        c.pos.generation = 0;
        c.pos.nextOffset = 0;
    }
    auto it = files.find(c.pos.dayFile);
    if (it == files.end()) {
        auto next = files.upper_bound(c.pos.dayFile);
        if (next == files.end()) return false;
        ReportLost(c, c.pos.dayFile, static_cast<uint64_t>(c.pos.nextOffset));
        ReportSkipped(c, c.pos.dayFile, next->first, files);
        c.pos.dayFile = next->first;
        c.pos.generation = 0;
        c.pos.nextOffset = 0;
        c.pos.firstLine.clear();
        c.pos.tail.clear();
        c.last.clear();
        it = next;
    }
    auto source = std::make_unique<CDayFileSource>();
    std::string error;
    if (!source->Open(it->second.path, it->second.compression, error)) {
        // Tried again at every pass; said once.
        if (c.openFailed.insert(it->second.path).second)
            ShipMessage(TraceSeverity::kFailure, error);
        return false;
    }
    c.openFailed.erase(it->second.path);
    c.identity = CFileIdentity();
    // Taken from the open file, not from its path, so a rename in between cannot mix up two files.
    source->File().Identity(c.identity);
    c.last.clear();
    if (c.pos.nextOffset > 0) {
        std::string before;
        // A position saved without a hash is accepted on that point. The first line is compared
        // before seeking, the tail with the octets the seek hands back.
        bool same = c.pos.firstLine.empty() || OctetHash(source->FirstLine()) == c.pos.firstLine;
        same = same && source->Seek(static_cast<uint64_t>(c.pos.nextOffset), before, error);
        same = same && (c.pos.tail.empty() || OctetHash(before) == c.pos.tail);
        if (same) {
            c.last = before;
        } else {
            // A new generation keeps the rows of the two files apart, though they share the day
            // file's name and may share offsets.
            ++c.pos.generation;
            ShipMessage(TraceSeverity::kWarning,
                        it->second.path + " is not the file shipped up to offset " +
                            std::to_string(c.pos.nextOffset) + ": shipped as generation " +
                            std::to_string(c.pos.generation));
            c.pos.nextOffset = 0;
            c.pos.firstLine.clear();
            c.pos.tail.clear();
            std::string ignored;
            if (!source->Seek(0, ignored, error)) return false;
        }
    }
    c.source = std::move(source);
    c.openDay = c.pos.dayFile;
    c.openGeneration = c.pos.generation;
    c.carry.clear();
    c.head = 0;
    c.carryOffset = static_cast<uint64_t>(c.pos.nextOffset);
    c.successorSeen = false;
    c.readFailed = false;
    c.layoutsFrozen = false;
    c.sideSize = UINT64_MAX;
    c.sidePath.clear();
    LoadLayouts(c);
    return true;
}

// Turns one line into a row or a reject and moves pos past it. It returns false with pos unmoved,
// either on a database failure or, leaving error as it was, for a line whose columns the batch
// lacks.
bool CShipper::TakeLine(Cursor& c, std::string_view line, uint64_t offset, CShipBatch& batch,
                        std::string& error) {
    const CLayout* layout = LayoutAt(c.layouts, offset);
    const std::vector<std::string>& names = layout != nullptr ? layout->names : c.kind->layout;
    std::vector<CSqlValue> values;
    CSqlValue raw;
    std::string reason;
    if (SplitLine(line, names.size(), c.kind->kind == KEP_EVENTLOG, values, raw, reason)) {
        // Where this layout's fields go among the batch's columns, worked out
        // once per layout and batch. The first row names the batch's
        // columns; a line of a layout with others ends the batch before it.
        if (c.mapNames != &names) {
            const std::vector<std::string> sql = SqlColumnNames(names, FixedColumnNames());
            if (!batch.rowsBegun) {
                batch.columns = sql;
                batch.names = names;
                if (!BeginRows(c, batch, error)) return false;
            }
            c.map.clear();
            // For batch columns a, b, c and a layout with b, a the map is 1, 0.
            for (const std::string& name : sql) {
                auto at = std::find(batch.columns.begin(), batch.columns.end(), name);
                if (at == batch.columns.end()) return false;
                c.map.push_back(static_cast<size_t>(at - batch.columns.begin()));
            }
            c.mapNames = &names;
        }
        CShipRowData row;
        row.dayFile = c.pos.dayFile;
        row.generation = c.pos.generation;
        row.lineOffset = static_cast<int64_t>(offset);
        row.raw = std::move(raw);
        row.SetValues(values, c.map, batch.columns.size());
        // With a rows step the row is only held, and WriteHeldRows sends it at commit. Otherwise
        // it goes out now and is still kept, for the batch step and the counters.
        if (!rowsStep_ && !db_.AddRow(row, error)) return false;
        batch.rows.push_back(std::move(row));
    } else {
        batch.rejects.push_back(Reject(c.pos, offset, line, reason));
    }
    // Has to cover the same octets as the source's FirstLine, or OpenPosition would take the file
    // for another one.
    if (offset == 0) c.pos.firstLine = OctetHash(std::string(line.substr(0, 4096)));
    // The 2 is for CR LF: a line of 48 octets at offset 100 ends at 150.
    const uint64_t end = offset + line.size() + 2;
    batch.octets += end - offset;
    c.pos.nextOffset = static_cast<int64_t>(end);
    // The last octets before the new position, to know the file again.
    std::string recent = c.last;
    // Short lines add up across calls until 64 octets are held; a line of 70 octets leaves its
    // last 62 and CR LF.
    recent.append(line.size() > kTailOctets ? line.substr(line.size() - kTailOctets) : line);
    recent += "\r\n";
    c.last = recent.size() > kTailOctets ? recent.substr(recent.size() - kTailOctets) : recent;
    return true;
}

// Marks the batch's columns as settled. With a rows step the database is not touched yet;
// otherwise the transaction opens here, and the table is made ready first, because no other
// statement may run once db_.BeginRows has.
bool CShipper::BeginRows(Cursor& c, CShipBatch& batch, std::string& error) {
    if (rowsStep_) {
        batch.rowsBegun = true;
        return true;
    }
    if (!batch.begun && !db_.Begin(error)) return false;
    batch.begun = true;
    if (!EnsureTable(db_, c.kind->table, batch.columns, c.knownColumns, error) ||
        !db_.BeginRows(c.kind->table, batch.columns, collector_, false, error))
        return false;
    batch.rowsBegun = true;
    return true;
}

// The rows step gets the open database and may change the rows, so it runs after the table exists
// and before the rows begin to go out.
bool CShipper::WriteHeldRows(Cursor& c, CShipBatch& batch, std::string& error) {
    if (!EnsureTable(db_, c.kind->table, batch.columns, c.knownColumns, error) ||
        !rowsStep_(db_, batch, error) ||
        !db_.BeginRows(c.kind->table, batch.columns, collector_, true, error))
        return false;
    for (const CShipRowData& row : batch.rows)
        if (!db_.AddRow(row, error)) return false;
    return db_.EndRows(error);
}

// Leaves source null, so the next FillBatch opens the new file. There is one retired slot, so a
// batch may advance only once; FillBatch returns right after.
void CShipper::Advance(Cursor& c, const std::string& dayFile, int64_t generation) {
    c.retired = std::move(c.source);
    c.retiredDay = c.openDay;
    c.retiredGeneration = c.openGeneration;
    c.retiredIdentity = c.identity;
    c.pos.dayFile = dayFile;
    c.pos.generation = generation;
    c.pos.nextOffset = 0;
    c.pos.firstLine.clear();
    c.pos.tail.clear();
    c.last.clear();
    c.carry.clear();
    c.head = 0;
    c.carryOffset = 0;
    c.successorSeen = false;
}

// Takes lines until the batch is full, the file has no more for now, or it is finished. An empty
// batch with true means there was nothing to take.
bool CShipper::FillBatch(Cursor& c, CShipBatch& batch, std::string& error) {
    batch.kind = c.kind;
    c.mapNames = nullptr;
    c.more = false;
    if (!c.source && !OpenPosition(c)) return true;
    // The side file of a file that still has the name may have gained a layout.
    CFileIdentity named;
    const std::string dayPath = config_.logDirectory + "/" + c.pos.dayFile;
    if (c.source->Compression() == CCompression::kNone &&
        (!PathIdentity(dayPath, named) || named != c.identity))
        c.layoutsFrozen = true;
    LoadLayouts(c);
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        if (batch.rows.size() + batch.rejects.size() >= batchLines_ ||
            batch.octets >= batchOctets_) {
            c.more = true;
            return true;
        }
        const size_t end = c.carry.find("\r\n", c.head);
        if (end != std::string::npos) {
            std::string_view line(c.carry.data() + c.head, end - c.head);
            if (!TakeLine(c, line, c.carryOffset, batch, error)) {
                c.more = error.empty();
                return error.empty();
            }
            c.carryOffset += line.size() + 2;
            c.head = end + 2;
            continue;
        }
        if (c.carry.size() - c.head >= kLongestLine) {
            std::string_view piece(c.carry.data() + c.head, kLongestLine);
            batch.rejects.push_back(
                Reject(c.pos, c.carryOffset, piece,
                       "no CR LF in " + std::to_string(kLongestLine) + " octets"));
            c.carryOffset += kLongestLine;
            c.head += kLongestLine;
            c.pos.nextOffset = static_cast<int64_t>(c.carryOffset);
            batch.octets += kLongestLine;
            c.last.clear();
            continue;
        }
        // Dropping the taken octets here, once per read, spares moving the rest of carry for each
        // line. Views into carry end here.
        c.carry.erase(0, c.head);
        c.head = 0;
        std::string readError;
        ssize_t n = c.readFailed ? 0 : c.source->Read(buffer.data(), buffer.size(), readError);
        if (n < 0) {
            ShipMessage(TraceSeverity::kFailure, readError);
            c.readFailed = true;
            n = 0;
        }
        if (n > 0) {
            c.carry.append(buffer.data(), static_cast<size_t>(n));
            // The collector adds a layout to the side file before the first
            // line of it, so a look after the read finds it in time.
            LoadLayouts(c);
            continue;
        }
        // The end for now. A file is over once a later one exists: the
        // collector then writes to that one only. Looked at before the
        // last read, so nothing written before the look is missed.
        if (!c.successorSeen) {
            bool newGeneration = false;
            if (c.source->Compression() == CCompression::kNone) {
                CFileIdentity now;
                newGeneration = PathIdentity(dayPath, now) && now != c.identity;
            }
            if (!newGeneration) {
                std::map<std::string, Candidate> files = ListDayFiles(*c.kind);
                // No successor yet: an unfinished last line stays in carry for a later pass.
                if (files.upper_bound(c.pos.dayFile) == files.end()) return true;
            }
            c.successorSeen = true;
            continue;
        }
        if (c.head < c.carry.size()) {
            batch.rejects.push_back(Reject(c.pos, c.carryOffset,
                                           std::string_view(c.carry).substr(c.head),
                                           "torn last line: no CR LF before the file's successor"));
            c.carryOffset += c.carry.size() - c.head;
            c.pos.nextOffset = static_cast<int64_t>(c.carryOffset);
        }
        // The same name comes first: a file replaced under its name is shipped as the next
        // generation from offset 0 before any later day.
        CFileIdentity now;
        const bool newGeneration = c.source->Compression() == CCompression::kNone &&
                                   PathIdentity(dayPath, now) && now != c.identity;
        if (newGeneration) {
            Advance(c, c.pos.dayFile, c.pos.generation + 1);
        } else {
            std::map<std::string, Candidate> files = ListDayFiles(*c.kind);
            auto next = files.upper_bound(c.pos.dayFile);
            if (next == files.end()) return true;
            ReportSkipped(c, c.pos.dayFile, next->first, files);
            Advance(c, next->first, 0);
        }
        c.more = true;
        return true;
    }
}

// Rows, rejects, position and batch step share one transaction, and the cursor's committed
// position changes only after the database commits. On failure pos stays ahead until Connect
// rewinds it.
bool CShipper::Commit(Cursor& c, CShipBatch& batch, std::string& error) {
    batch.position = c.pos;
    batch.position.tail = c.pos.nextOffset > 0 ? OctetHash(c.last) : std::string();
    bool ok = batch.begun || db_.Begin(error);
    batch.begun = true;
    if (ok && batch.rowsBegun) ok = rowsStep_ ? WriteHeldRows(c, batch, error) : db_.EndRows(error);
    batch.rowsBegun = false;
    ok = ok && InsertRejects(db_, collector_, batch.rejects, error);
    ok = ok && SavePosition(db_, collector_, batch.position, error);
    ok = ok && (!step_ || step_(db_, batch, error));
    ok = ok && db_.Commit(error);
    if (!ok) {
        db_.Rollback();
        c.knownColumns.clear();
        return false;
    }
    c.pos.tail = batch.position.tail;
    c.committed = batch.position;
    c.retired.reset();
    c.counters.records += batch.rows.size();
    c.counters.rejects += batch.rejects.size();
    c.counters.shippedOctets += batch.octets;
    return true;
}

// One batch for each kind in turn, so a long backlog in one does not hold up the others. Kinds
// committed before a failure keep their progress.
CShipper::Pass CShipper::RunPass(std::string& error) {
    bool more = false;
    for (auto& cp : cursors_) {
        Cursor& c = *cp;
        CShipBatch batch;
        if (!FillBatch(c, batch, error)) {
            db_.Rollback();
            c.knownColumns.clear();
            return Pass::kDatabaseLost;
        }
        if (!c.more) c.caughtUpAt = clock_.Now();
        // A move to another file without any line still commits, to save the position.
        if (batch.rows.empty() && batch.rejects.empty() && SamePlace(c.pos, c.committed)) continue;
        if (!Commit(c, batch, error)) return Pass::kDatabaseLost;
        more = more || c.more;
    }
    return more ? Pass::kMore : Pass::kIdle;
}

// Sums the octets of plain files not yet taken. At offset 400 of a file of 1,000, with a later
// file of 300 and 50 octets waiting in carry, the backlog is 600 + 300 - 50 = 850.
void CShipper::UpdateFigures(int64_t now) {
    for (auto& cp : cursors_) {
        Cursor& c = *cp;
        uint64_t backlog = 0;
        std::map<std::string, Candidate> files = ListDayFiles(*c.kind);
        for (const auto& f : files) {
            if (f.first < c.pos.dayFile || f.second.compression != CCompression::kNone) continue;
            c.lastSizes[f.first] = f.second.size;
            uint64_t done = f.first == c.pos.dayFile ? static_cast<uint64_t>(c.pos.nextOffset) : 0;
            // Under the position's name but a later file: all of it waits.
            if (f.first == c.pos.dayFile && c.source) {
                CFileIdentity id;
                if (PathIdentity(f.second.path, id) && id != c.identity) done = 0;
            }
            // An unfinished last line is not waiting to be shipped yet.
            if (f.second.size > done) backlog += f.second.size - done;
        }
        // An open file that has lost its name is missed by the listing above, so its rest is added
        // here; the identity test keeps a file still under its name from being counted twice.
        if (c.source && c.source->Compression() == CCompression::kNone) {
            CFileIdentity id;
            if (c.source->File().Identity(id) &&
                id.size > static_cast<uint64_t>(c.pos.nextOffset)) {
                const std::string path = config_.logDirectory + "/" + c.pos.dayFile;
                CFileIdentity named;
                if (!PathIdentity(path, named) || named != c.identity)
                    backlog += id.size - static_cast<uint64_t>(c.pos.nextOffset);
            }
        }
        backlog -= std::min<uint64_t>(backlog, c.carry.size() - c.head);
        c.counters.backlogBytes = backlog;
        // The lag is zero without a backlog, and does not go negative if the clock steps back.
        c.counters.lagSeconds =
            backlog == 0 ? 0.0 : static_cast<double>(std::max<int64_t>(0, now - c.caughtUpAt));
    }
}
