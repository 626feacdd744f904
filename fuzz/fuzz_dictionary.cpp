// The dictionary parser on arbitrary file contents, then the lookups and the
// listing over whatever it loaded.
#include <cstddef>
#include <cstdint>

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_support.h"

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
    dict.Dump(TraceOut);
    TraceOut.Flush();
    return 0;
}
