// CSecretStore: memory for shared secrets. Its pages are left out of core
// dumps (MADV_DONTDUMP), and every secret in it is overwritten with zeros
// when the store is wiped, replaced or destroyed.
//
// A secret is kept as a copy; the view Keep returns stays valid until the
// store is wiped or destroyed (moving the store keeps it valid). Not
// thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class CSecretStore {
  public:
    CSecretStore() = default;
    ~CSecretStore() { Wipe(); }
    CSecretStore(const CSecretStore&) = delete;
    CSecretStore& operator=(const CSecretStore&) = delete;
    CSecretStore(CSecretStore&& other) noexcept;
    // Wipes what this store held, then takes the other's secrets.
    CSecretStore& operator=(CSecretStore&& other) noexcept;

    std::string_view Keep(std::string_view secret);
    // Overwrites every secret with zeros and gives the memory back.
    void Wipe();

  private:
    struct Chunk {
        char* base;
        size_t size;
        size_t used;
    };
    std::vector<Chunk> chunks_;
};

// Overwrites `length` octets at `data` with zeros in a way the compiler
// cannot leave out.
void WipeMemory(void* data, size_t length);
