// The dictionary parser on arbitrary file contents, then the lookups, the
// listing and the rendering of values of every type over whatever it loaded.
#include <cstddef>
#include <cstdint>

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_support.h"
#include "radius/radius_packet.h"
#include "radius/render.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Text goes nowhere, but every optional line is still built.
    bVerbose = true;
    bDebug = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteFuzzInput("acctdict.dat", data, size);
    CDictionary dict(path);
    CAttributeId id;
    if (dict.GetId("User-Name", id)) {
        dict.GetszDesc(id);
        dict.GetszFormat(id);
        uint16_t type;
        dict.GetnType(id, type);
        dict.GetszValue(id, 1);
    }
    for (const CDictEntry& entry : dict.Entries()) {
        dict.GetszDesc(entry.itsId);
        dict.GetszValue(entry.itsId, 2);
    }
    dict.GetszDesc(CAttributeId(1, 1));

    // Each entry renders values cut from the input's own first octets, of
    // every length up to one past the longest a type takes (an ipv6prefix,
    // 18), at the default width and at the widest FIELD_WIDTH in turn.
    SetRenderWidth(size % 2 == 0 ? 30 : 253);
    size_t rendered = 0;
    for (const CDictEntry& entry : dict.Entries()) {
        if (++rendered > 64) break;  // a big input's entries would take long
        for (size_t length = 0; length <= 19 && length <= size; ++length) {
            CRadiusAttribute value(entry.itsId, data, static_cast<int>(length));
            value.RenderValue(dict, nullptr);
            value.RenderValue(dict, "value");
            value.RenderValue(dict, "[%]");
        }
    }
    SetRenderWidth(30);
    dict.Dump(TraceOut);
    TraceOut.Flush();
    return 0;
}
