// Counts the heap allocations made while a CAllocationCount is alive, for
// tests of paths that must not allocate. The test binary replaces the global
// operator new for this; the count is off unless an object is alive.
// Single-threaded use only.
#pragma once

#include <cstddef>

class CAllocationCount {
  public:
    CAllocationCount();
    ~CAllocationCount();
    CAllocationCount(const CAllocationCount&) = delete;
    CAllocationCount& operator=(const CAllocationCount&) = delete;

    size_t Count() const;

  private:
    size_t start_;
};
