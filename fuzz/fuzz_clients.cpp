// The clients.dat parser on arbitrary file contents, then lookups and both
// authenticator computations with whatever secrets it loaded.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "radius/clients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteFuzzInput("clients.dat", data, size);
    CClientList clients(path);
    static const char* const kProbes[] = {"127.0.0.1", "10.1.2.3", "0.0.0.0", "255.255.255.255",
                                          "192.168.0.1"};
    uint8_t packet[20] = {4, 1, 0, 20};
    for (const char* probe : kProbes) {
        in_addr address{};
        inet_pton(AF_INET, probe, &address);
        const CClient* client = clients.Find(address);
        if (client == nullptr) continue;
        RequestAuthenticatorValid(packet, sizeof packet, client->secret);
        SetResponseAuthenticator(packet, sizeof packet, client->secret);
    }
    return 0;
}
