// CAttributeId: the key of dictionary entries, packet attributes and output columns.
#pragma once

#include <cstdint>

class CTraceStream;

// Client kinds (nClient).
enum : uint16_t { kClientRadius = 0, kClientKep = 1, kClientTacacs = 2 };

struct CAttributeId {
    uint16_t nAttrib = 0;  // attribute number within its client kind
    uint16_t nClient = 0;  // client kind

    constexpr CAttributeId() = default;
    constexpr CAttributeId(uint16_t attrib, uint16_t client) : nAttrib(attrib), nClient(client) {}

    // (0, 0) is the null identifier; lookups treat it as "any".
    constexpr bool IsNull() const { return nAttrib == 0 && nClient == 0; }
    constexpr bool operator==(const CAttributeId& o) const {
        return nAttrib == o.nAttrib && nClient == o.nClient;
    }
    constexpr bool operator!=(const CAttributeId& o) const { return !(*this == o); }
};

// Trace form: "Client: " nClient "  Type: " nAttrib, no end of line.
CTraceStream& operator<<(CTraceStream& out, const CAttributeId& id);
