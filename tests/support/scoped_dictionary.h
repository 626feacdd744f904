// A dictionary built entry by entry in a test and installed as theDictionary
// for the test's lifetime; the previous dictionary comes back afterwards.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "dictionary/dictionary.h"
#include "support/scoped_globals.h"

class ScopedDictionary {
  public:
    ScopedDictionary() { globals_.Set(theDictionary, &dict_); }
    ScopedDictionary(const ScopedDictionary&) = delete;
    ScopedDictionary& operator=(const ScopedDictionary&) = delete;

    // Adds an entry with its named values, in order.
    CDictEntry& Add(CAttributeId id, const char* name, uint16_t type, const char* format = nullptr,
                    std::initializer_list<std::pair<uint16_t, const char*>> values = {}) {
        auto entry = std::make_unique<CDictEntry>(id, name, type, format);
        for (const auto& v : values) entry->AddValueString(v.first, v.second);
        CDictEntry& added = *entry;
        dict_.Append(std::move(entry));
        return added;
    }
    CDictionary& Dict() { return dict_; }

  private:
    CDictionary dict_;
    ScopedGlobals globals_;
};
