#include "common/attribute_id.h"

#include "app/trace.h"

CTraceStream& operator<<(CTraceStream& out, const CAttributeId& id) {
    return out << "Client: " << id.nClient << "  Type: " << id.nAttrib;
}
