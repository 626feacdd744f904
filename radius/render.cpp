#include "radius/render.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/address_text.h"
#include "common/edition.h"
#include "dictionary/dictionary.h"
#include "platform/local_time.h"
#include "radius/radius_packet.h"

int16_t TimeZoneMode = 1;

// Dates are unsigned 32-bit seconds, through the year 2106.
static_assert(sizeof(time_t) >= 8, "dates past 2038 need a 64-bit time_t");

namespace {

constexpr size_t kDefaultResultLimit = 201;
constexpr size_t kFormatLimit = 51;

size_t resultLimit = kDefaultResultLimit;
char result[kLongestRendering + 1];

// Appends to the shared result buffer and cuts the text at `limit`.
class CResultText {
  public:
    explicit CResultText(size_t limit = resultLimit) : limit_(limit) { result[0] = '\0'; }
    void Put(char c) {
        if (used_ < limit_) result[used_++] = c;
        result[used_] = '\0';
    }
    void Put(std::string_view text) {
        size_t n = text.size() < limit_ - used_ ? text.size() : limit_ - used_;
        if (n != 0) std::memcpy(result + used_, text.data(), n);  // data() may be null
        used_ += n;
        result[used_] = '\0';
    }

  private:
    size_t limit_;
    size_t used_ = 0;
};

constexpr char kHex[] = "0123456789abcdef";

bool SameKeyword(const char* text, const char* keyword) {
    for (; *text != '\0' && *keyword != '\0'; ++text, ++keyword) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char k = *keyword;
        if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
        if (c != k) return false;
    }
    return *text == *keyword;
}

// Walks a template as the print format BuildFormat makes of it would print:
// the first "%" becomes `value`, later ones "-", and the template stops once
// the format would hold kFormatLimit characters (`conversion` counting with
// its own length, as it stands in the format).
template <typename Sink>
void WalkTemplate(const char* templ, std::string_view conversion, std::string_view value,
                  Sink& out) {
    size_t produced = 0;
    bool first = true;
    for (const char* t = templ; *t != '\0' && produced < kFormatLimit; ++t) {
        if (*t != '%') {
            out.Put(*t);
            ++produced;
        } else if (first) {
            out.Put(value);
            produced += conversion.size();
            first = false;
        } else {
            out.Put('-');
            ++produced;
        }
    }
}

void PutTemplated(const char* templ, std::string_view conversion, std::string_view value) {
    CResultText out;
    if (templ == nullptr)
        out.Put(value);
    else
        WalkTemplate(templ, conversion, value, out);
}

std::string_view Decimal(uint64_t n, char (&digits)[24]) {
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    return std::string_view(digits, static_cast<size_t>(r.ptr - digits));
}

// Two or more digits with leading zeros, like "%02d".
void PutTwoDigits(char*& out, int n) {
    if (n >= 100) {
        auto r = std::to_chars(out, out + 8, n);
        out = r.ptr;
        return;
    }
    *out++ = static_cast<char>('0' + n / 10);
    *out++ = static_cast<char>('0' + n % 10);
}

void PutFourDigits(char*& out, int n) {
    PutTwoDigits(out, n / 100);
    PutTwoDigits(out, n % 100);
}

// The year of the date1..date3 forms: edition 4.3 writes years since 1900.
void PutYear(char*& out, const std::tm& tm) {
    if (kEdition43)
        PutTwoDigits(out, tm.tm_year);
    else
        PutFourDigits(out, tm.tm_year + 1900);
}

void PutText(char*& out, const char* text) {
    while (*text != '\0') *out++ = *text++;
}

// The N of a "dateN" keyword (N from 1 to 4, letters in any case); 5, the
// seconds form, for any other format.
int DateForm(const char* format) {
    static const char kStem[] = "date";
    for (int i = 0; i < 4; ++i) {
        char c = format[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kStem[i]) return 5;
    }
    if (format[4] < '1' || format[4] > '4' || format[5] != '\0') return 5;
    return format[4] - '0';
}

// One broken-down time with what the C library's conversion of it depended
// on: the mode and the zone that tzset() last put in effect. A change of TZ
// inside the process is not seen here until ResetTimeCache().
struct BrokenDownTime {
    bool valid = false;
    uint32_t seconds = 0;
    int16_t mode = 0;
    long offset = 0;
    int dst = 0;
    const char* names[2] = {};
    std::tm tm{};

    bool Holds(uint32_t t, int16_t m) const {
        return valid && seconds == t && mode == m && offset == timezone && dst == daylight &&
               names[0] == tzname[0] && names[1] == tzname[1];
    }
};

// Two entries: a record's Server_Time is the same second for every request of
// that second, next to at most a few other dates of the request.
BrokenDownTime timeCache[2];
int timeCacheVictim = 0;

const std::tm& BreakDown(uint32_t t, int16_t mode) {
    for (int i = 0; i < 2; ++i) {
        if (timeCache[i].Holds(t, mode)) {
            timeCacheVictim = 1 - i;
            return timeCache[i].tm;
        }
    }
    BrokenDownTime& e = timeCache[timeCacheVictim];
    timeCacheVictim = 1 - timeCacheVictim;
    CalendarTime(t, mode == 0, e.tm);
    // Read after the conversion: the first one initializes the zone.
    e.valid = true;
    e.seconds = t;
    e.mode = mode;
    e.offset = timezone;
    e.dst = daylight;
    e.names[0] = tzname[0];
    e.names[1] = tzname[1];
    return e.tm;
}

// A value of a length its type does not have: "0x" and its octets. The
// rendering of an octets value is whole: the trace shows all of it.
void PutOctets(const uint8_t* value, int length, size_t limit = resultLimit) {
    CResultText out(limit);
    out.Put("0x");
    for (int i = 0; i < length; ++i) {
        out.Put(kHex[value[i] >> 4]);
        out.Put(kHex[value[i] & 0xF]);
    }
}

}  // namespace

void SetRenderWidth(size_t columnWidth) {
    const size_t needed = columnWidth + kFormatLimit;
    resultLimit = needed > kDefaultResultLimit ? needed : kDefaultResultLimit;
    if (resultLimit > kLongestTemplated) resultLimit = kLongestTemplated;
}

void ResetTimeCache() {
    for (BrokenDownTime& e : timeCache) e.valid = false;
}

const char* BuildFormat(const char* templ, const char* conversion) {
    static char format[kFormatLimit + 16];
    struct Sink {
        char* out;
        char* end;
        void Put(char c) {
            if (out < end) *out++ = c;
        }
        void Put(std::string_view text) {
            for (char c : text) Put(c);
        }
    } sink{format, format + sizeof format - 1};
    std::string_view conv = conversion != nullptr ? conversion : "";
    if (templ == nullptr)
        sink.Put(conv);
    else
        WalkTemplate(templ, conv, conv, sink);
    *sink.out = '\0';
    return format;
}

uint32_t CRadiusAttribute::GetLong(const uint8_t* p) const {
    int available = 4;
    if (p == nullptr) {
        p = itsValue;
        available = itsLength;
    } else if (itsValue != nullptr && p >= itsValue && p <= itsValue + itsLength) {
        available = static_cast<int>(itsValue + itsLength - p);
    }
    if (p == nullptr) return 0;
    if (available > 4) available = 4;
    uint32_t v = 0;
    for (int i = 0; i < available; ++i) v = v << 8 | p[i];
    return v;
}

const char* CRadiusAttribute::RenderValue(CDictionary& dict, const char* format) const {
    result[0] = '\0';
    // One lookup serves the type, the format and (RenderInteger) the value
    // names: the dictionary's current entry is this attribute's from here on.
    const CDictEntry* entry = dict.LocateId(itsId) ? dict.Current() : nullptr;
    const uint16_t type = entry != nullptr ? entry->itsType : uint16_t{kTypeString};
    if (format == nullptr && entry != nullptr && entry->itsFormat)
        format = entry->itsFormat->c_str();
    switch (type) {
        case kTypeString:
            RenderText(format);
            break;
        case kTypeIpaddr:
            RenderAddress(format != nullptr ? format : "IPdot");
            break;
        case kTypeInteger:
            RenderInteger(format, entry);
            break;
        case kTypeDate:
            RenderDate(format != nullptr ? format : "Date5");
            break;
        case kTypeIpv6addr:
        case kTypeIpv6prefix:
        case kTypeIfid:
            RenderIpv6(type);
            break;
        case kTypeInteger64:
            RenderInteger64(format);
            break;
        case kTypeOctets:
            PutOctets(itsValue, itsLength, kLongestRendering);
            break;
        default:
            break;
    }
    return result;
}

void CRadiusAttribute::RenderText(const char* format) const {
    std::string_view value;
    if (itsValue != nullptr) value = reinterpret_cast<const char*>(itsValue);
    PutTemplated(format, "%s", value);
}

void CRadiusAttribute::RenderInteger(const char* format, const CDictEntry* entry) const {
    const uint32_t v = GetLong();
    char digits[24];
    if (format == nullptr || !SameKeyword(format, "value")) {
        PutTemplated(format, "%lu", Decimal(v, digits));
        return;
    }
    CResultText out;
    const char* name = entry != nullptr ? entry->GetszValue(static_cast<uint16_t>(v)) : nullptr;
    if (name != nullptr) {
        out.Put(name);
        return;
    }
    const char* desc = entry != nullptr && entry->itsDesc ? entry->itsDesc->c_str() : nullptr;
    out.Put("BAD:");
    if (desc != nullptr) out.Put(desc);
    out.Put('=');
    out.Put(Decimal(v, digits));
}

void CRadiusAttribute::RenderAddress(const char* format) const {
    const uint32_t v = GetLong();
    char text[24];
    char* out = text;
    if (SameKeyword(format, "IPhex")) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (int shift = 28; shift >= 0; shift -= 4) *out++ = kDigits[(v >> shift) & 0xF];
    } else if (SameKeyword(format, "IPdec")) {
        out = std::to_chars(text, text + sizeof text, v).ptr;
    } else {
        // A short value reads as the number of the octets it has.
        const uint8_t octets[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                   static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        out += FormatIpv4(octets, text);
    }
    CResultText().Put(std::string_view(text, static_cast<size_t>(out - text)));
}

// ipv6addr (16 octets), ipv6prefix (reserved octet, prefix length up to 128,
// at most 16 prefix octets, the rest of the address zero) and ifid (8
// octets). Any other length, or a longer prefix, shows the octets.
void CRadiusAttribute::RenderIpv6(uint16_t type) const {
    const uint8_t* v = itsValue;
    const int n = itsLength;
    char text[kIpv6TextSize + 8];
    size_t length = 0;
    if (type == kTypeIpv6addr && n == 16) {
        length = FormatIpv6(v, text);
    } else if (type == kTypeIpv6prefix && n >= 2 && n <= 18 && v[1] <= 128) {
        uint8_t address[16] = {};
        std::memcpy(address, v + 2, static_cast<size_t>(n - 2));
        length = FormatIpv6(address, text);
        text[length++] = '/';
        char digits[24];
        const std::string_view bits = Decimal(v[1], digits);
        std::memcpy(text + length, bits.data(), bits.size());
        length += bits.size();
    } else if (type == kTypeIfid && n == 8) {
        char* out = text;
        for (int i = 0; i < 8; i += 2) {
            if (i != 0) *out++ = ':';
            const unsigned group = unsigned{v[i]} << 8 | v[i + 1];
            out = std::to_chars(out, out + 4, group, 16).ptr;
        }
        length = static_cast<size_t>(out - text);
    } else {
        PutOctets(v, n);
        return;
    }
    CResultText().Put(std::string_view(text, length));
}

void CRadiusAttribute::RenderInteger64(const char* format) const {
    if (itsLength != 8) {
        PutOctets(itsValue, itsLength);
        return;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | itsValue[i];
    char digits[24];
    PutTemplated(format, "%lu", Decimal(v, digits));
}

void CRadiusAttribute::RenderDate(const char* format) const {
    const uint32_t t = GetLong();
    const int form = DateForm(format);
    if (form == 5) {
        char digits[24];
        CResultText().Put(Decimal(t, digits));
        return;
    }

    const std::tm& tm = BreakDown(t, TimeZoneMode);

    char text[48];
    char* out = text;
    auto clock = [&out, &tm](char separator) {
        PutTwoDigits(out, tm.tm_hour);
        if (separator) *out++ = separator;
        PutTwoDigits(out, tm.tm_min);
        if (separator) *out++ = separator;
        PutTwoDigits(out, tm.tm_sec);
    };
    switch (form) {
        case 1:
        case 2:
            PutTwoDigits(out, form == 1 ? tm.tm_mon + 1 : tm.tm_mday);
            *out++ = form == 1 ? '/' : '-';
            PutTwoDigits(out, form == 1 ? tm.tm_mday : tm.tm_mon + 1);
            *out++ = form == 1 ? '/' : '-';
            PutYear(out, tm);
            *out++ = ' ';
            clock(':');
            break;
        case 3:
            PutYear(out, tm);
            PutTwoDigits(out, tm.tm_mon + 1);
            PutTwoDigits(out, tm.tm_mday);
            clock('\0');
            break;
        default: {
            static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
            static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            PutText(out, kDays[tm.tm_wday]);
            *out++ = ' ';
            PutText(out, kMonths[tm.tm_mon]);
            *out++ = ' ';
            PutTwoDigits(out, tm.tm_mday);
            *out++ = ' ';
            clock(':');
            *out++ = ' ';
            PutFourDigits(out, tm.tm_year + 1900);
            break;
        }
    }
    CResultText().Put(std::string_view(text, static_cast<size_t>(out - text)));
}
