#include "dictionary/dictionary.h"

#include <cstring>

CDictionary* theDictionary = nullptr;
CAttributeId idServerTime;
CAttributeId idEventId;

namespace {

bool SameText(const BoundedText& a, const BoundedText& b) {
    return a && b && *a == *b;
}

}  // namespace

struct CDictEntry::ValueIndex {
    std::unordered_map<uint16_t, const CDictEntryValue*> byNumber;
    std::unordered_map<std::string_view, const CDictEntryValue*> byName;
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

CDictEntry::~CDictEntry() = default;

bool CDictEntry::Matches(const CDictEntry& probe) const {
    return (probe.itsId.IsNull() || probe.itsId == itsId) &&
           (!probe.itsDesc || SameText(probe.itsDesc, itsDesc));
}

bool CDictEntry::AddValueString(uint16_t value, const char* name) {
    const CDictEntryValue* added = itsValues.Append(std::make_unique<CDictEntryValue>(value, name));
    if (!itsValueIndex) itsValueIndex = std::make_unique<ValueIndex>();
    // emplace keeps an earlier value of the same number or name: the first wins.
    itsValueIndex->byNumber.emplace(value, added);
    if (added->szValue) itsValueIndex->byName.emplace(*added->szValue, added);
    return true;
}

const char* CDictEntry::GetszValue(uint16_t value) const {
    if (itsValues.IsEmpty()) return nullptr;
    // A probe number of 0 matches any value: the first one answers.
    const CDictEntryValue* found = itsValues.Front();
    if (value != 0) {
        auto it = itsValueIndex->byNumber.find(value);
        if (it == itsValueIndex->byNumber.end()) return nullptr;
        found = it->second;
    }
    return found->szValue ? found->szValue->c_str() : nullptr;
}

bool CDictEntry::GetnValue(const char* name, uint16_t& value) const {
    if (itsValues.IsEmpty()) return false;
    const CDictEntryValue* found = itsValues.Front();
    if (name != nullptr) {
        auto it = itsValueIndex->byName.find(std::string_view(name).substr(0, kNameLimit));
        if (it == itsValueIndex->byName.end()) return false;
        found = it->second;
    }
    value = found->nValue;
    return true;
}

CDictionary::CDictionary() = default;
CDictionary::~CDictionary() = default;

void CDictionary::Append(std::unique_ptr<CDictEntry> entry) {
    CDictEntry* e = itsEntries.Append(std::move(entry));
    itsById.emplace(Key(e->itsId), e);
    if (e->itsDesc) {
        itsByName.emplace(*e->itsDesc, e);
        itsByIdAndName.emplace(IdAndName{Key(e->itsId), *e->itsDesc}, e);
    }
}

CDictEntry* CDictionary::FirstMatch(const CDictEntry& probe) const {
    auto first = [](const auto& index, const auto& key) -> CDictEntry* {
        auto it = index.find(key);
        return it != index.end() ? it->second : nullptr;
    };
    if (!probe.itsDesc)
        return probe.itsId.IsNull() ? itsEntries.Front() : first(itsById, Key(probe.itsId));
    if (probe.itsId.IsNull()) return first(itsByName, std::string_view(*probe.itsDesc));
    return first(itsByIdAndName, IdAndName{Key(probe.itsId), *probe.itsDesc});
}

CDictEntry* CDictionary::Locate(const CDictEntry& probe) {
    if (itsCurrent && itsCurrent->Matches(probe)) return itsCurrent;
    CDictEntry* found = FirstMatch(probe);
    if (found) itsCurrent = found;
    return found;
}

bool CDictionary::LocateId(CAttributeId id) {
    if (id.IsNull()) return false;
    if (itsCurrent && itsCurrent->itsId == id) return true;
    auto it = itsById.find(Key(id));
    if (it == itsById.end()) return false;
    itsCurrent = it->second;
    return true;
}

bool CDictionary::LocateName(const char* name) {
    if (name == nullptr) return Locate(CDictEntry(CAttributeId(), nullptr, 0, nullptr)) != nullptr;
    const std::string_view cut = std::string_view(name).substr(0, kNameLimit);
    if (itsCurrent && itsCurrent->itsDesc && *itsCurrent->itsDesc == cut) return true;
    auto it = itsByName.find(cut);
    if (it == itsByName.end()) return false;
    itsCurrent = it->second;
    return true;
}

bool CDictionary::GetId(const char* name, CAttributeId& id) {
    if (!LocateName(name)) return false;
    id = itsCurrent->itsId;
    return true;
}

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

const char* CDictionary::GetszValue(CAttributeId id, uint16_t value) {
    if (!LocateId(id)) return nullptr;
    return itsCurrent->GetszValue(value);
}
