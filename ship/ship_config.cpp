#include "ship/ship_config.h"

#include <memory>

#include "dictionary/dictionary.h"
#include "outdef/column_names.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "ship/sql_names.h"

std::string DefaultConfigDirectory(const std::string& installed) {
    if (const char* home = EnvironmentValue("KORVALIS_HOME")) return home;
    std::string self = ExecutablePath();
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        std::string dir = self.substr(0, slash);
        if (!PathIsMissing(dir + "/outdef.dat") && !PathIsMissing(dir + "/acctdict.dat"))
            return dir;
    }
    return installed;
}

bool LoadShipConfig(const std::string& directory, CShipConfig& config, std::string& error) {
    std::string dir = directory.empty() ? std::string(".") : directory;
    if (dir.back() != '/') dir += '/';
    auto loaded = std::make_shared<CDictionary>(dir + "acctdict.dat");
    CDictionary& dictionary = *loaded;
    if (!dictionary.HasEntries()) {
        error = "no attribute in " + dir + "acctdict.dat";
        return false;
    }
    auto outdef = std::make_shared<CTableDef>(dir + "outdef.dat", dictionary);
    CTableDef& def = *outdef;
    if (def.Tables().IsEmpty()) {
        error = "no FILE line in " + dir + "outdef.dat";
        return false;
    }
    // The collector resolves a relative PATH against its current directory,
    // which a service and this program share.
    config.logDirectory = LogDirectory();
    config.timeZone = theOutdefSettings.TimeZone;
    config.dictionary = loaded;
    config.outdef = outdef;
    config.kinds.clear();
    for (int kind = 0; kind < GetnKinds(); ++kind) {
        CShipKind k;
        if (!ColumnNames(def, kind, k.layout, dictionary)) continue;
        k.kind = kind;
        k.name = GetszKindName(kind);
        k.table = SqlName(k.name);
        const char* suffix = GetszSuffix(kind);
        k.suffix = suffix != nullptr ? suffix : "";
        config.kinds.push_back(std::move(k));
    }
    return true;
}
