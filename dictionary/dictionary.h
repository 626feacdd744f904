// The attribute dictionary, loaded once from "acctdict.dat".
//
// CDictionary owns its entries; an entry owns its values. Texts returned by
// lookups point into this storage and stay valid until the dictionary is
// destroyed. Every lookup moves the last-found cache (itsCurrent), so when
// several entries match, the result depends on the previous successful lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/attribute_id.h"
#include "common/bounded_text.h"
#include "common/collectable.h"

class CTraceStream;

// Value type codes (itsType).
enum : uint16_t { kTypeString = 0, kTypeIpaddr = 1, kTypeInteger = 2, kTypeDate = 4 };

class CDictEntryValue : public CCollectable {
  public:
    CDictEntryValue(uint16_t value, const char* name);
    bool Matches(const CDictEntryValue& probe) const;
    void Dump(CTraceStream& out) const;

    uint16_t nValue;
    BoundedText szValue;
};

class CDictEntry : public CCollectable {
  public:
    CDictEntry(CAttributeId id, const char* desc, uint16_t type, const char* format);
    bool Matches(const CDictEntry& probe) const;
    void Dump(CTraceStream& out) const;

    bool AddValueString(uint16_t value, const char* name);
    const char* GetszValue(uint16_t value) const;  // null when none
    bool GetnValue(const char* name, uint16_t& value) const;

    CAttributeId itsId;
    BoundedText itsDesc;
    BoundedText itsFormat;
    uint16_t itsType;
    COrderedList<CDictEntryValue> itsValues;
};

class CDictionary {
  public:
    CDictionary();  // empty, for tests
    // Reads the whole file; complaints go to TraceOut. Never fails as a whole.
    explicit CDictionary(const std::string& path);
    virtual ~CDictionary();

    bool HasEntries() const { return !itsEntries.IsEmpty(); }
    bool GetId(const char* name, CAttributeId& id);
    const char* GetszDesc(CAttributeId id);
    const char* GetszFormat(CAttributeId id);
    bool GetnType(CAttributeId id, uint16_t& type);
    const char* GetszValue(CAttributeId id, uint16_t value);
    void Dump(CTraceStream& out) const;

    // Used while loading.
    bool LocateId(CAttributeId id);
    bool LocateName(const char* name);
    CDictEntry* Locate(const CDictEntry& probe);
    CDictEntry* Current() const { return itsCurrent; }
    void Append(std::unique_ptr<CDictEntry> entry) { itsEntries.Append(std::move(entry)); }
    const COrderedList<CDictEntry>& Entries() const { return itsEntries; }

  private:
    void Load(const std::string& path);

    CDictEntry* itsCurrent = nullptr;
    COrderedList<CDictEntry> itsEntries;
};

// Dictionary number syntax: decimal digits, or "0x" and hex digits (saturating
// at 0x7FFFFFFF); kept as the low 16 bits. False when invalid.
bool ParseDictNumber(const std::string& text, uint16_t& out);

extern CDictionary* theDictionary;
extern CAttributeId idServerTime;
extern CAttributeId idEventId;
