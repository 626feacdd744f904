/*
 * Runs a throwaway database cluster through PostgreSQL's command-line tools and queries it through
 * libpq. Start prepares the scratch directory, runs initdb and goes on into Resume, which launches
 * the server. Stop and Resume can then alternate, as the data directory, socket directory and port
 * stay set. The tools go through Run, which turns a failed launch, a timeout or a nonzero exit
 * into an error text.
 */
#include "support/postgres_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr int kCommandMs = 60000;

}  // namespace

PostgresServer::~PostgresServer() {
    std::string ignored;
    // The server has to be down before scratch_, destroyed after this body, takes its data away.
    if (running_) Stop(ignored);
}

bool PostgresServer::Run(const std::vector<std::string>& args, std::string& error) {
    ChildProcess::Options o;
    // After "--" the options belong to the tool, so runuser does not take them as its own.
    if (geteuid() == 0) o.argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.directory = scratch_.Path();
    o.env = {{"LC_ALL", "C.UTF-8"}};
    ChildProcess p;
    if (!p.Start(o)) {
        error = "cannot start " + args[0];
        return false;
    }
    int status = p.Wait(kCommandMs);
    // A timeout gives -1 as well; the tool is then still running and is killed when p goes.
    if (status != 0) {
        error = args[0] + " failed (" + std::to_string(status) + "): " + p.Err() + p.Out();
        return false;
    }
    return true;
}

bool PostgresServer::Start(std::string& error) {
    if (!std::filesystem::exists(std::string(kBin) + "initdb")) {
        error = std::string("no PostgreSQL 15 in ") + kBin + " (apt-get install postgresql)";
        return false;
    }
    if (scratch_.Path().empty()) {
        error = "no scratch directory";
        return false;
    }
    // Must come before initdb, which runs as nobody and creates the data directory in here.
    if (geteuid() == 0) {
        struct passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr ||
            chown(scratch_.Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error = "cannot hand the scratch directory to nobody";
            return false;
        }
    }
    data_ = scratch_.File("data");
    socketDir_ = scratch_.Path();
    // The socket's name carries the port; in a directory of its own any
    // number is free.
    port_ = 15432;
    if (!Run({std::string(kBin) + "initdb", "-D", data_, "-U", "korvalis", "--auth=trust", "-E",
              "UTF8", "--no-sync", "--no-instructions"},
             error))
        return false;
    return Resume(error);
}

bool PostgresServer::Resume(std::string& error) {
    // The options are split at spaces, so the socket directory's path must contain none.
    const std::string options = "-k " + socketDir_ + " -p " + std::to_string(port_) +
                                " -c listen_addresses= -c fsync=off -c full_page_writes=off";
    // With -w pg_ctl returns once the server accepts connections, so a query may follow at once.
    // The log file keeps the server, which outlives pg_ctl, from writing to Run's pipes.
    if (!Run({std::string(kBin) + "pg_ctl", "-D", data_, "-o", options, "-l",
              scratch_.File("server.log"), "-w", "-t", "60", "start"},
             error))
        return false;
    running_ = true;
    return true;
}

bool PostgresServer::Stop(std::string& error) {
    if (!Run({std::string(kBin) + "pg_ctl", "-D", data_, "-m", "fast", "-w", "-t", "60", "stop"},
             error))
        return false;
    running_ = false;
    return true;
}

std::string PostgresServer::Uri(const std::string& database) const {
    // The URI names no host; libpq takes a host parameter starting with a slash as a socket
    // directory.
    return "postgresql:///" + database + "?host=" + socketDir_ + "&port=" + std::to_string(port_) +
           "&user=korvalis";
}

bool PostgresServer::CreateDatabase(const std::string& name, std::string& error) {
    std::vector<PgRow> rows;
    return PgQuery(Uri(), "CREATE DATABASE \"" + name + "\"", rows, error);
}

bool PgQuery(const std::string& uri, const std::string& sql, std::vector<PgRow>& rows,
             std::string& error) {
    rows.clear();
    PGconn* conn = PQconnectdb(uri.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        // The message belongs to conn, so it is copied before PQfinish frees it.
        error = PQerrorMessage(conn);
        PQfinish(conn);
        return false;
    }
    PGresult* res = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(res);
    // A statement without a result set, such as CREATE DATABASE, ends as PGRES_COMMAND_OK and
    // leaves rows empty.
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) error = PQresultErrorMessage(res);
    for (int r = 0; ok && r < PQntuples(res); ++r) {
        PgRow row;
        for (int c = 0; c < PQnfields(res); ++c)
            row.push_back(PQgetisnull(res, r, c) ? std::optional<std::string>()
                                                 : std::string(PQgetvalue(res, r, c)));
        rows.push_back(std::move(row));
    }
    PQclear(res);
    PQfinish(conn);
    return ok;
}
