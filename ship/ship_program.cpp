/*
 * Runs the shipper from command line to exit status, or prints the sessions and leaves.
 * RunShipProgram parses the options, makes the database object, loads the configuration and hands
 * them to CRun, which owns the event loop, the shipper and the session keeper. CRun either ships
 * until a pass leaves nothing more to do or follows the directory, where the directory watch and
 * timers set flags that the loop acts on. A database lost while following moves Follow into its
 * retry branch until Connect succeeds again; with --once it ends the run.
 */
#include "ship/ship_program.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/exit_status.h"
#include "platform/directory_watch.h"
#include "platform/event_loop.h"
#include "platform/file_reading.h"
#include "platform/system.h"
#include "ship/messages.h"
#include "ship/session_keeper.h"
#include "ship/session_table.h"
#include "ship/ship_config.h"
#include "ship/ship_database.h"
#include "ship/ship_options.h"
#include "ship/shipper.h"
#include "ship/stats_text.h"

#ifndef KORVALIS_SHIP_CONFIG_DIR
#define KORVALIS_SHIP_CONFIG_DIR "/etc/korvalis"
#endif

namespace {

constexpr int kStatsPeriodMs = 10000;
constexpr int kStalePeriodMs = 60000;
constexpr int64_t kFirstRetryMs = 1000;
constexpr int64_t kLongestRetryMs = 30000;
// Passes that found nothing are not repeated sooner: at 20,000 requests a
// second every write of the collector would otherwise be its own transaction.
constexpr int64_t kIdleGapMs = 200;

// One run of the shipper. It keeps references to the options, database and configuration, so those
// must outlive it.
class CRun {
  public:
    CRun(const CShipOptions& options, CShipDatabase& db, const CShipConfig& config,
         const std::string& collector, const CSystem& system)
        : options_(options),
          db_(db),
          config_(config),
          clock_(system.clock),
          files_(system.files),
          shipper_(config, db, collector, system.clock),
          keeper_(config, collector, options.staleSeconds, system.clock) {
        // Off by default: keeping sessions and fingerprints costs the
        // backlog most of its speed today.
        if (options.keepSessions) {
            // With a rows step set, the shipper holds a batch's rows back until its commit, so
            // Flag can mark duplicates before they are written.
            shipper_.SetRowsStep(
                [this](CShipDatabase& batchDb, CShipBatch& batch, std::string& error) {
                    return keeper_.Flag(batchDb, batch, error);
                });
            // Runs inside the batch's transaction after the position is saved, so what Step writes
            // there is committed or rolled back with the rows.
            shipper_.SetBatchStep(
                [this](CShipDatabase& batchDb, const CShipBatch& batch, std::string& error) {
                    return keeper_.Step(batchDb, batch, error);
                });
        }
    }

    int Run() {
        // Quitting is noticed between passes, so a batch being shipped is finished first.
        for (int signo : {SIGTERM, SIGINT}) loop_.AddSignal(signo, [this] { loop_.Quit(0); });
        // The default action of SIGPIPE would end the program on a write to a closed connection;
        // with a handler the write fails and comes back as an error.
        loop_.AddSignal(SIGPIPE, [] {});
        if (options_.keepSessions)
            for (const std::string& line : keeper_.StartupLines())
                ShipMessage(TraceSeverity::kWarning, line);
        std::string error;
        bool reached = false;
        up_ = shipper_.Connect(error, reached);
        // A database that was reached but whose schema or positions failed ends the program at
        // start, as does any failure with --once. One not reached is left to Follow, which
        // retries.
        if (!up_ && (reached || options_.once)) {
            ShipMessage(TraceSeverity::kFailure, "korvalis-ship: " + db_.Describe() + ": " + error);
            return kExitStartupFailed;
        }
        if (!up_) GoneDown(error);
        startMs_ = CEventLoop::MonotonicMs();
        shipper_.UpdateFigures(clock_.Now());
        startBacklog_ = Backlog();
        WriteStats();
        if (!options_.stats.empty()) loop_.AddTimer(kStatsPeriodMs, [this] { WriteStats(); });
        const int status = options_.once ? ShipOnce() : Follow();
        WriteStats();
        return status;
    }

  private:
    uint64_t Backlog() const {
        uint64_t sum = 0;
        for (size_t i = 0; i < shipper_.Kinds().size(); ++i)
            sum += shipper_.Counters(i).backlogBytes;
        return sum;
    }
    uint64_t Shipped() const {
        uint64_t sum = 0;
        for (size_t i = 0; i < shipper_.Kinds().size(); ++i)
            sum += shipper_.Counters(i).shippedOctets;
        return sum;
    }
    uint64_t Records() const {
        uint64_t sum = 0;
        for (size_t i = 0; i < shipper_.Kinds().size(); ++i) sum += shipper_.Counters(i).records;
        return sum;
    }

    // Refreshes the figures, then replaces the whole file. A failure is reported once, and again
    // only after a write has succeeded in between.
    void WriteStats() {
        if (options_.stats.empty()) return;
        shipper_.UpdateFigures(clock_.Now());
        const std::string text = ShipStatsText(shipper_, up_);
        int rc = files_.ReplaceFile(options_.stats, text.data(), text.size());
        if (rc != 0 && !statsFailed_)
            ShipMessage(TraceSeverity::kWarning,
                        "cannot write " + options_.stats + ": " + std::strerror(rc));
        statsFailed_ = rc != 0;
    }

    void ShowProgress(bool force) {
        if (!progress_) return;
        const int64_t now = CEventLoop::MonotonicMs();
        if (!force && now - lastProgressMs_ < 250) return;
        lastProgressMs_ = now;
        const double seconds = std::max<double>(0.001, (now - startMs_) / 1000.0);
        const uint64_t shipped = Shipped();
        const double rate = Records() / seconds;
        const double octetRate = shipped / seconds;
        // Files may grow during the run, so shipped can pass the backlog at start; the test keeps
        // the unsigned difference from wrapping. With 10,000,000 octets at start and 4,000,000
        // shipped in 2 s, 6,000,000 are left at 2,000,000 a second: 0:03 left.
        const uint64_t left = startBacklog_ > shipped ? startBacklog_ - shipped : 0;
        char line[160];
        const long eta = octetRate > 0 ? static_cast<long>(left / octetRate) : 0;
        std::snprintf(line, sizeof line, "%s of %s shipped, %.0f lines/s, %ld:%02ld left",
                      BinaryOctets(shipped).c_str(),
                      BinaryOctets(std::max(startBacklog_, shipped)).c_str(), rate, eta / 60,
                      eta % 60);
        messages().Progress(line);
    }

    // The cast needs TraceOut's sink to be a CShipMessages. ShipOnce sets progress_ only when
    // there is a sink, and progress_ guards the calls.
    static CShipMessages& messages() { return *static_cast<CShipMessages*>(TraceOut.Sink()); }

    // Ships pass after pass until one leaves nothing more to do or a signal asks to stop; both end
    // with the same status. A lost database is not retried here.
    int ShipOnce() {
        progress_ = StderrIsTerminal() && TraceOut.Sink() != nullptr;
        std::string error;
        for (;;) {
            // A timeout of 0 lets signals and the stats timer run between passes without waiting.
            if (loop_.RunOnePass(0) == CEventLoop::Pass::kQuit) break;
            CShipper::Pass pass = shipper_.RunPass(error);
            if (pass == CShipper::Pass::kDatabaseLost) {
                up_ = false;
                if (progress_) messages().Progress("");
                ShipMessage(TraceSeverity::kFailure,
                            "korvalis-ship: " + db_.Describe() + ": " + error);
                return kExitStartupFailed;
            }
            ShowProgress(false);
            if (pass == CShipper::Pass::kIdle) break;
        }
        if (progress_) messages().Progress("");
        if (!keeper_.CheckStale(db_, clock_.Now(), error)) {
            up_ = false;
            ShipMessage(TraceSeverity::kFailure, "korvalis-ship: " + db_.Describe() + ": " + error);
            return kExitStartupFailed;
        }
        const double seconds = (CEventLoop::MonotonicMs() - startMs_) / 1000.0;
        for (size_t i = 0; i < shipper_.Kinds().size(); ++i) {
            const CKindCounters& c = shipper_.Counters(i);
            char line[200];
            std::snprintf(line, sizeof line, "%s: %llu records, %llu rejected, %s in %.1f s",
                          shipper_.Kinds()[i].name.c_str(),
                          static_cast<unsigned long long>(c.records),
                          static_cast<unsigned long long>(c.rejects),
                          BinaryOctets(c.shippedOctets).c_str(), seconds);
            ShipMessage(TraceSeverity::kInfo, line);
        }
        return kExitClosed;
    }

    // Starts the retry delays afresh. Follow doubles them after each failed Connect: 1, 2, 4, 8,
    // 16, then 30 seconds.
    void GoneDown(const std::string& error) {
        up_ = false;
        retryMs_ = kFirstRetryMs;
        retryAt_ = CEventLoop::MonotonicMs() + retryMs_;
        ShipMessage(TraceSeverity::kFailure,
                    "database " + db_.Describe() + " cannot be reached, retrying: " + error);
    }

    // The callbacks added here refer to local variables of this method, so loop_ must not run
    // again after it returns.
    int Follow() {
        bool dirty = true;
        bool more = false;
        int64_t idleSince = 0;
        watch_ = MakeInotifyGrowthWatch(loop_, [&dirty](unsigned) { dirty = true; });
        if (watch_) watch_->Arm(config_.logDirectory);
        // Also without inotify, or while the directory is not there yet.
        loop_.AddTimer(1000, [this, &dirty] {
            dirty = true;
            if (watch_) watch_->Arm(config_.logDirectory);
            // The sizes seen tell what a file removed before it was reached held.
            shipper_.UpdateFigures(clock_.Now());
        });
        bool staleDue = false;
        if (options_.staleSeconds > 0)
            loop_.AddTimer(kStalePeriodMs, [&staleDue] { staleDue = true; });
        std::string error;
        while (!loop_.QuitRequested()) {
            const int64_t now = CEventLoop::MonotonicMs();
            int timeout = -1;
            if (up_) {
                // A pass that left work is followed at once; a mere change waits until 200 ms
                // after the last idle pass began.
                if (more || (dirty && now - idleSince >= kIdleGapMs)) {
                    dirty = false;
                    CShipper::Pass pass = shipper_.RunPass(error);
                    more = pass == CShipper::Pass::kMore;
                    if (pass == CShipper::Pass::kIdle) idleSince = now;
                    if (pass == CShipper::Pass::kDatabaseLost) {
                        more = false;
                        GoneDown(error);
                        WriteStats();
                    }
                }
                // While the database is away staleDue stays set, so the check runs once it is
                // back.
                if (up_ && staleDue) {
                    staleDue = false;
                    if (!keeper_.CheckStale(db_, clock_.Now(), error)) {
                        GoneDown(error);
                        WriteStats();
                    }
                }
                // With idleSince 5000 and now 5120, a pending change waits 80 ms more. With
                // neither flag set the timeout stays -1, and an event or timer has to wake the
                // loop.
                if (more)
                    timeout = 0;
                else if (dirty)
                    timeout = static_cast<int>(std::max<int64_t>(0, idleSince + kIdleGapMs - now));
            } else if (now >= retryAt_) {
                bool reached = false;
                // Connect loads the stored positions and rewinds to them, so a batch that failed
                // is read again from its start.
                if (shipper_.Connect(error, reached)) {
                    up_ = true;
                    dirty = true;
                    ShipMessage(TraceSeverity::kInfo,
                                "database " + db_.Describe() + " reached again");
                    WriteStats();
                    continue;
                }
                retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
                retryAt_ = now + retryMs_;
            }
            if (!up_) timeout = static_cast<int>(std::max<int64_t>(0, retryAt_ - now));
            if (loop_.RunOnePass(timeout) == CEventLoop::Pass::kQuit) break;
        }
        return kExitClosed;
    }

    const CShipOptions& options_;
    CShipDatabase& db_;
    const CShipConfig& config_;
    CClock& clock_;
    CFileSystem& files_;
    CEventLoop loop_;
    CShipper shipper_;
    CSessionKeeper keeper_;
    std::unique_ptr<CDirectoryWatch> watch_;
    bool up_ = false;
    bool statsFailed_ = false;
    bool progress_ = false;
    int64_t retryMs_ = kFirstRetryMs;
    int64_t retryAt_ = 0;
    int64_t startMs_ = 0;
    int64_t lastProgressMs_ = 0;
    uint64_t startBacklog_ = 0;
};

// Needs neither the configuration nor a CRun. An empty --user or --nas leaves that field of the
// filter unset.
int PrintSessions(const CShipOptions& options, CShipDatabase& db, CClock& clock) {
    std::string error;
    CSessionFilter filter;
    filter.onlineOnly = options.online;
    if (!options.user.empty()) filter.user = options.user;
    if (!options.nas.empty()) filter.nas = options.nas;
    std::vector<CSessionRow> rows;
    if (!db.Connect(error) || !LoadSessions(db, filter, rows, error)) {
        WriteStderr("korvalis-ship: " + db.Describe() + ": " + error + "\n");
        return kExitStartupFailed;
    }
    db.Disconnect();
    WriteStdout(FormatSessionTable(std::move(rows), clock.Now()));
    return kExitClosed;
}

}  // namespace

int RunShipProgram(int argc, const char* const* argv, const CSystem& system) {
    CShipOptions options;
    std::string error;
    if (!ParseShipOptions(argc, argv, options, error)) {
        WriteStderr("korvalis-ship: " + error + " (see korvalis-ship --help)\n");
        return kExitUsageError;
    }
    if (options.help) {
        WriteStdout(kShipUsage);
        return kExitClosed;
    }
    const std::string url =
        options.db.empty() ? DefaultDatabase(EnvironmentValue("STATE_DIRECTORY")) : options.db;
    // A bad --db value counts as a usage error, since it is found here before anything connects.
    std::unique_ptr<CShipDatabase> db = MakeShipDatabase(url, error);
    if (!db) {
        WriteStderr("korvalis-ship: " + error + " (see korvalis-ship --help)\n");
        return kExitUsageError;
    }
    if (options.sessions) return PrintSessions(options, *db, system.clock);
    // Made before the first ShipMessage and declared before run, so it is still there while CRun
    // uses the sink.
    CShipMessages messages(StderrIsJournal());
    const std::string directory = options.directory.empty()
                                      ? DefaultConfigDirectory(KORVALIS_SHIP_CONFIG_DIR)
                                      : options.directory;
    CShipConfig config;
    if (!LoadShipConfig(directory, config, error)) {
        ShipMessage(TraceSeverity::kFailure, "korvalis-ship: cannot start: " + error);
        return kExitStartupFailed;
    }
    // Positions are loaded and saved under this name, so a run under another name does not go on
    // from them.
    std::string collector = options.name.empty() ? HostName() : options.name;
    if (collector.empty()) collector = "localhost";
    CRun run(options, *db, config, collector, system);
    return run.Run();
}
