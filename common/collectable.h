// Elements of the system's lists, and the one container that owns them.
//
// COrderedList keeps owning pointers in insertion order. Find(probe) returns
// the first element, from the front, whose Matches(probe) is true; the probe
// is a temporary element of the same class whose zero or absent fields mean
// "any". The list itself is never hashed or sorted and Find is linear; the
// short lists rely on the caches in front of them (last found element), and
// the dictionary, which can be long, keeps indexes beside its lists that
// answer as Find would (dictionary/list_index.h).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class CCollectable {
  public:
    virtual ~CCollectable() = default;
};

template <typename T>
class COrderedList {
  public:
    COrderedList() = default;
    COrderedList(const COrderedList&) = delete;
    COrderedList& operator=(const COrderedList&) = delete;
    COrderedList(COrderedList&&) = default;
    COrderedList& operator=(COrderedList&&) = default;

    // Takes ownership; returns the element for the caller's convenience.
    T* Append(std::unique_ptr<T> element) {
        items_.push_back(std::move(element));
        return items_.back().get();
    }
    size_t Count() const { return items_.size(); }
    // Room for `count` elements in all, so appending up to there does not reallocate.
    void Reserve(size_t count) { items_.reserve(count); }
    bool IsEmpty() const { return items_.empty(); }

    template <typename Probe>
    T* Find(const Probe& probe) const {
        for (const auto& item : items_)
            if (item->Matches(probe)) return item.get();
        return nullptr;
    }

    template <typename Fn>
    void Apply(Fn&& fn) const {
        for (const auto& item : items_) fn(*item);
    }

    void Clear() { items_.clear(); }

    T* At(size_t i) const { return items_[i].get(); }
    T* Front() const { return items_.empty() ? nullptr : items_.front().get(); }

    // Plain forward iteration over the elements (T&).
    class const_iterator {
      public:
        explicit const_iterator(typename std::vector<std::unique_ptr<T>>::const_iterator it)
            : it_(it) {}
        T& operator*() const { return **it_; }
        T* operator->() const { return it_->get(); }
        const_iterator& operator++() {
            ++it_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return it_ != o.it_; }
        bool operator==(const const_iterator& o) const { return it_ == o.it_; }

      private:
        typename std::vector<std::unique_ptr<T>>::const_iterator it_;
    };
    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }

  private:
    std::vector<std::unique_ptr<T>> items_;
};

// A resettable cursor over a list, for the packets' FirstAttribute/NextAttribute.
template <typename T>
class COrderedListIterator {
  public:
    explicit COrderedListIterator(const COrderedList<T>& list) : list_(&list) {}
    void Reset() { next_ = 0; }
    T* Next() { return next_ < list_->Count() ? list_->At(next_++) : nullptr; }

  private:
    const COrderedList<T>* list_;
    size_t next_ = 0;
};
