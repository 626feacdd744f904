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

bool CDictEntry::Matches(const CDictEntry& probe) const {
    return (probe.itsId.IsNull() || probe.itsId == itsId) &&
           (!probe.itsDesc || SameText(probe.itsDesc, itsDesc));
}

bool CDictEntry::AddValueString(uint16_t value, const char* name) {
    itsValues.Append(std::make_unique<CDictEntryValue>(value, name));
    return true;
}

const char* CDictEntry::GetszValue(uint16_t value) const {
    // The first match of a probe without a name; 0 matches any value.
    for (const CDictEntryValue& v : itsValues)
        if (value == 0 || v.nValue == value) return v.szValue ? v.szValue->c_str() : nullptr;
    return nullptr;
}

bool CDictEntry::GetnValue(const char* name, uint16_t& value) const {
    if (itsValues.IsEmpty()) return false;
    const CDictEntryValue* found = itsValues.Find(CDictEntryValue(0, name));
    if (!found) return false;
    value = found->nValue;
    return true;
}

CDictionary::CDictionary() = default;
CDictionary::~CDictionary() = default;

CDictEntry* CDictionary::Locate(const CDictEntry& probe) {
    if (itsCurrent && itsCurrent->Matches(probe)) return itsCurrent;
    if (itsEntries.IsEmpty()) return nullptr;
    CDictEntry* found = itsEntries.Find(probe);
    if (found) itsCurrent = found;
    return found;
}

bool CDictionary::LocateId(CAttributeId id) {
    // The cache makes the common case (same attribute as last time) one
    // comparison; test it before building a probe.
    if (itsCurrent && (id.IsNull() || itsCurrent->itsId == id)) return true;
    for (CDictEntry& e : itsEntries) {
        if (id.IsNull() || e.itsId == id) {
            itsCurrent = &e;
            return true;
        }
    }
    return false;
}

bool CDictionary::LocateName(const char* name) {
    return Locate(CDictEntry(CAttributeId(), name, 0, nullptr)) != nullptr;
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
