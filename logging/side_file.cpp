#include "logging/side_file.h"

#include <string>
#include <vector>

#include "common/trace.h"
#include "outdef/column_names.h"
#include "outdef/table_def.h"
#include "platform/system.h"

namespace {

// A side file's last line is short; this much of its end always holds it.
constexpr long long kTailWindow = 64 * 1024;

// The column names of the side file's last line (after its offset and TAB),
// or false when it has no whole line.
bool LastLayout(CFileSystem& files, int fd, long long size, std::string& names, bool& torn) {
    torn = false;
    if (size <= 0) return false;
    const long long from = size > kTailWindow ? size - kTailWindow : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    ssize_t n = files.ReadAt(fd, &tail[0], tail.size(), from);
    if (n < 0) return false;
    tail.resize(static_cast<size_t>(n));
    size_t end = tail.rfind('\n');
    if (end == std::string::npos) {
        torn = !tail.empty();
        return false;
    }
    torn = end + 1 != tail.size();
    size_t begin = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string line = tail.substr(begin, end - begin);
    size_t tab = line.find('\t');
    names = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    return true;
}

}  // namespace

void RecordLayout(CTableDef& table, CDictionary& dict, CFileSystem& files, int kind,
                  const std::string& dayFile, int dayFd) {
    std::vector<std::string> names;
    if (!ColumnNames(table, kind, names, dict)) return;
    const long long offset = files.FileSize(dayFd);
    if (offset < 0) return;  // a FIFO or device has no offsets to name
    const std::string layout = JoinColumnNames(names);
    const std::string path = dayFile + ".columns";
    int fd = files.OpenRegularAppend(path);
    if (fd < 0) {
        TraceOut << "can't open " << path << " for appending" << asWarning << endl;
        return;
    }
    std::string last;
    bool torn = false;
    const bool hasLast = LastLayout(files, fd, files.FileSize(fd), last, torn);
    if (offset == 0 || !hasLast || last != layout) {
        // A line that an earlier run left torn is ended, so it is not taken
        // for a part of this one.
        std::string line = torn ? "\n" : "";
        line += std::to_string(offset) + "\t" + layout + "\n";
        ssize_t n = files.Write(fd, line.data(), line.size());
        if (n < 0 || static_cast<size_t>(n) != line.size())
            TraceOut << "can't write to " << path << asWarning << endl;
    }
    files.Close(fd);
}
