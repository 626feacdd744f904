// A PostgreSQL 15 server of the test's own: a new cluster in a scratch
// directory (initdb and pg_ctl of Debian's postgresql-15, run as "nobody"
// when the test runs as root, as the server refuses root), reached through a
// Unix socket in that directory only (no TCP), stopped and removed when the
// object goes. Missing binaries fail the test that asked, never skip it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

class PostgresServer {
  public:
    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Makes the cluster and starts it; false with `error`.
    bool Start(std::string& error);
    bool Stop(std::string& error);
    bool Resume(std::string& error);  // starts the stopped cluster again

    // A connection URI (libpq) for `database` as the cluster's superuser.
    std::string Uri(const std::string& database = "postgres") const;
    bool CreateDatabase(const std::string& name, std::string& error);

  private:
    bool Run(const std::vector<std::string>& args, std::string& error);

    TempDir scratch_;
    std::string data_;
    std::string socketDir_;
    int port_ = 0;
    bool running_ = false;
};

using PgRow = std::vector<std::optional<std::string>>;
// The rows of `sql` (text values, NULL as nullopt); false with `error`.
bool PgQuery(const std::string& uri, const std::string& sql, std::vector<PgRow>& rows,
             std::string& error);
