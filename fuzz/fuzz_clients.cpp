// The clients.dat parser on arbitrary file contents, then lookups of IPv4,
// IPv6 and IPv4-mapped senders and both authenticator computations with
// whatever secrets it loaded. Every line is also read as an address on its
// own: one that parses must come back from its trace text as the same host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "fuzz/fuzz_support.h"
#include "radius/authenticators.h"
#include "radius/clients.h"
#include "radius/counters.h"

namespace {

void RoundTripAddresses(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        CNetAddress address;
        if (CNetAddress::Parse(line, address)) {
            CNetAddress again;
            if (!CNetAddress::Parse(address.Text(), again) || !again.SameHost(address))
                std::abort();
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteFuzzInput("clients.dat", data, size);
    CCounterSet counters;
    CClientList clients(counters, path);
    static const char* const kProbes[] = {
        "127.0.0.1", "10.1.2.3",    "0.0.0.0", "255.255.255.255",  "192.168.0.1",        "::1",
        "::",        "2001:db8::1", "fe80::1", "::ffff:127.0.0.1", "::ffff:192.168.0.1",
    };
    uint8_t packet[20] = {4, 1, 0, 20};
    for (const char* probe : kProbes) {
        CNetAddress address;
        if (!CNetAddress::Parse(probe, address)) std::abort();
        const CClient* client = clients.Find(address);
        if (client == nullptr) continue;
        RequestAuthenticatorValid(packet, sizeof packet, client->secret);
        SetResponseAuthenticator(packet, sizeof packet, client->secret);
    }
    RoundTripAddresses(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
