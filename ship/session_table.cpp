#include "ship/session_table.h"

#include <algorithm>
#include <cstdio>

#include "platform/local_time.h"

namespace {

std::string LocalTime(int64_t t) {
    std::string text;
    if (!FormatLocalTime(t, "%Y-%m-%d %H:%M:%S", text)) return "?";
    return text;
}

// C0 controls, DEL and the C1 controls in their UTF-8 form become '?'.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t Width(const std::string& text) {
    size_t width = 0;
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

}  // namespace

bool CSessionFilter::Matches(const CSessionRow& row) const {
    return (!onlineOnly || row.IsOpen()) && (!user || row.userName == user) &&
           (!nas || row.nas == *nas);
}

std::string BinaryOctets(uint64_t octets) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    while (unit < 6 && octets >> (10 * (unit + 1)) != 0) ++unit;
    if (unit == 0) return std::to_string(octets) + " B";
    const uint64_t size = uint64_t{1} << (10 * unit);
    uint64_t whole = octets / size;
    uint64_t tenths = (octets % size * 10 + size / 2) / size;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    if (whole == 1024 && unit < 6) {
        whole = 1;
        ++unit;
    }
    return std::to_string(whole) + "." + std::to_string(tenths) + " " + kUnits[unit];
}

std::string Duration(uint64_t seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

std::string FormatSessionTable(std::vector<CSessionRow> rows, int64_t now) {
    std::stable_sort(rows.begin(), rows.end(), [](const CSessionRow& a, const CSessionRow& b) {
        if (a.startTime != b.startTime) {
            if (!a.startTime || !b.startTime) return a.startTime.has_value();
            return *a.startTime > *b.startTime;
        }
        if (a.nas != b.nas) return a.nas < b.nas;
        return a.acctSessionId < b.acctSessionId;
    });

    std::vector<std::vector<std::string>> cells;
    cells.push_back({"START", "STOP", "USER", "NAS", "DURATION", "IN", "OUT"});
    for (const CSessionRow& row : rows) {
        uint64_t seconds = row.sessionTime;
        if (row.startTime && (row.IsOpen() || row.stopTime)) {
            const int64_t end = row.IsOpen() ? now : *row.stopTime;
            seconds = end > *row.startTime ? static_cast<uint64_t>(end - *row.startTime) : 0;
        }
        cells.push_back({row.startTime ? LocalTime(*row.startTime) : "-",
                         row.IsOpen()   ? "online"
                         : row.stopTime ? LocalTime(*row.stopTime)
                                        : "-",
                         row.userName ? Printable(*row.userName) : "-", Printable(row.nas),
                         Duration(seconds), BinaryOctets(row.inputOctets),
                         BinaryOctets(row.outputOctets)});
    }

    const size_t columns = cells.front().size();
    const size_t firstNumber = 4;
    std::vector<size_t> widths(columns, 0);
    for (const auto& line : cells)
        for (size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], Width(line[i]));

    std::string out;
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < columns; ++i) {
            const std::string pad(widths[i] - Width(line[i]), ' ');
            if (i > 0) text += "  ";
            text += i < firstNumber ? line[i] + pad : pad + line[i];
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
    return out;
}
