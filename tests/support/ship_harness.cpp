/*
 * Sets up a directory the ship program can run on, starts the program there and reads back the
 * database it is pointed at. ShipDir's constructor makes the log directory, the dictionary and the
 * output definition; Append then supplies input, and RunOnce runs the program with the command
 * line and environment from Options. The SQLite helpers record a test failure and return the rows
 * read so far, so callers must cope with a short result.
 */
#include "support/ship_harness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "common/edition.h"

namespace ship {

// RadLine writes its columns in the order of the GENERIC_RADIUS block, so the two must change
// together.
const char kSmallOutdef[] =
    "TIME GMT\n"
    "FILE GENERIC_RADIUS\n"
    "Server_Time date1\n"
    "User-Name\n"
    "Acct-Session-Id\n"
    "FILE KEP_EVENTLOG\n"
    "Server_Time date1\n"
    "Event_Id\n";

ShipDir::ShipDir(const std::string& outdef) {
    std::filesystem::create_directory(LogDir());
    std::filesystem::copy_file(std::string(KORVALIS_SOURCE_DIR) + "/config/acctdict.dat",
                               dir_.File("acctdict.dat"));
    SetOutdef(outdef);
}

void ShipDir::SetOutdef(const std::string& outdef) {
    dir_.Write("outdef.dat", "PATH " + LogDir() + "\n" + outdef);
}

// Binary mode keeps CR LF as given. The temporary stream closes at the end of the statement, so
// the text is in the file before a reader is started.
void ShipDir::Append(const std::string& name, const std::string& text) const {
    std::ofstream(Log(name), std::ios::binary | std::ios::app) << text;
}

ChildProcess::Options ShipDir::Options(const std::vector<std::string>& args) const {
    ChildProcess::Options o;
    o.argv = {KORVALIS_SHIP_PROGRAM, "-d", Path()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"TZ", "UTC"}};
    // Dropped so that a run does not depend on the environment the tests were started from.
    o.unsetEnv = {"KORVALIS_HOME", "STATE_DIRECTORY", "JOURNAL_STREAM"};
    o.directory = Path();
    return o;
}

int ShipDir::RunOnce(const std::vector<std::string>& args, std::string* err) const {
    std::vector<std::string> all = {"--once"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess p;
    // `err` is left untouched when the program cannot be started.
    if (!p.Start(Options(all))) return -1;
    int status = p.Wait(kRunMs);
    if (err != nullptr) *err = p.Err();
    return status;
}

std::string D(const std::string& name) {
    // Needs ten characters or more, a leading "20" and a dot at index 8: "20270101.rad" becomes
    // "270101.rad" in that edition, while "2027.rad" stays.
    const bool day = name.size() > 9 && name.compare(0, 2, "20") == 0 && name[8] == '.';
    return kEdition43 && day ? name.substr(2) : name;
}

std::string RadLine(int n, const std::string& user) {
    return "01/01/2027 00:00:00\t" + (user.empty() ? "user" + std::to_string(n) : user) +
           "\tsession" + std::to_string(n) + "\r\n";
}

std::vector<Row> SqliteRows(const std::string& file, const std::string& sql) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        // SQLite can hand back a handle even when opening fails, so it is closed here too.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // NULL becomes an empty optional, which keeps it apart from an empty string. Numbers
            // are converted to their text, which SqliteNumber relies on.
            if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                row.emplace_back();
            } else {
                const void* blob = sqlite3_column_blob(st, c);
                row.emplace_back(std::string(static_cast<const char*>(blob),
                                             static_cast<size_t>(sqlite3_column_bytes(st, c))));
            }
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Gives -1 for no row or a NULL as well as for a stored -1; text that does not start with a number
// makes std::stoll throw.
long long SqliteNumber(const std::string& file, const std::string& sql) {
    std::vector<Row> rows = SqliteRows(file, sql);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return -1;
    return std::stoll(*rows[0][0]);
}

}  // namespace ship
