// CServerApp: the application object, one for the run. It owns the event
// loop (made first, gone last), the trace document, the user interface, the
// sockets it opens and the objects of the collector: the dictionary, the
// output definition, the counters, the client list, the day files (a
// Logger), the duplicate cache, the endpoints and the housekeeping, each
// handed what it uses when it is made, the clock, disk space, command runner
// and file system included. It makes them in Initialize and destroys them in
// Terminate, in a fixed order, whatever was made, with the watch over the
// log directory and the file syncer that serve the day files. Reload
// replaces the client list's contents in place, so what was handed the list
// keeps it.
//
// Use: Initialize(the parsed command line); Run() only when it succeeded; then Terminate()
// in every case, whose result is the process exit status. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/bounded_text.h"
#include "common/exit_status.h"
#include "common/ui.h"
#include "display/txt_doc.h"
#include "platform/event_loop.h"
#include "platform/system.h"

class CAcctSocket;
class CClientList;
struct CCommandLine;
class CCollector;
class CCounterSet;
class CDictionary;
class CDirectoryWatch;
class CDuplicateCache;
class CFileSyncer;
class CHousekeeping;
class CPlainTraceWriter;
class CRadsecListener;
class CRadsecPeers;
class CTlsServer;
class CTableDef;
class Logger;

// The start-up messages, by the numbers the manual gives them.
enum StartupMessage : int {
    kMsgCannotReceive = 2000,  // the UDP port cannot be opened
    kMsgNoDictionary = 2001,
    kMsgNoTableDef = 2002,
    kMsgNoServerTime = 2003,
    kMsgNoEventId = 2004,
    kMsgNoLogger = 2005,
    kMsgNoSocketsSession = 2006,  // no longer shown: Linux has no sockets session to fail
    kMsgDiskCritical = 2007,
    kMsgDiskLow = 2008,
    kMsgNoService = 2009,
    kMsgNoClients = 2010,
    kMsgNoRadsec = 2011,
    kMsgCannotListen = 2012,
};

class CServerApp {
  public:
    // Asked once during start-up, after the command line is read and the
    // event loop and the trace document exist, for the user interface (a
    // terminal window, or a test's). Null keeps the default: headless, with
    // the plain trace on standard output in window mode.
    using UiFactory = std::function<std::unique_ptr<CUserInterface>(CServerApp& app)>;

    // The application's objects get the clock, disk space, command runner
    // and file system of `system` (the program's: DefaultSystem()), which
    // must outlive it.
    explicit CServerApp(const CSystem& system);
    ~CServerApp();
    CServerApp(const CServerApp&) = delete;
    CServerApp& operator=(const CServerApp&) = delete;

    void SetUiFactory(UiFactory factory) { uiFactory_ = std::move(factory); }

    // The day files; null before start-up made them and after shutdown.
    Logger* DayFiles() { return logger_.get(); }
    // The same holds for these.
    CCounterSet* Counters() { return counters_.get(); }
    CClientList* Clients() { return clients_.get(); }
    // Also null when DUPLICATE_WINDOW is 0.
    CDuplicateCache* DuplicateCache() { return duplicates_.get(); }
    CAcctSocket* AcctSocket() { return acctSocket_.get(); }
    // What the housekeeping timer runs; null while there is no timer.
    CHousekeeping* Housekeeping() { return housekeeping_.get(); }
    // The dictionary and the output definition; null before start-up made
    // them and after shutdown.
    CDictionary* Dictionary() { return dictionary_.get(); }
    CTableDef* TableDef() { return tableDef_.get(); }

    // The start-up sequence for the parsed command line (without an error).
    // False after a failure, which has been shown in a message box. In a
    // window a box waits for its OK while the loop runs, so true also means
    // that one is up: the rest of the start-up, or the end of a failed one,
    // follows its OK from inside Run.
    bool Initialize(const CCommandLine& cl);
    // The message loop, until the main window is destroyed; its exit code.
    int Run();
    // The shutdown sequence; the exit status: kExitStartupFailed after a
    // failed start-up, else the status the loop ended with (also when it was
    // ended while the low-space warning waited, before the start-up went on).
    int Terminate();

    // --check: reads the configuration files as Initialize does, and the
    // RadSec files when outdef.dat or `commandLine` asks for RadSec, and
    // checks the log and statistics directories, opening no socket and no
    // day file. Each complaint is one line on standard error, "FILE:LINE:
    // text" or "FILE: text". The exit status: 0 when there was none, else 1.
    int Check(const std::string& commandLine);

    // Ends the message loop as closing the main window does; the first
    // status given is the one the program exits with.
    void DestroyMainWindow(ExitStatus status = kExitClosed);

    // SIGHUP: reads clients.dat again, keeping the list in force when the
    // new one cannot be loaded, and reopens every open day file by its
    // name. What has not been made yet is left alone.
    void Reload();

    CTxtDoc& Document() { return doc_; }
    CEventLoop* EventLoop() { return &loop_; }
    CUserInterface& UserInterface() { return *ui_; }
    const std::string& BaseDirectory() const { return m_szBaseDir; }

    bool m_bWindowMode = false;
    int m_nTimerId = 0;  // housekeeping timer; 0 = none

  private:
    void CreateMainWindow();
    // Initialize up to the low-space warning, and the rest once it is
    // confirmed; false after a failure.
    bool ReadConfiguration(const CCommandLine& cl);
    bool StartCollecting(const CCommandLine& cl);
    // Shows the failure; once it is confirmed, the main window goes.
    bool Fail(StartupMessage message, const std::string& argument = std::string());
    // Fail(messageId), told where `fileName` was looked for when it is missing.
    bool FailForFile(StartupMessage message, const char* fileName);
    // Starts the RadSec listener on `listen`; "" or why it could not.
    std::string StartRadsec(const std::string& listen);
    // What StartRadsec reads before it listens: the certificate and key,
    // then radsec.dat. "" or why they cannot be used.
    std::string LoadRadsecTls();
    std::string LoadRadsecPeers();
    // The configuration directory and what made it so.
    void FindConfiguration();
    // The shutdown order: endpoints, the timer and its housekeeping,
    // duplicate cache, sockets session, client list, counters, logger,
    // output definition, dictionary: each object goes before what it was
    // handed.
    void DestroyObjects();

    CSystem system_;
    CEventLoop loop_;  // first made, last gone: every object below may hold it
    CTxtDoc doc_;
    std::unique_ptr<CUserInterface> ui_;
    std::unique_ptr<CPlainTraceWriter> plainWriter_;
    std::unique_ptr<CDirectoryWatch> logDirWatch_;  // null: the logger checks each batch
    std::unique_ptr<CFileSyncer> fileSyncer_;       // outlives the logger; null: syncs on the loop
    std::unique_ptr<CDictionary> dictionary_;
    std::unique_ptr<CTableDef> tableDef_;
    std::unique_ptr<CCounterSet> counters_;
    std::unique_ptr<CClientList> clients_;
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<CCollector> collector_;  // after the logger, before every endpoint
    std::unique_ptr<CDuplicateCache> duplicates_;
    std::unique_ptr<CAcctSocket> acctSocket_;
    std::unique_ptr<CTlsServer> radsecTls_;
    std::unique_ptr<CRadsecPeers> radsecPeers_;
    std::unique_ptr<CRadsecListener> radsecListener_;  // null: no RadSec
    std::unique_ptr<CHousekeeping> housekeeping_;      // with the timer that runs it
    UiFactory uiFactory_;
    std::string m_szBaseDir;
    const char* baseDirOrigin_ = "";  // why m_szBaseDir, for FailForFile
    bool started_ = false;
    bool failed_ = false;         // the start-up failed and said so
    bool awaitingBox_ = false;    // what follows a box waits for its OK
    bool socketsOpened_ = false;  // the endpoint may have opened sockets
    int exitCode_ = kExitStartupFailed;
    // kExitUsageError when the command line named what cannot be had.
    int startupFailStatus_ = kExitStartupFailed;
};

// True while records can be written: the free space on `disk` is above the
// disk-full mark and the last writes of `logger` (null: none yet) have not
// all failed.
bool RecordsCanBeWritten(const Logger* logger, CDiskSpace& disk);

// Where the duplicate cache is kept: `configured` (DUPLICATE_CACHE) when
// given, else "korvalis.dup" in the first directory of `stateDirectory`
// (STATE_DIRECTORY, as systemd sets it: directories separated by colons),
// else in the current directory.
std::string DuplicateCachePath(const BoundedText& configured, const char* stateDirectory);

// The directory the configuration files are read from, as a prefix for their
// names ("" = the current directory): `home` (KORVALIS_HOME) when given, else
// the executable's directory when its file name is "korvalis" in any letter
// case, else "".
std::string FindBaseDirectory(const std::string& executablePath, const char* home);

// The text of a start-up message with "%1" replaced by `argument`; "" for
// an unknown id.
std::string MessageText(int messageId, const std::string& argument = std::string());
