/*
 * Parses the shipper's arguments into a CShipOptions and derives the default database from the
 * state directory. ParseShipOptions walks the arguments once: switches set their flag at once,
 * while an option with a value is matched by a small lambda that picks the field and, where the
 * value is joined to the name, the value too. Rules that span several options are checked after
 * the walk, so the order of the options does not matter. On failure the options may be partly
 * filled, and the error text says why.
 */
#include "ship/ship_options.h"

const char kShipUsage[] =
    "usage: korvalis-ship [-d DIRECTORY] [--db URL] [--name NAME] [--once] [--stats PATH]\n"
    "                     [--keep-sessions [--stale SECONDS]]\n"
    "       korvalis-ship --sessions [--db URL] [--online] [--user NAME] [--nas NAS]\n"
    "Ships the collector's day files into a database, each record exactly once.\n"
    "  -d DIRECTORY  the collector's configuration (acctdict.dat, outdef.dat);\n"
    "                default $KORVALIS_HOME, else the installed one\n"
    "  --db URL      sqlite:FILE or postgresql://...; default sqlite:korvalis.db\n"
    "                in $STATE_DIRECTORY, else in the current directory\n"
    "  --name NAME   the collector's name stored with each record (default: host name)\n"
    "  --once        ship what is there now and exit; without it, follow the files\n"
    "  --stats PATH  write counters for Prometheus there (at start, every 10 s, at exit)\n"
    "  --keep-sessions  keep the sessions table and flag content duplicates\n"
    "  --stale SECONDS  close a session that has heard nothing for that long\n"
    "  --sessions    print the sessions, newest first, and exit; --online: only\n"
    "                those still open, --user, --nas: only that user's, that NAS's\n"
    "  --help        this text\n"
    "Exit status: 0 done or stopped, 1 start-up failure, 2 bad command line.\n";

// A repeated option keeps its last value. The argument after an option is taken as its value
// whatever it looks like, so --name --once names the collector "--once".
bool ParseShipOptions(int argc, const char* const* argv, CShipOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string* target = nullptr;
        std::string value;
        bool hasValue = false;
        const auto option = [&](const std::string& name, std::string* field) {
            if (arg == name) {
                target = field;
                return true;
            }
            // The = form is for names longer than two characters: --db=x gives x, while -d=x falls
            // to the next form and gives the directory "=x".
            if (name.size() > 2 && arg.compare(0, name.size() + 1, name + "=") == 0) {
                target = field;
                value = arg.substr(name.size() + 1);
                hasValue = true;
                return true;
            }
            if (name == "-d" && arg.size() > 2 && arg.compare(0, 2, "-d") == 0) {
                target = field;
                value = arg.substr(2);
                hasValue = true;
                return true;
            }
            return false;
        };
        if (arg == "--once") {
            o.once = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--sessions") {
            o.sessions = true;
            continue;
        }
        if (arg == "--keep-sessions") {
            o.keepSessions = true;
            continue;
        }
        if (arg == "--online") {
            o.online = true;
            continue;
        }
        // The value of --stale goes through a local string first because its field is a number;
        // the address of that string is also how the option is recognised below.
        std::string stale;
        if (!option("-d", &o.directory) && !option("--db", &o.db) && !option("--name", &o.name) &&
            !option("--stats", &o.stats) && !option("--stale", &stale) &&
            !option("--user", &o.user) && !option("--nas", &o.nas)) {
            error = "unknown option " + arg;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = arg + " must be followed by a value";
                return false;
            }
            value = argv[++i];
        }
        if (value.empty()) {
            error = arg + " must not be empty";
            return false;
        }
        *target = value;
        if (target == &stale) {
            const bool digits = value.find_first_not_of("0123456789") == std::string::npos;
            // Nine digits at most reach std::stoll, so it cannot overflow or throw. 0 and 000 are
            // refused, since 0 in staleSeconds means no --stale.
            if (!digits || value.size() > 9 || std::stoll(value) == 0) {
                error = "--stale must be a number of seconds from 1 to 999999999, not " + value;
                return false;
            }
            o.staleSeconds = std::stoll(value);
        }
    }
    if (o.staleSeconds > 0 && !o.keepSessions) {
        error = "--stale goes with --keep-sessions";
        return false;
    }
    if (!o.sessions && (o.online || !o.user.empty() || !o.nas.empty())) {
        error = "--online, --user and --nas go with --sessions";
        return false;
    }
    return true;
}

// "/var/lib/a:/var/lib/b" gives "sqlite:/var/lib/a/korvalis.db". A null pointer, an empty string
// or one that starts with a colon gives the file in the current directory.
std::string DefaultDatabase(const char* stateDirectory) {
    std::string dir = stateDirectory != nullptr ? stateDirectory : "";
    size_t colon = dir.find(':');
    if (colon != std::string::npos) dir.resize(colon);
    if (dir.empty()) return "sqlite:korvalis.db";
    if (dir.back() != '/') dir += '/';
    return "sqlite:" + dir + "korvalis.db";
}
