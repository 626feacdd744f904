// CListIndex: the first element of each key in a list, found in
// constant time. Open addressing with linear probing over the elements'
// positions (4 octets a slot, at most half the slots used), so an index of
// tens of thousands of entries costs little memory next to the entries.
//
// Traits supply the key: `Key`, `Has(element)` (false: not indexed),
// `Of(element)` and `Hash(key)`. Keys must not change while indexed, and
// elements are only ever appended to the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/collectable.h"

template <typename T, typename Traits>
class CListIndex {
  public:
    using Key = typename Traits::Key;

    // Indexes the element at `position` of `list`, unless an earlier one
    // has its key: the first in list order is the one found.
    void Add(const COrderedList<T>& list, size_t position) {
        const T& element = *list.At(position);
        if (!Traits::Has(element)) return;
        if ((used_ + 1) * 2 > slots_.size()) Grow(list);
        size_t at = 0;
        if (Probe(list, Traits::Of(element), at)) return;
        slots_[at] = static_cast<uint32_t>(position + 1);
        ++used_;
    }

    // The first element with `key`, or null.
    T* Find(const COrderedList<T>& list, const Key& key) const {
        size_t at = 0;
        return Probe(list, key, at) ? list.At(slots_[at] - 1) : nullptr;
    }

  private:
    // True with the slot of `key`; false with the free slot where it would go.
    bool Probe(const COrderedList<T>& list, const Key& key, size_t& at) const {
        if (slots_.empty()) return false;
        const size_t mask = slots_.size() - 1;
        for (at = Traits::Hash(key) & mask; slots_[at] != 0; at = (at + 1) & mask)
            if (Traits::Of(*list.At(slots_[at] - 1)) == key) return true;
        return false;
    }

    void Grow(const COrderedList<T>& list) {
        std::vector<uint32_t> old(slots_.size() < 16 ? 32 : slots_.size() * 2, 0);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (uint32_t slot : old) {
            if (slot == 0) continue;
            size_t at = Traits::Hash(Traits::Of(*list.At(slot - 1))) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<uint32_t> slots_;  // position + 1; 0 is a free slot
    size_t used_ = 0;
};
