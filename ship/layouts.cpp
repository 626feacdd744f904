/*
 * Turns the text of a side file into layouts, each an offset with its column names, picks the one
 * in force at an offset, and splits a line into values by its number of names. LayoutAt relies on
 * rising offsets, which NewestFileLayouts provides by keeping only the last rising run.
 */
#include "ship/layouts.h"

#include "ship/utf8_repair.h"

std::vector<CLayout> ParseSideFile(const std::string& text) {
    std::vector<CLayout> out;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        // Text after the last newline is left out, so a line without its end is not taken for a
        // layout.
        if (end == std::string::npos) break;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        size_t tab = line.find('\t');
        std::string_view number = line.substr(0, tab);
        // Any number of 19 digits fits in 64 bits, so std::stoull below cannot overflow and throw.
        if (number.empty() || number.size() > 19) continue;
        bool digits = true;
        for (char c : number) digits = digits && c >= '0' && c <= '9';
        if (!digits) continue;
        CLayout layout;
        layout.offset = std::stoull(std::string(number));
        if (tab != std::string_view::npos) {
            std::string_view rest = line.substr(tab + 1);
            // "120", tab, "A", tab, "B" gives offset 120 with names A and B; "120" and a tab alone
            // gives one empty name.
            for (;;) {
                size_t next = rest.find('\t');
                layout.names.emplace_back(rest.substr(0, next));
                if (next == std::string_view::npos) break;
                rest = rest.substr(next + 1);
            }
        }
        out.push_back(std::move(layout));
    }
    return out;
}

std::vector<CLayout> NewestFileLayouts(const std::vector<CLayout>& all) {
    // A falling offset starts a new run: offsets 0, 500, 0, 300 keep the last two. Equal offsets
    // stay in one run.
    size_t from = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].offset < all[i - 1].offset) from = i;
    return std::vector<CLayout>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// The last layout that starts at or before `offset` wins; null when there is none. The pointer
// refers into `layouts` and lives no longer than its elements.
const CLayout* LayoutAt(const std::vector<CLayout>& layouts, uint64_t offset) {
    const CLayout* found = nullptr;
    for (const CLayout& l : layouts)
        if (l.offset <= offset) found = &l;
    return found;
}

bool SplitLine(std::string_view line, size_t names, bool eventlog, std::vector<CSqlValue>& values,
               CSqlValue& raw, std::string& reason) {
    std::vector<std::string_view> fields;
    fields.reserve(names + 2);
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    // For an event log the last name is the message's, so 4 names mean 3 columns: 3 fields, or 4
    // with the message, each also with an empty field in front.
    const size_t columns = eventlog && names > 0 ? names - 1 : names;
    size_t first = 0;
    bool message = false;
    const size_t n = fields.size();
    if (columns == 0 && !eventlog && n == 1 && line.empty()) {
        // A table without columns writes empty lines.
    } else if (n == columns) {
    } else if (eventlog && n == columns + 1) {
        message = true;
    } else if (n == columns + 1 && fields[0].empty()) {
        first = 1;
    } else if (eventlog && n == columns + 2 && fields[0].empty()) {
        first = 1;
        message = true;
    } else {
        reason = std::to_string(n) + " fields where the layout has " + std::to_string(columns) +
                 (eventlog ? " columns and a message" : " columns");
        return false;
    }
    // Reached only when the field count fits; a rejected line leaves `values` and `raw` as they
    // were.
    values.assign(names, CSqlValue());
    bool repaired = false;
    const size_t count = columns == 0 && !eventlog ? 0 : n - first;
    for (size_t i = 0; i < count; ++i) {
        std::string_view f = fields[first + i];
        const size_t slot = message && i == count - 1 ? names - 1 : i;
        if (f.empty()) continue;
        if (IsValidUtf8(f)) {
            values[slot] = std::string(f);
        } else {
            values[slot] = RepairUtf8(f);
            repaired = true;
        }
    }
    // The original line is kept only if a field had to be repaired, since the repaired value no
    // longer shows its octets.
    raw = repaired ? CSqlValue(std::string(line)) : CSqlValue();
    return true;
}
