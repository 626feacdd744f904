// A dictionary built entry by entry in a test, for the test to hand to what
// it exercises.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "dictionary/dictionary.h"

class TestDictionary {
  public:
    TestDictionary() = default;
    TestDictionary(const TestDictionary&) = delete;
    TestDictionary& operator=(const TestDictionary&) = delete;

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
};
