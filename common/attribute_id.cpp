/*
 * Writes an attribute identifier to the trace, client kind first.
 */
#include "common/attribute_id.h"

#include "common/trace.h"

CTraceStream& operator<<(CTraceStream& out, const CAttributeId& id) {
    return out << "Client: " << id.nClient << "  Type: " << id.nAttrib;
}
