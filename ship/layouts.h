// Which layout a day file's line has. The collector's side file NAME.columns
// adds a line "OFFSET<TAB>name<TAB>name..." each time it opens the day file
// with another layout (or opens it new); a line of the day file has the
// layout of the last side-file line at or before its offset. A day file
// started anew under the same name begins again at offset 0, so the side
// file's lines from its last fall of offsets on belong to the newest file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ship/ship_database.h"

struct CLayout {
    uint64_t offset = 0;
    std::vector<std::string> names;  // as korvalis-columns prints them
};

// The whole lines of a side file; a torn last line and lines without a
// number before their TAB are left out.
std::vector<CLayout> ParseSideFile(const std::string& text);

// The layouts of the newest file under the name: from the last line whose
// offset is lower than the one before it.
std::vector<CLayout> NewestFileLayouts(const std::vector<CLayout>& all);

// The layout of a line at `offset`; null when none is given for it.
const CLayout* LayoutAt(const std::vector<CLayout>& layouts, uint64_t offset);

// One day-file line (without CR LF) cut into the fields of a layout of
// `names` (for KEP_EVENTLOG the last name is the message). An empty field is
// NULL. A line whose column 1 was left empty begins with one TAB more (the
// collector keeps that form), which is taken off. False, with `reason`, when
// the field count does not fit. Fields that are not valid UTF-8 are repaired
// and `raw` then holds the line as it was.
bool SplitLine(std::string_view line, size_t names, bool eventlog, std::vector<CSqlValue>& values,
               CSqlValue& raw, std::string& reason);
