// The output-definition parser on arbitrary file contents, over the shipped
// dictionary, then validation, the lookups and the listing.
#include <cstddef>
#include <cstdint>

#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "fuzz/fuzz_support.h"
#include "outdef/table_def.h"

namespace {
CDictionary* dictionary = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string text = ReadRepositoryFile("config/acctdict.dat");
    std::string path =
        WriteFuzzInput("acctdict.dat", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    dictionary = new CDictionary(path);
    bVerbose = true;
    bDebug = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The settings and the kinds table are program-wide: start every input afresh.
    ResetOutdefSettings();
    ResetFileKinds();
    std::string path = WriteFuzzInput("outdef.dat", data, size);
    CTableDef def(path, *dictionary);
    def.Validate();
    CAttributeId userName;
    dictionary->GetId("User-Name", userName);
    for (int kind = 0; kind <= kFileKindEnd; ++kind) {
        uint16_t width, column;
        def.GetnTotalWidth(kind, width);
        def.GetColumn(kind, userName, column);
        def.GetFormat(kind, userName);
        def.GetColumn(kind, CAttributeId(), column);
    }
    def.Dump(TraceOut, *dictionary);
    TraceOut.Flush();
    return 0;
}
