// korvalis --check: the configuration read by the same constructors a start
// uses, their trace lines turned into compiler-style complaints.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/server_app.h"
#include "common/config_lines.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "outdef/table_def.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"

namespace {

// Used only to find hints: a keyword missing from this list loses its "did you mean" line, but the
// check itself does not depend on it.
const char* const kOutdefKeywords[] = {
    "FILE",
    "TIME",
    "PATH",
    "DISK_LOW",
    "DISK_FULL",
    "NEW_LOG_FILE",
    "RADSEC_CA",
    "RADSEC_CERT",
    "RADSEC_KEY",
    "RADSEC_IDLE",
    "RADSEC_MAX_CONNECTIONS",
    "FIELD_WIDTH",
    "SYNC",
    "DUPLICATE_WINDOW",
    "DUPLICATE_ENTRIES",
    "DUPLICATE_CACHE",
    "STATS_FILE",
};
const char* const kDictionaryKeywords[] = {
    "ATTRIBUTE", "ATTRIB_KEP", "ATTRIB_TACACS", "VALUE", "TACACS_VALUE",
};
// Compared with the second word of a FILE line, not the first.
const char* const kFileKinds[] = {"GENERIC_RADIUS", "KEP_EVENTLOG", "KEP_CONNECTIVITY"};

// Two edits still reach FIELD_WIDTH from "FEILD_WITH": one swap and one inserted letter.
constexpr size_t kMaxHintDistance = 2;

// The trace lines written while one file is read.
class CLineCapture : public CCharSink {
  public:
    // A line may arrive in several calls, so its unfinished text waits in partial_. A null
    // character ends a line just as a newline does.
    void PutChars(const char* text, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n' || text[i] == '\0') {
                lines_.push_back(partial_);
                partial_.clear();
            } else {
                partial_ += text[i];
            }
        }
    }
    // The lines finished so far; they are taken.
    std::vector<std::string> Take() {
        // Flushing comes first so that text still held by TraceOut is counted for the file just
        // read and not for the next one.
        TraceOut.Flush();
        // A last line without a newline is ended here, or it would run into the next file's first
        // line.
        if (!partial_.empty()) PutChars("\n", 1);
        std::vector<std::string> lines;
        // The swap leaves lines_ empty, so each call returns only what was written since the one
        // before.
        lines.swap(lines_);
        return lines;
    }

  private:
    std::vector<std::string> lines_;
    std::string partial_;
};

// Converts ASCII letters only, which keeps the result independent of the locale.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, letter
// case ignored: a keyword typed in lower case is a mistake worth a hint.
size_t EditDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row 0 and
    // column 0 are pure insertions and deletions, and each other cell is built from cells already
    // filled.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = Upper(a[i - 1]) == Upper(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours in the wrong order count as one edit: "VALEU" is 1 away from "VALUE",
            // where two replacements would make it 2.
            if (i > 1 && j > 1 && Upper(a[i - 1]) == Upper(b[j - 2]) &&
                Upper(a[i - 2]) == Upper(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// The nearest of `candidates` within two edits of `word`, "" when there is
// none or `word` is one of them as it stands.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    // Starting one above the maximum lets the strict comparison below accept distances 0 to 2; on
    // a tie the earlier candidate stays.
    size_t bestDistance = kMaxHintDistance + 1;
    for (const std::string& c : candidates) {
        // This comparison respects letter case. An exact match means the complaint is about
        // something else, so no hint is given, while "value" has distance 0 from "VALUE" and does
        // get one.
        if (c == word) return std::string();
        // Cheaper than the distance, which cannot be below the length difference.
        const size_t apart =
            c.size() > word.size() ? c.size() - word.size() : word.size() - c.size();
        if (apart >= bestDistance) continue;
        const size_t distance = EditDistance(word, c);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
        }
    }
    return best;
}

// The fields of line `number` of `path`, counted as the parsers count them
// (a piece of a long line is a line).
std::vector<std::string> FieldsOfLine(const std::string& path, unsigned long number) {
    // A trace line carries only the line number, so the file is read again to get at the words. A
    // file that cannot be opened or is too short gives no fields, which the hint functions answer
    // with no hint.
    CConfigLineReader reader;
    if (!reader.Open(path)) return {};
    for (unsigned long n = 1; reader.Next(); ++n)
        if (n == number) return SplitFields(reader.Line(), 3);
    return {};
}

// The N of a trace line ending in ", line: N"; 0 when it has none.
unsigned long LineNumberOf(const std::string& text) {
    static const char kMarker[] = ", line: ";
    // The last marker is the one that counts, in case the message quotes text that contains the
    // same characters.
    const size_t at = text.rfind(kMarker);
    if (at == std::string::npos) return 0;
    const std::string digits = text.substr(at + sizeof kMarker - 1);
    // Only digits may follow up to the end: ", line: 12" gives 12, but ", line: 12 x" gives 0.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoul(digits.c_str(), nullptr, 10);
}

// Writes complaints to standard error and counts them; Check derives its exit status from the
// count. Hints are counted too, but as each follows a complaint they never turn a zero count into
// a nonzero one.
class CComplaints {
  public:
    // "<4>" is the syslog priority for a warning, which the journal takes off the line.
    explicit CComplaints(bool journal) : prefix_(journal ? "<4>" : "") {}

    void Say(const std::string& file, const std::string& text, unsigned long line = 0) {
        std::string out = prefix_ + file + ":";
        if (line != 0) out += std::to_string(line) + ":";
        out += " " + text + "\n";
        std::fputs(out.c_str(), stderr);
        ++count_;
    }
    int Count() const { return count_; }

  private:
    std::string prefix_;
    int count_ = 0;
};

std::vector<std::string> Words(const char* const* words, size_t count) {
    return std::vector<std::string>(words, words + count);
}

// For a complaint about line `fields` of outdef.dat: the keyword, column
// or file kind it was probably meant to be.
std::string OutdefHint(const std::vector<std::string>& fields,
                       const std::vector<std::string>& attributeNames) {
    if (fields.empty()) return std::string();
    // The keyword is right as it stands, so the word to doubt is the file kind after it.
    if (fields[0] == "FILE")
        return fields.size() > 1 ? Nearest(fields[1], Words(kFileKinds, std::size(kFileKinds)))
                                 : std::string();
    std::vector<std::string> candidates = Words(kOutdefKeywords, std::size(kOutdefKeywords));
    // Attribute names are candidates as well, since a line of outdef.dat may begin with a column's
    // name instead of a keyword.
    candidates.insert(candidates.end(), attributeNames.begin(), attributeNames.end());
    return Nearest(fields[0], candidates);
}

// Has the same signature as OutdefHint because report takes either one through the same function
// pointer type.
std::string DictionaryHint(const std::vector<std::string>& fields,
                           const std::vector<std::string>& attributeNames) {
    if (fields.empty()) return std::string();
    // After a correct VALUE the second word is matched against the attribute names, which Check
    // collects before it asks for a hint.
    if (fields[0] == "VALUE")
        return fields.size() > 1 ? Nearest(fields[1], attributeNames) : std::string();
    return Nearest(fields[0], Words(kDictionaryKeywords, std::size(kDictionaryKeywords)));
}

// "a.prom" gives ".", "/a.prom" gives "/" and "/x/a.prom" gives "/x".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Reads the files in order of dependence: the dictionary, outdef.dat, which needs it, the clients,
// and the RadSec files if they are wanted. A failure in one does not end the check, so a single
// run shows as many complaints as it can.
int CServerApp::Check(const std::string& commandLine) {
    const CCommandLine cl = ParseCommandLine(commandLine);
    CLineCapture capture;
    // The sink is a local object, so it has to be taken off TraceOut again before this method
    // returns.
    TraceOut.SetSink(&capture);
    CComplaints complaints(StderrIsJournal());
    FindConfiguration();
    // The report lambda holds this by reference; it is filled before the first report.
    std::vector<std::string> attributeNames;

    // Each trace line written while `file` was read is a complaint about it,
    // with a hint where a word of its line is close to a word that would do.
    auto report =
        [&](const std::string& file, const std::string& path,
            std::string (*hint)(const std::vector<std::string>&, const std::vector<std::string>&)) {
            for (const std::string& text : capture.Take()) {
                const unsigned long line = LineNumberOf(text);
                complaints.Say(file, text, line);
                // Without a line number there is no line to fetch words from.
                if (line == 0 || hint == nullptr) continue;
                const std::string nearest = hint(FieldsOfLine(path, line), attributeNames);
                if (!nearest.empty()) complaints.Say(file, "did you mean " + nearest + "?", line);
            }
        };
    auto firstLine = [](int messageId) {
        const std::string text = MessageText(messageId);
        // A message may have several lines, but a complaint takes up one; without a newline the
        // whole text is used.
        return text.substr(0, text.find('\n'));
    };

    const std::string dictionaryPath = m_szBaseDir + "acctdict.dat";
    dictionary_ = std::make_unique<CDictionary>(dictionaryPath);
    for (const CDictEntry& entry : dictionary_->Entries())
        if (entry.itsDesc) attributeNames.push_back(*entry.itsDesc);
    report("acctdict.dat", dictionaryPath, DictionaryHint);
    const bool haveDictionary = dictionary_->HasEntries();
    if (!haveDictionary) {
        complaints.Say("acctdict.dat", firstLine(2001));
    } else {
        if (!dictionary_->GetId("Server_Time", idServerTime))
            complaints.Say("acctdict.dat", firstLine(2003));
        if (!dictionary_->GetId("Event_Id", idEventId))
            complaints.Say("acctdict.dat", firstLine(2004));
    }

    const std::string outdefPath = m_szBaseDir + "outdef.dat";
    bool radsecWanted = !cl.radsecListen.empty();
    if (haveDictionary) {
        tableDef_ = std::make_unique<CTableDef>(outdefPath, *dictionary_);
        report("outdef.dat", outdefPath, OutdefHint);
        // The constructor's trace lines were taken just above, so the report inside this branch
        // brings out only those Validate added, ahead of the summary message.
        if (!tableDef_->Validate()) {
            report("outdef.dat", outdefPath, OutdefHint);
            complaints.Say("outdef.dat", firstLine(2002));
        } else if (theOutdefSettings.MaxColumns == 0) {
            complaints.Say("outdef.dat", firstLine(2005));
        }
        const COutdefSettings& s = theOutdefSettings;
        // Without a PATH the log directory is the current one, as in the housekeeping code.
        const std::string logDir = s.LogFilePath ? *s.LogFilePath : std::string(".");
        if (const int error = DirectoryProblem(logDir, true); error != 0)
            complaints.Say("outdef.dat", "PATH " + logDir + ": " + std::strerror(error));
        if (s.StatsFilePath) {
            // The directory is tested, not the file, as the file need not exist yet.
            const std::string dir = DirectoryOf(*s.StatsFilePath);
            if (const int error = DirectoryProblem(dir, false); error != 0)
                complaints.Say("outdef.dat", "STATS_FILE " + *s.StatsFilePath + ": directory " +
                                                 dir + ": " + std::strerror(error));
        }
        // Any one of the three settings is enough, so an incomplete set is examined and not passed
        // over.
        radsecWanted =
            radsecWanted || !s.RadsecCa.empty() || !s.RadsecCert.empty() || !s.RadsecKey.empty();
    } else {
        complaints.Say("outdef.dat", "not checked: the dictionary has no attribute");
    }

    const std::string clientsPath = m_szBaseDir + "clients.dat";
    // Has to exist before the client list, which is constructed with a reference to it.
    counters_ = std::make_unique<CCounterSet>();
    clients_ = std::make_unique<CClientList>(*counters_, clientsPath);
    report("clients.dat", clientsPath, nullptr);
    if (!clients_->Loaded() || !clients_->HasClients())
        complaints.Say("clients.dat", firstLine(2010));

    if (radsecWanted && haveDictionary) {
        // Trace lines from this step are reported under outdef.dat, where the RADSEC_ settings
        // stand. The peers are loaded even if this fails, so both problems show up in one run.
        const std::string tlsWhy = LoadRadsecTls();
        report("outdef.dat", outdefPath, nullptr);
        if (!tlsWhy.empty()) complaints.Say("outdef.dat", "RadSec: " + tlsWhy);
        const std::string peersPath = m_szBaseDir + "radsec.dat";
        const std::string peersWhy = LoadRadsecPeers();
        report("radsec.dat", peersPath, nullptr);
        if (!peersWhy.empty()) complaints.Say("radsec.dat", "RadSec: " + peersWhy);
    }

    // Taken off before the objects are destroyed, so that lines traced during clean-up do not
    // count as complaints.
    TraceOut.SetSink(nullptr);
    DestroyObjects();
    return complaints.Count() == 0 ? kExitClosed : kExitStartupFailed;
}
