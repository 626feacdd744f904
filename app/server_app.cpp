/*
 * Takes the collector from its command line to its exit status. Initialize reads the configuration
 * and checks the disk, and the collecting objects are made once any low-space warning has been
 * confirmed. That may happen inside Run, so Initialize can return true with the start-up still
 * unfinished. Once running, signals, the housekeeping timer and the sockets all act through the
 * one event loop, and a request to stop only ends that loop. Start-up failures set a flag that
 * Terminate turns into the exit status after it has taken the objects down, users before what they
 * use.
 */
#include "app/server_app.h"

#include <signal.h>

#include <cstdlib>
#include <string_view>

#include "app/command_line.h"
#include "app/housekeeping.h"
#include "app/plain_trace_writer.h"
#include "common/config_lines.h"
#include "common/trace.h"
#include "dictionary/dictionary.h"
#include "logging/collector.h"
#include "logging/logger.h"
#include "net/acct_socket.h"
#include "net/dgram_socket.h"
#include "net/radsec_listener.h"
#include "net/socket_errors.h"
#include "outdef/table_def.h"
#include "platform/directory_watch.h"
#include "platform/event_loop.h"
#include "platform/file_syncer.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "radius/clients.h"
#include "radius/counters.h"
#include "radius/duplicate_cache.h"
#include "radius/radsec_peers.h"
#include "radius/render.h"
#include "tls/gnutls_server.h"

namespace {

struct MessageEntry {
    int id;
    const char* text;
};

// The ids are the values of StartupMessage. An enumerator without a row here would bring up an
// empty message box, since MessageText finds nothing for it.
const MessageEntry kMessages[] = {
    {2000,
     "Unable to initialize winsock.  Please exit Windows\nand reboot the computer to correct "
     "this problem."},
    {2001, "Unable to create dictionary class.\nApplication will terminate."},
    {2002, "Unable to create table definition.\nApplication will terminate."},
    {2003, "Unable to locate Server-Time in dictionary.\nApplication will terminate."},
    {2004, "Unable to locate Attrib-Id in dictionary.\nApplication will terminate."},
    {2005, "Unable to create logger object.\nApplication will terminate."},
    {2006,
     "Unable to initialize the winsock object.  Please exit\nWindows and reboot the computer to "
     "correct this problem."},
    {2007, "Diskspace (%1MB) below critical level.\nApplication will terminate."},
    {2008, "Warning: Diskspace (%1MB) is below configured low level."},
    {2009, "Could not locate entry for \"%1\" in services file."},
    {2010, "Unable to load client list.\nApplication will terminate."},
    {2011, "Unable to start RadSec: %1.\nApplication will terminate."},
    {2012, "Unable to receive on %1.\nApplication will terminate."},
};

}  // namespace

std::string MessageText(int messageId, const std::string& argument) {
    for (const MessageEntry& m : kMessages) {
        if (m.id != messageId) continue;
        std::string text = m.text;
        size_t at = text.find("%1");
        // Replaces the first "%1" only, and a text without one ignores the argument. Id 2007 with
        // "12" gives "Diskspace (12MB) below critical level." and its second line.
        if (at != std::string::npos) text.replace(at, 2, argument);
        return text;
    }
    return std::string();
}

std::string FindBaseDirectory(const std::string& executablePath, const char* home) {
    // A variable that is set but empty still counts as given and means the current directory. It
    // gets no slash, which would turn it into the root directory.
    if (home != nullptr) {
        std::string dir = home;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        return dir;
    }
    size_t slash = executablePath.rfind('/');
    // For "/opt/k/korvalis" the name starts at 7, so the result is "/opt/k/" with its slash kept.
    // A bare "korvalis" starts at 0 and gives "".
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string name = executablePath.substr(nameAt);
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (name != "KORVALIS") return std::string();
    return executablePath.substr(0, nameAt);
}

// Passed to the collector as a callback, so each call looks at the logger and the disk as they are
// then. The comparison is strict, matching the start-up check: with a mark of 50, 50 MB refuses
// and 51 MB accepts. The disk is not queried when the logger already says no.
bool RecordsCanBeWritten(const Logger* logger, CDiskSpace& disk) {
    if (logger != nullptr && !logger->CanRecord()) return false;
    return GetFreeDiskMB(disk) > theOutdefSettings.DiskFullSpace;
}

std::string DuplicateCachePath(const BoundedText& configured, const char* stateDirectory) {
    // A configured path is taken as it is, without adding a directory or a file name.
    if (configured) return *configured;
    // Without a colon, find returns npos and substr keeps the whole string. "/a/b:/c" gives "/a/b"
    // and so "/a/b/korvalis.dup". An unset variable, an empty one or a leading colon leaves this
    // empty, which selects the relative name below.
    const std::string first =
        stateDirectory != nullptr
            ? std::string(stateDirectory).substr(0, std::string(stateDirectory).find(':'))
            : std::string();
    if (first.empty()) return "korvalis.dup";
    return first + (first.back() == '/' ? "" : "/") + "korvalis.dup";
}

namespace {

// "x.dup" gives ".", "/x.dup" gives "/" and "/a/x.dup" gives "/a", so the result is never empty
// and can be compared as a directory.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The cache file must not sit among the day files, where a rotation,
// compression or retention job would take it.
std::string UsableCachePath(const std::string& path, CFileSystem& files) {
    // An unset log path stands for the current directory, so a cache with a bare file name is
    // turned down in that case too.
    const BoundedText& logDir = theOutdefSettings.LogFilePath;
    if (!files.SameFile(DirectoryOf(path), logDir ? *logDir : std::string("."))) return path;
    TraceOut << "duplicate cache " << path << " would be in the log directory; kept in memory only"
             << asWarning << endl;
    return std::string();
}

}  // namespace

CServerApp::CServerApp(const CSystem& system) : system_(system) {}

// Runs DestroyObjects again after Terminate, or for the first time if Terminate was not called. A
// second pass finds null pointers and cleared flags and does nothing.
CServerApp::~CServerApp() {
    DestroyObjects();
    TraceOut.Flush();
    // The trace is global and doc_ is a member, so a sink left in place would point at a destroyed
    // document. A sink that someone else has set meanwhile is left alone.
    if (TraceOut.Sink() == &doc_) TraceOut.SetSink(nullptr);
    plainWriter_.reset();
    ui_.reset();
}

void CServerApp::DestroyObjects() {
    // The RadSec connections go with the endpoint, before what their
    // requests would reach.
    radsecListener_.reset();
    radsecPeers_.reset();
    radsecTls_.reset();
    acctSocket_.reset();
    // The timer's callback dereferences housekeeping_, so the timer must be gone before that
    // object is.
    if (m_nTimerId != 0) {
        loop_.RemoveTimer(m_nTimerId);
        m_nTimerId = 0;
    }
    housekeeping_.reset();
    // The endpoints above hold a reference to the collector, and it holds the duplicate cache, the
    // client list and the logger, so it goes between them.
    collector_.reset();
    duplicates_.reset();
    // What the endpoint left open goes with the application.
    if (socketsOpened_) SockCloseAll();
    socketsOpened_ = false;
    clients_.reset();
    counters_.reset();
    logger_.reset();
    // After everything that was handed them.
    tableDef_.reset();
    dictionary_.reset();
    // The logger was given plain pointers to the watch and the syncer, so both must outlast it.
    logDirWatch_.reset();
    fileSyncer_.reset();
}

// Returns false so that a caller can end its step with "return Fail(...)". The caller's objects
// stay as they are until DestroyObjects.
bool CServerApp::Fail(StartupMessage message, const std::string& argument) {
    failed_ = true;
    ui_->MessageBox(MessageText(message, argument), true);
    // Set before the callback is registered: if the callback ran at once, setting the flag
    // afterwards would leave it on for good and Initialize would report a box still waiting.
    awaitingBox_ = true;
    ui_->AfterMessageBoxes([this] {
        awaitingBox_ = false;
        DestroyMainWindow();
    });
    return false;
}

bool CServerApp::FailForFile(StartupMessage message, const char* fileName) {
    // A file that exists but cannot be used gets the plain message only. The note is for a wrong
    // directory, and it comes before the box so that the reason is read first.
    if (PathIsMissing(m_szBaseDir + fileName)) {
        std::string dir = m_szBaseDir.empty() ? CurrentDirectory() : m_szBaseDir;
        // Drops the slash of the prefix for display, "/etc/k/" becoming "/etc/k", but keeps a lone
        // "/".
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        ui_->Note(std::string("no ") + fileName + " in " + dir + " (" + baseDirOrigin_ +
                  "); set KORVALIS_HOME to the directory of acctdict.dat, outdef.dat and "
                  "clients.dat");
    }
    return Fail(message);
}

namespace {

// The most trace lines a second that a headless collector copies to standard
// error: a flood of refused requests must not flood the system log.
constexpr int kStderrLinesPerSecond = 100;

// Headless, a message box is a line of the trace copy on standard error, so
// it comes after what that copy held back and carries its priority.
class CStderrUserInterface : public CUserInterface {
  public:
    explicit CStderrUserInterface(CPlainTraceWriter& writer) : writer_(writer) {}
    void MessageBox(const std::string& text, bool stopIcon) override {
        writer_.WriteLine(HeadlessMessageLine(text),
                          stopIcon ? TraceSeverity::kFailure : TraceSeverity::kWarning);
    }
    // It tells why the start-up failure that follows it happened.
    void Note(const std::string& text) override {
        writer_.WriteLine(HeadlessMessageLine(text), TraceSeverity::kFailure);
    }

  private:
    // Refers to the application's plainWriter_, which CreateMainWindow therefore makes before this
    // object.
    CPlainTraceWriter& writer_;
};

}  // namespace

void CServerApp::CreateMainWindow() {
    // Set first, so that whatever is traced while the user interface is being made already reaches
    // the document.
    TraceOut.SetSink(&doc_);
    // A factory may return null, and the headless default is then used as if there were no
    // factory.
    if (uiFactory_) ui_ = uiFactory_(*this);
    if (ui_) return;
    if (m_bWindowMode) {
        ui_ = std::make_unique<CHeadlessUserInterface>();
        plainWriter_ = std::make_unique<CPlainTraceWriter>(doc_, stdout);
        return;
    }
    CPlainTraceWriter::Options options;
    options.priorityPrefix = StderrIsJournal();
    options.linesPerSecond = kStderrLinesPerSecond;
    plainWriter_ =
        std::make_unique<CPlainTraceWriter>(doc_, stderr, options, system_.clock, &loop_);
    ui_ = std::make_unique<CStderrUserInterface>(*plainWriter_);
}

// Destroys none of the application's objects, so it can be called from within one of them, as
// housekeeping does from its tick. They go in Terminate, after the loop has returned.
void CServerApp::DestroyMainWindow(ExitStatus status) {
    if (ui_) ui_->DestroyMainWindow();
    loop_.Quit(status);
}

void CServerApp::Reload() {
    if (clients_) {
        // Read into a separate list, so the one in force is untouched until the new file has
        // proved usable.
        CClientList fresh(*counters_, m_szBaseDir + "clients.dat");
        // A file that loads but names no client is refused like one that cannot be read.
        if (fresh.Loaded() && fresh.HasClients()) {
            // In place, so what holds the list sees the new one; the old secrets are wiped.
            clients_->Replace(std::move(fresh));
            TraceOut << "SIGHUP: client list reloaded, " << static_cast<uint32_t>(clients_->Count())
                     << " clients" << endl;
        } else {
            TraceOut << "SIGHUP: client list not reloaded, the old one stays in force" << asWarning
                     << endl;
        }
    }
    if (logger_) {
        TraceOut << "SIGHUP: " << static_cast<uint32_t>(logger_->ReopenAll())
                 << " day files reopened" << endl;
    }
}

void CServerApp::FindConfiguration() {
    const char* home = EnvironmentValue("KORVALIS_HOME");
    m_szBaseDir = FindBaseDirectory(ExecutablePath(), home);
    // Tests the same conditions in the same order as FindBaseDirectory, so the wording names the
    // rule that chose the directory. Change the two together.
    baseDirOrigin_ = home != nullptr       ? "named by KORVALIS_HOME"
                     : m_szBaseDir.empty() ? "the current directory"
                                           : "the program's directory";
}

bool CServerApp::Initialize(const CCommandLine& cl) {
    if (ReadConfiguration(cl)) {
        // The port is opened only once the low-space warning has been confirmed.
        awaitingBox_ = true;
        // The command line is captured by value because the callback may run from inside Run, when
        // the caller's object need not exist any more.
        ui_->AfterMessageBoxes([this, cl] {
            // Cleared before StartCollecting, not after: a failure in there sets the flag again
            // for its own box, and that must not be wiped out.
            awaitingBox_ = false;
            StartCollecting(cl);
        });
    }
    // StartCollecting's result cannot be returned from the callback, so the outcome is read from
    // the flags. A failure whose box is still open also gives true, and Run then has to turn the
    // loop until it is confirmed.
    return started_ || awaitingBox_;
}

bool CServerApp::ReadConfiguration(const CCommandLine& cl) {
    ApplyCommandLine(cl);
    doc_.SetMaxLines(nMaxLines);
    m_bWindowMode = cl.bWindowMode;

    // A stop request during start-up is kept and honoured as soon as the loop runs.
    for (int signo : {SIGTERM, SIGINT}) loop_.AddSignal(signo, [this] { DestroyMainWindow(); });
    loop_.AddSignal(SIGHUP, [this] { Reload(); });
    // A trace reader that goes away must not end the collector.
    loop_.AddSignal(SIGPIPE, [] {});

    // Must come before the first step that can fail, because Fail and FailForFile show their text
    // through ui_.
    CreateMainWindow();

    FindConfiguration();

    // The dictionary comes first because the table definition is built from it.
    dictionary_ = std::make_unique<CDictionary>(m_szBaseDir + "acctdict.dat");
    if (!dictionary_->HasEntries()) return FailForFile(kMsgNoDictionary, "acctdict.dat");
    if (!dictionary_->GetId("Server_Time", idServerTime)) {
        return Fail(kMsgNoServerTime);
    }
    if (!dictionary_->GetId("Event_Id", idEventId)) {
        return Fail(kMsgNoEventId);
    }
    // Optional: a dictionary of an earlier release does not define them.
    idClientAddress = idClientName = CAttributeId();
    dictionary_->GetId("Client_Address", idClientAddress);
    dictionary_->GetId("Client_Name", idClientName);

    tableDef_ = std::make_unique<CTableDef>(m_szBaseDir + "outdef.dat", *dictionary_);
    if (!tableDef_->Validate()) return FailForFile(kMsgNoTableDef, "outdef.dat");
    // The settings are passed on only after outdef.dat has been validated. The disk marks and the
    // duplicate cache settings are read from the same place further on.
    TimeZoneMode = theOutdefSettings.TimeZone;
    SetRenderWidth(theOutdefSettings.FieldWidth);

    // Before the clients, which take their rows from it.
    counters_ = std::make_unique<CCounterSet>();
    clients_ = std::make_unique<CClientList>(*counters_, m_szBaseDir + "clients.dat");
    if (!clients_->Loaded() || !clients_->HasClients())
        return FailForFile(kMsgNoClients, "clients.dat");

    uint16_t free = GetFreeDiskMB(system_.disk);
    // With marks of 10 and 50, 10 MB ends the start-up, 11 to 50 MB brings the warning, and 51 MB
    // passes silently.
    if (free <= theOutdefSettings.DiskFullSpace) {
        return Fail(kMsgDiskCritical, std::to_string(free));
    }
    if (free <= theOutdefSettings.DiskLowSpace)
        ui_->MessageBox(MessageText(kMsgDiskLow, std::to_string(free)), false);
    // True after the warning as well; Initialize waits for its confirmation before going on.
    return true;
}

bool CServerApp::StartCollecting(const CCommandLine& cl) {
    logger_ = std::make_unique<Logger>(*tableDef_, *dictionary_, system_.clock, system_.files);
    if (!logger_->CheckInit()) return Fail(kMsgNoLogger);
    // Made before the endpoint, so its watcher comes first in a pass: a
    // removal already reported is dealt with before the next datagram.
    logDirWatch_ = MakeInotifyWatch(loop_, [this](unsigned changes) {
        if (logger_) logger_->OnDirectoryChange(changes);
    });
    logger_->SetDirectoryWatch(logDirWatch_.get());
    // Without the thread the tick syncs on the spot, as it always could.
    fileSyncer_ = MakeThreadSyncer(loop_);
    logger_->SetFileSyncer(fileSyncer_.get());

    // Set before any socket is made, so that DestroyObjects closes what a Create that failed
    // halfway left open.
    socketsOpened_ = true;

    collector_ = std::make_unique<CCollector>(
        *logger_, *dictionary_, *tableDef_, clients_.get(), *counters_, nullptr, system_.clock,
        [this] { return RecordsCanBeWritten(logger_.get(), system_.disk); });
    acctSocket_ =
        std::make_unique<CAcctSocket>(loop_, *collector_, *counters_, cl.nPort, cl.listen);
    acctSocket_->SetMessageBox([this](const std::string& text) { ui_->MessageBox(text, true); });
    if (acctSocket_->Create() != 0) {
        const CNetAddress& failed = acctSocket_->FailedAddress();
        // Without a listen address on the command line, or without a definite one that failed,
        // there is nothing to name, so the general message is shown.
        if (cl.listen.empty() || !failed.IsSpecified()) return Fail(kMsgCannotReceive);
        const int code = acctSocket_->m_nLastError;
        // An address the host does not have is the command line's fault.
        if (code == kCodeAddressNotAvailable || code == kCodeAddressFamilyNotSupported)
            startupFailStatus_ = kExitUsageError;
        return Fail(kMsgCannotListen, failed.Text() + " port " + std::to_string(failed.Port()) +
                                          ": " + SockLastErrorText());
    }

    // Once the port is ours: a second collector started on it by mistake
    // ends above and never reaches the cache file of the first. Nothing is
    // received before the loop runs.
    if (theOutdefSettings.DuplicateWindow > 0) {
        const std::string path =
            UsableCachePath(DuplicateCachePath(theOutdefSettings.DuplicateCachePath,
                                               EnvironmentValue("STATE_DIRECTORY")),
                            system_.files);
        duplicates_ = std::make_unique<CDuplicateCache>(theOutdefSettings.DuplicateEntries,
                                                        theOutdefSettings.DuplicateWindow, path,
                                                        system_.files);
        // Handed over by a setter because the cache is made after the collector, once the port is
        // known to be ours. With a window of 0 the collector is given none.
        collector_->SetDuplicateCache(duplicates_.get());
    }

    if (!cl.radsecListen.empty()) {
        std::string why = StartRadsec(cl.radsecListen);
        if (!why.empty()) return Fail(kMsgNoRadsec, why);
    }

    housekeeping_ = std::make_unique<CHousekeeping>(
        system_.clock, system_.disk, system_.commands, system_.files, *logger_, *counters_,
        [this](ExitStatus status) { DestroyMainWindow(status); });
    // Started only after housekeeping_ exists, since the callback uses it without a test.
    m_nTimerId = loop_.AddTimer(kHousekeepingPeriodMs, [this] { housekeeping_->Tick(); });

    ui_->ShowMainWindow(m_bWindowMode);
    // Set last, so that any earlier return leaves it false; Initialize and Terminate both rely on
    // that.
    started_ = true;
    return true;
}

std::string CServerApp::LoadRadsecTls() {
    const COutdefSettings& s = theOutdefSettings;
    auto configFile = [this](const std::string& name) {
        // An empty name stays empty instead of becoming the directory itself, so the check for
        // missing settings below still catches it.
        return name.empty() || name[0] == '/' ? name : m_szBaseDir + name;
    };
    CTlsFiles files;
    files.caFile = configFile(s.RadsecCa);
    files.certificateFile = configFile(s.RadsecCert);
    files.keyFile = configFile(s.RadsecKey);
    if (files.caFile.empty() || files.certificateFile.empty() || files.keyFile.empty())
        return "RADSEC_CA, RADSEC_CERT and RADSEC_KEY must be set in outdef.dat";
    WarnAboutSecretFileAccess(files.keyFile, files.keyFile);
    std::string why;
    // Success is judged by the text alone: StartRadsec dereferences radsecTls_ whenever it is
    // empty.
    radsecTls_ = MakeGnuTlsServer(files, why);
    return why;
}

std::string CServerApp::LoadRadsecPeers() {
    radsecPeers_ = std::make_unique<CRadsecPeers>(*counters_, m_szBaseDir + "radsec.dat");
    if (!radsecPeers_->Loaded() || !radsecPeers_->HasPeers())
        return "no client in " + m_szBaseDir + "radsec.dat";
    return std::string();
}

// Each step runs only while no reason has been found, so the first failure is the one reported.
// What the earlier steps made stays in the members until DestroyObjects.
std::string CServerApp::StartRadsec(const std::string& listen) {
    const COutdefSettings& s = theOutdefSettings;
    std::string why = LoadRadsecTls();
    if (why.empty()) why = LoadRadsecPeers();
    if (why.empty()) {
        CRadsecOptions options;
        CRadsecListener::ParseAddress(listen, options.address);
        options.idleSeconds = s.RadsecIdle;
        options.maxConnections = s.RadsecMaxConnections;
        // Keeps references to the TLS server, the peers and the collector, which is why
        // DestroyObjects resets the listener before them.
        radsecListener_ = std::make_unique<CRadsecListener>(loop_, *radsecTls_, *radsecPeers_,
                                                            *collector_, system_.clock, options);
        if (radsecListener_->Open() != 0) why = "cannot listen on " + listen;
    }
    // Traced here and also returned, since StartCollecting puts the same reason into the message
    // box.
    if (!why.empty()) TraceOut << "RadSec: " << why << asFailure << endl;
    return why;
}

int CServerApp::Run() {
    // Until the loop has returned, exitCode_ keeps its initial start-up failure status, which is
    // what Terminate reports if Run was never called.
    exitCode_ = loop_.Run();
    return exitCode_;
}

int CServerApp::Terminate() {
    // The start-up message stays the last line of a failed start.
    if (!started_ && plainWriter_) plainWriter_->Detach();
    // Before the user interface is closed, because the accounting socket's message callback uses
    // ui_.
    DestroyObjects();
    if (ui_) ui_->DestroyMainWindow();
    TraceOut.Flush();
    // The failure flag outranks the loop's status: confirming a failure box ends the loop with the
    // default closing status, which would otherwise hide the failed start.
    return failed_ ? startupFailStatus_ : exitCode_;
}
