// The attribute dictionary, loaded once from "acctdict.dat".
//
// CDictionary owns its entries; an entry owns its values. Texts returned by
// lookups point into this storage and stay valid until the dictionary is
// destroyed. Every lookup moves the last-found cache (itsCurrent), so when
// several entries match, the result depends on the previous successful lookup.
//
// Vendor dictionaries run to tens of thousands of entries, and every
// attribute of every request is looked up, so entries are indexed by
// identifier and by name as they are appended: a lookup costs the same
// whatever the size, and still answers what a search of the entries in file
// order would (the last-found entry when it matches, else the first match).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/attribute_id.h"
#include "common/bounded_text.h"
#include "common/collectable.h"
#include "dictionary/list_index.h"

class CTraceStream;

// Value type codes (itsType). 3 is never assigned; the IPv6, 64-bit and
// octets types (RFC 8044 names) come after the four classic ones.
enum : uint16_t {
    kTypeString = 0,
    kTypeIpaddr = 1,
    kTypeInteger = 2,
    kTypeDate = 4,
    kTypeIpv6addr = 5,
    kTypeIpv6prefix = 6,
    kTypeIfid = 7,
    kTypeInteger64 = 8,
    kTypeOctets = 9,  // "0x" and every octet in hex: a NUL does not end it
};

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
    ~CDictEntry() override;
    bool Matches(const CDictEntry& probe) const;
    void Dump(CTraceStream& out) const;

    bool AddValueString(uint16_t value, const char* name);
    // The first value numbered `value` (0: the first value); null when none.
    const char* GetszValue(uint16_t value) const;
    // The number of the first value named `name` (null: the first value).
    bool GetnValue(const char* name, uint16_t& value) const;
    const COrderedList<CDictEntryValue>& Values() const { return itsValues; }

    CAttributeId itsId;
    BoundedText itsDesc;
    BoundedText itsFormat;
    uint16_t itsType;

  private:
    struct ValueIndex;

    COrderedList<CDictEntryValue> itsValues;
    // The first value of each number and name; made with the first value.
    std::unique_ptr<ValueIndex> itsValueIndex;
};

class CDictionary {
  public:
    CDictionary();  // empty, for tests
    // Reads the whole file; complaints go to TraceOut. Never fails as a whole.
    explicit CDictionary(const std::string& path);
    virtual ~CDictionary();
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    bool HasEntries() const { return !itsEntries.IsEmpty(); }
    bool GetId(const char* name, CAttributeId& id);
    const char* GetszDesc(CAttributeId id);
    const char* GetszFormat(CAttributeId id);
    bool GetnType(CAttributeId id, uint16_t& type);
    const char* GetszValue(CAttributeId id, uint16_t value);
    void Dump(CTraceStream& out) const;

    // The null identifier is what an undecodable Vendor-Specific attribute
    // carries; it names no entry, so LocateId of it always fails.
    bool LocateId(CAttributeId id);
    bool LocateName(const char* name);
    // The entry matching the probe (CDictEntry::Matches, null identifier and
    // absent name as wildcards), as the loader's duplicate test asks.
    CDictEntry* Locate(const CDictEntry& probe);
    CDictEntry* Current() const { return itsCurrent; }
    void Append(std::unique_ptr<CDictEntry> entry);
    const COrderedList<CDictEntry>& Entries() const { return itsEntries; }

  private:
    static uint32_t Key(CAttributeId id) { return uint32_t{id.nClient} << 16 | id.nAttrib; }
    static size_t Mix(uint64_t k) {
        k *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(k ^ k >> 29);
    }
    struct ById {
        using Key = uint32_t;
        static bool Has(const CDictEntry&) { return true; }
        static Key Of(const CDictEntry& e) { return CDictionary::Key(e.itsId); }
        static size_t Hash(Key k) { return Mix(k); }
    };
    struct ByName {
        using Key = std::string_view;
        static bool Has(const CDictEntry& e) { return e.itsDesc.has_value(); }
        static Key Of(const CDictEntry& e) { return *e.itsDesc; }
        static size_t Hash(Key k) { return std::hash<std::string_view>()(k); }
    };
    struct ByIdAndName {
        struct Key {
            uint32_t id;
            std::string_view name;
            bool operator==(const Key& o) const { return id == o.id && name == o.name; }
        };
        static bool Has(const CDictEntry& e) { return e.itsDesc.has_value(); }
        static Key Of(const CDictEntry& e) { return {CDictionary::Key(e.itsId), *e.itsDesc}; }
        static size_t Hash(const Key& k) {
            return std::hash<std::string_view>()(k.name) ^ Mix(k.id);
        }
    };

    CDictEntry* FirstMatch(const CDictEntry& probe) const;
    void Load(const std::string& path);

    CDictEntry* itsCurrent = nullptr;
    COrderedList<CDictEntry> itsEntries;
    // The first entry, in file order, of each identifier, name and pair.
    CListIndex<CDictEntry, ById> itsById;
    CListIndex<CDictEntry, ByName> itsByName;
    CListIndex<CDictEntry, ByIdAndName> itsByIdAndName;
};

// Dictionary number syntax: decimal digits, or "0x" and hex digits (saturating
// at 0x7FFFFFFF); kept as the low 16 bits. False when invalid.
bool ParseDictNumber(const std::string& text, uint16_t& out);

extern CAttributeId idServerTime;
extern CAttributeId idEventId;
// Who sent the request, for the columns that ask for it: null when the
// dictionary does not define "Client_Address" or "Client_Name".
extern CAttributeId idClientAddress;
extern CAttributeId idClientName;
