// The harness of the tests that run korvalis-ship: a scratch directory with
// the collector's configuration (the shipped dictionary, a small output
// definition whose PATH is the directory's "log"), day files written there
// by hand as the collector writes them, the program started on it, and the
// rows read back from SQLite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ship {

// A day file's name in this edition: "20270101.rad" as is, or "270101.rad"
// where the stamp has a two-digit year. Other names stay as they are.
std::string D(const std::string& name);

constexpr int kRunMs = 60000;  // one --once run, or a wait for rows to arrive

// GENERIC_RADIUS: Server_Time, User-Name, Acct-Session-Id;
// KEP_EVENTLOG: Server_Time, Event_Id and the message.
extern const char kSmallOutdef[];

class ShipDir {
  public:
    // `outdef` without its PATH line: the harness adds one for log/.
    explicit ShipDir(const std::string& outdef = kSmallOutdef);
    const std::string& Path() const { return dir_.Path(); }
    std::string LogDir() const { return dir_.File("log"); }
    // Names of day files ("20270101.rad...") are taken through D.
    std::string Log(const std::string& name) const { return LogDir() + "/" + D(name); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    void SetOutdef(const std::string& outdef);
    // Appends `text` to the log directory's file `name` (made when missing).
    void Append(const std::string& name, const std::string& text) const;
    std::string SqliteDb() const { return "sqlite:" + File("ship.db"); }

    ChildProcess::Options Options(const std::vector<std::string>& args) const;
    // Runs korvalis-ship --once with `args`; its exit status (-1: it did not end).
    int RunOnce(const std::vector<std::string>& args, std::string* err = nullptr) const;

  private:
    TempDir dir_;
};

// A GENERIC_RADIUS line of the small layout, with its CR LF.
std::string RadLine(int n, const std::string& user = "");

using Row = std::vector<std::optional<std::string>>;
// The rows of `sql` in the SQLite database `file`; a failure fails the test.
std::vector<Row> SqliteRows(const std::string& file, const std::string& sql);
// One number from the first column of the first row.
long long SqliteNumber(const std::string& file, const std::string& sql);

}  // namespace ship
