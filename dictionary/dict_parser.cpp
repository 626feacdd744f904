// Loading the dictionary from "acctdict.dat".
//
// Each handler either accepts its line or writes the start of a complaint
// without ending the trace line; the reader then adds the line number. So a
// bad line costs one trace line and the load goes on.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_lines.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"

namespace {

using Handler = bool (*)(const char* line, uint16_t client, CDictionary& dict);

struct TypeWord {
    const char* word;
    uint16_t code;
};

// Words are compared exactly, so "Integer" is an illegal type. A new type needs its code in
// dictionary.h and a row here, otherwise AddAttribute refuses its lines.
const TypeWord kTypes[] = {
    {"string", kTypeString}, {"integer", kTypeInteger},     {"ipaddr", kTypeIpaddr},
    {"date", kTypeDate},     {"ipv6addr", kTypeIpv6addr},   {"ipv6prefix", kTypeIpv6prefix},
    {"ifid", kTypeIfid},     {"integer64", kTypeInteger64}, {"octets", kTypeOctets},
};

bool LookupType(const std::string& word, uint16_t& code) {
    for (const TypeWord& t : kTypes) {
        if (word == t.word) {
            code = t.code;
            return true;
        }
    }
    return false;
}

// Fields are the keyword, name, number, type and an optional format. The client comes from the
// keyword's table row and not from the line, so one number can be defined under several clients.
bool AddAttribute(const char* line, uint16_t client, CDictionary& dict) {
    std::vector<std::string> f = SplitFields(line, 5);
    if (f.size() < 4) {
        TraceOut << "attribute: incomplete definition";
        return false;
    }
    const std::string& name = f[1];
    // Only a warning: it ends its own trace line, without a line number, and the entry is still
    // added. The CDictEntry constructor does the cutting.
    if (name.size() > kNameLimit) {
        TraceOut << "attribute: " << name << ": warning: name truncated to "
                 << static_cast<uint16_t>(kNameLimit) << " characters" << endl;
    }
    uint16_t number = 0;
    if (!ParseDictNumber(f[2], number)) {
        TraceOut << "attribute: " << name << "(" << f[2] << "): invalid";
        return false;
    }
    uint16_t type = 0;
    if (!LookupType(f[3], type)) {
        TraceOut << "attribute: " << name << ": illegal type: " << f[3];
        return false;
    }
    auto entry = std::make_unique<CDictEntry>(CAttributeId(number, client), name.c_str(), type,
                                              f.size() > 4 ? f[4].c_str() : nullptr);
    // The new entry serves as its own probe. When it has both an identifier and a name, both must
    // agree, so the same number under another name is accepted as a second entry.
    if (dict.Locate(*entry) != nullptr) {
        TraceOut << "attribute: " << name << ": duplicate ignored";
        return false;
    }
    dict.Append(std::move(entry));
    return true;
}

// Adds a named number to an attribute that is already loaded, so a VALUE line must come after its
// ATTRIBUTE line. The attribute is found by name alone, which is why the client goes unused.
bool AddValue(const char* line, uint16_t, CDictionary& dict) {
    std::vector<std::string> f = SplitFields(line, 4);
    if (f.size() < 4) {
        TraceOut << "value: incomplete definition";
        return false;
    }
    std::string attribute = f[1].substr(0, kNameLimit);
    const std::string& name = f[2];
    if (name.size() > kNameLimit) {
        TraceOut << "value: " << name << ": warning: name truncated to "
                 << static_cast<uint16_t>(kNameLimit) << " characters" << endl;
    }
    uint16_t number = 0;
    if (!ParseDictNumber(f[3], number)) {
        TraceOut << "value: " << name << "(" << f[3] << "): invalid";
        return false;
    }
    if (!dict.LocateName(attribute.c_str())) {
        TraceOut << "value: " << name << "(" << number << "): can't add to " << attribute;
        return false;
    }
    // LocateName has just made this attribute the current entry, so the pointer is not null; the
    // dictionary keeps ownership.
    CDictEntry* entry = dict.Current();
    uint16_t existing = 0;
    // The name is compared as stored, cut to kNameLimit, so two long names that differ only beyond
    // the limit count as duplicates.
    if (entry->GetnValue(name.c_str(), existing) || entry->GetszValue(number) != nullptr) {
        TraceOut << "value: " << name << ": duplicate ignored";
        return false;
    }
    return entry->AddValueString(number, name.c_str());
}

// Returning true keeps the reader from complaining, though nothing is stored.
bool IgnoreLine(const char*, uint16_t, CDictionary&) {
    return true;
}

struct Keyword {
    const char* word;
    uint16_t client;
    Handler handler;
};

const Keyword kKeywords[] = {
    {"ATTRIBUTE", kClientRadius, AddAttribute},
    {"ATTRIB_KEP", kClientKep, AddAttribute},
    {"ATTRIB_TACACS", kClientTacacs, AddAttribute},
    {"VALUE", 0, AddValue},
    {"TACACS_VALUE", 0, IgnoreLine},
};

const Keyword* LookupKeyword(const std::string& word) {
    for (const Keyword& k : kKeywords)
        if (word == k.word) return &k;
    return nullptr;
}

}  // namespace

bool ParseDictNumber(const std::string& text, uint16_t& out) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t value = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            // The cast matters: the ctype functions are undefined for a negative char.
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isxdigit(c)) return false;
            uint32_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
            // The test comes before the multiplication, so nothing overflows and a saturated value
            // stays saturated. "0x12345" ends as 0x2345; "0x80000000" saturates to 0x7FFFFFFF and
            // ends as 0xFFFF.
            value = value > (0x7FFFFFFFu - digit) / 16 ? 0x7FFFFFFFu : value * 16 + digit;
        }
        out = static_cast<uint16_t>(value & 0xFFFFu);
        return true;
    }
    if (text.empty()) return false;
    uint32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        // Decimal input wraps where hex saturates. Masking at each step gives the low 16 bits of
        // the full number: "65537" is 6553 * 10 + 7, cut to 1.
        value = (value * 10 + static_cast<uint32_t>(ch - '0')) & 0xFFFFu;
    }
    out = static_cast<uint16_t>(value);
    return true;
}

CDictionary::CDictionary(const std::string& path) {
    Load(path);
}

void CDictionary::Load(const std::string& path) {
    CConfigLineReader reader;
    // A failed open leaves an empty dictionary and no other sign to the caller than HasEntries()
    // being false.
    if (!reader.Open(path)) {
        TraceOut << "can't open " << path << " for reading" << asWarning << endl;
        return;
    }
    int16_t lineNumber = 0;
    while (reader.Next()) {
        ++lineNumber;
        // Skipped only after counting, so that reported numbers include comments and empty lines.
        if (reader.IsCommentOrEmpty()) continue;
        std::vector<std::string> first = SplitFields(reader.Line(), 1);
        // A line that yields no field at all is reported like an unknown keyword.
        const Keyword* keyword = first.empty() ? nullptr : LookupKeyword(first[0]);
        if (keyword == nullptr) {
            TraceOut << "invalid keyword, line: " << lineNumber << asWarning << endl;
            continue;
        }
        if (!keyword->handler(reader.Line(), keyword->client, *this)) {
            TraceOut << ", line: " << lineNumber << asWarning << endl;
        }
    }
}
