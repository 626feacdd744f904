/*
 * Keeps copies of secrets in anonymous mappings, each filled from front to back. Only the last
 * chunk takes new secrets; earlier ones stay as they are until Wipe zeroes and unmaps them all. A
 * chunk never moves or grows, so growing or moving the vector leaves the views valid.
 */
#include "platform/secret_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {

constexpr size_t kChunkSize = 4096;

size_t PageRounded(size_t n) {
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : kChunkSize;
    // Rounds up to whole pages: with pages of 4096, 4097 gives 8192 / 4096 * 4096 = 8192.
    return (n + p - 1) / p * p;
}

}  // namespace

void WipeMemory(void* data, size_t length) {
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}

CSecretStore::CSecretStore(CSecretStore&& other) noexcept : chunks_(std::move(other.chunks_)) {
    other.chunks_.clear();
}

CSecretStore& CSecretStore::operator=(CSecretStore&& other) noexcept {
    if (this != &other) {
        // This must come before the assignment, which would drop the only pointers to mappings
        // that still hold secrets.
        Wipe();
        chunks_ = std::move(other.chunks_);
        other.chunks_.clear();
    }
    return *this;
}

std::string_view CSecretStore::Keep(std::string_view secret) {
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < secret.size()) {
        // Pages of their own, so that leaving them out of a dump takes
        // nothing else with them.
        size_t size = PageRounded(secret.size() > kChunkSize ? secret.size() : kChunkSize);
        void* base =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        // An older kernel without MADV_DONTDUMP still gets the wiping.
        madvise(base, size, MADV_DONTDUMP);
        chunks_.push_back(Chunk{static_cast<char*>(base), size, 0});
    }
    Chunk& chunk = chunks_.back();
    char* at = chunk.base + chunk.used;
    if (!secret.empty()) memcpy(at, secret.data(), secret.size());
    chunk.used += secret.size();
    return std::string_view(at, secret.size());
}

void CSecretStore::Wipe() {
    for (Chunk& c : chunks_) {
        WipeMemory(c.base, c.used);
        munmap(c.base, c.size);
    }
    chunks_.clear();
}
