/*
 * Answers lookups of attributes by identifier or name, and of the named values under each
 * attribute. Appending an entry also feeds three indexes; a lookup tries the last-found entry
 * first, then an index, and moves itsCurrent only when it succeeds. The Get methods locate an
 * entry and then read it through itsCurrent, so code that uses Current() must take it before
 * another lookup moves it. Value lookups continue inside the located entry, which has its own list
 * and index.
 */
#include "dictionary/dictionary.h"

#include <cstring>

CAttributeId idServerTime;
CAttributeId idEventId;
CAttributeId idClientAddress;
CAttributeId idClientName;

namespace {

// Two absent texts do not count as equal; the callers deal with an absent probe text, their
// wildcard, before asking.
bool SameText(const BoundedText& a, const BoundedText& b) {
    return a && b && *a == *b;
}

}  // namespace

struct CDictEntry::ValueIndex {
    struct ByNumber {
        using Key = uint16_t;
        static bool Has(const CDictEntryValue&) { return true; }
        static Key Of(const CDictEntryValue& v) { return v.nValue; }
        static size_t Hash(Key k) { return k; }
    };
    struct ByName {
        using Key = std::string_view;
        // Keeps values without a name out of the name index, since Of dereferences the text.
        static bool Has(const CDictEntryValue& v) { return v.szValue.has_value(); }
        static Key Of(const CDictEntryValue& v) { return *v.szValue; }
        static size_t Hash(Key k) { return std::hash<std::string_view>()(k); }
    };
    CListIndex<CDictEntryValue, ByNumber> byNumber;
    CListIndex<CDictEntryValue, ByName> byName;
};

CDictEntryValue::CDictEntryValue(uint16_t value, const char* name)
    : nValue(value), szValue(CopyBounded(name, kNameLimit)) {}

bool CDictEntryValue::Matches(const CDictEntryValue& probe) const {
    return (probe.nValue == 0 || probe.nValue == nValue) &&
           (!probe.szValue || SameText(probe.szValue, szValue));
}

CDictEntry::CDictEntry(CAttributeId id, const char* desc, uint16_t type, const char* format)
    : itsId(id),
      itsDesc(CopyBounded(desc, kNameLimit)),
      itsFormat(CopyBounded(format, kNameLimit)),
      itsType(type) {}

// Must stay below the definition of ValueIndex: destroying the unique_ptr needs the complete type,
// which the header only declares.
CDictEntry::~CDictEntry() = default;

bool CDictEntry::Matches(const CDictEntry& probe) const {
    return (probe.itsId.IsNull() || probe.itsId == itsId) &&
           (!probe.itsDesc || SameText(probe.itsDesc, itsDesc));
}

// Does not look for duplicates; the loader does that first. The value must be in the list before
// it is indexed, because the index is given its position. The index exists once there is a value,
// so readers test IsEmpty() before using it.
bool CDictEntry::AddValueString(uint16_t value, const char* name) {
    itsValues.Append(std::make_unique<CDictEntryValue>(value, name));
    if (!itsValueIndex) itsValueIndex = std::make_unique<ValueIndex>();
    itsValueIndex->byNumber.Add(itsValues, itsValues.Count() - 1);
    itsValueIndex->byName.Add(itsValues, itsValues.Count() - 1);
    return true;
}

const char* CDictEntry::GetszValue(uint16_t value) const {
    if (itsValues.IsEmpty()) return nullptr;
    // A probe number of 0 matches any value: the first one answers.
    const CDictEntryValue* found =
        value == 0 ? itsValues.Front() : itsValueIndex->byNumber.Find(itsValues, value);
    return found != nullptr && found->szValue ? found->szValue->c_str() : nullptr;
}

// The name is cut as the stored ones were, so a full-length name still finds its shortened entry.
// On failure `value` is left alone.
bool CDictEntry::GetnValue(const char* name, uint16_t& value) const {
    if (itsValues.IsEmpty()) return false;
    const CDictEntryValue* found =
        name == nullptr
            ? itsValues.Front()
            : itsValueIndex->byName.Find(itsValues, std::string_view(name).substr(0, kNameLimit));
    if (found == nullptr) return false;
    value = found->nValue;
    return true;
}

CDictionary::CDictionary() = default;
CDictionary::~CDictionary() = default;

// Takes ownership without a duplicate test. All three indexes must be fed here, or FirstMatch
// would miss the entry for some probes. The current entry does not move.
void CDictionary::Append(std::unique_ptr<CDictEntry> entry) {
    itsEntries.Append(std::move(entry));
    const size_t position = itsEntries.Count() - 1;
    itsById.Add(itsEntries, position);
    itsByName.Add(itsEntries, position);
    itsByIdAndName.Add(itsEntries, position);
}

// Picks the index by which parts of the probe are set; with neither set, the first entry answers.
// Key packs client and number into 32 bits: client 1, number 26 gives 65536 + 26 = 65562.
CDictEntry* CDictionary::FirstMatch(const CDictEntry& probe) const {
    if (!probe.itsDesc)
        return probe.itsId.IsNull() ? itsEntries.Front()
                                    : itsById.Find(itsEntries, Key(probe.itsId));
    if (probe.itsId.IsNull()) return itsByName.Find(itsEntries, *probe.itsDesc);
    return itsByIdAndName.Find(itsEntries, {Key(probe.itsId), *probe.itsDesc});
}

CDictEntry* CDictionary::Locate(const CDictEntry& probe) {
    if (itsCurrent && itsCurrent->Matches(probe)) return itsCurrent;
    CDictEntry* found = FirstMatch(probe);
    if (found) itsCurrent = found;
    return found;
}

// If entries A and B share an identifier, a search finds A, the earlier one. After LocateName("B")
// the current entry already fits, so B answers instead.
bool CDictionary::LocateId(CAttributeId id) {
    if (id.IsNull()) return false;
    if (itsCurrent && itsCurrent->itsId == id) return true;
    CDictEntry* found = itsById.Find(itsEntries, Key(id));
    if (found == nullptr) return false;
    itsCurrent = found;
    return true;
}

bool CDictionary::LocateName(const char* name) {
    // A probe without identifier or name matches anything: the current entry if there is one, else
    // the first.
    if (name == nullptr) return Locate(CDictEntry(CAttributeId(), nullptr, 0, nullptr)) != nullptr;
    const std::string_view cut = std::string_view(name).substr(0, kNameLimit);
    if (itsCurrent && itsCurrent->itsDesc && *itsCurrent->itsDesc == cut) return true;
    CDictEntry* found = itsByName.Find(itsEntries, cut);
    if (found == nullptr) return false;
    itsCurrent = found;
    return true;
}

bool CDictionary::GetId(const char* name, CAttributeId& id) {
    if (!LocateName(name)) return false;
    id = itsCurrent->itsId;
    return true;
}

// Null means either an unknown identifier or an entry without a name.
const char* CDictionary::GetszDesc(CAttributeId id) {
    if (!LocateId(id) || !itsCurrent->itsDesc) return nullptr;
    return itsCurrent->itsDesc->c_str();
}

const char* CDictionary::GetszFormat(CAttributeId id) {
    if (!LocateId(id) || !itsCurrent->itsFormat) return nullptr;
    return itsCurrent->itsFormat->c_str();
}

bool CDictionary::GetnType(CAttributeId id, uint16_t& type) {
    if (!LocateId(id)) return false;
    type = itsCurrent->itsType;
    return true;
}

// Only the located entry's values are searched, not those of another entry with the same
// identifier.
const char* CDictionary::GetszValue(CAttributeId id, uint16_t value) {
    if (!LocateId(id)) return nullptr;
    return itsCurrent->GetszValue(value);
}
