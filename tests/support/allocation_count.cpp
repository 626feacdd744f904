/*
 * Replaces the global allocation operators with malloc and free and counts requests while at least
 * one CAllocationCount exists. The total is never reset; an object remembers it at its start and
 * reports the growth, so nested objects can overlap.
 */
#include "support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

size_t gAllocations = 0;
int gCounting = 0;

void* Allocate(size_t size) {
    if (gCounting > 0) ++gAllocations;
    // malloc(0) may return null, which would be taken for a failure here.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
// Does not use Allocate, which throws; here a failure must return null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (gCounting > 0) ++gAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (gCounting > 0) ++gAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

CAllocationCount::CAllocationCount() : start_(gAllocations) {
    ++gCounting;
}
CAllocationCount::~CAllocationCount() {
    --gCounting;
}
size_t CAllocationCount::Count() const {
    return gAllocations - start_;
}
