// Database names of the shipper's tables and columns. Every identifier in
// the shipper's SQL comes from here: made only of lower-case letters, digits
// and '_', so it needs no escaping, and it is quoted all the same.
#pragma once

#include <set>
#include <string>
#include <vector>

// An attribute or kind name as a column or table name: lower case, each run
// of characters other than ASCII letters and digits one '_', no '_' at either
// end, "c_" before a leading digit ("" stays "c_").
std::string SqlName(const std::string& name);

// The column names of one layout: SqlName of each, with "_2", "_3"... after a
// name already taken (by an earlier column or by one of `taken`).
std::vector<std::string> SqlColumnNames(const std::vector<std::string>& names,
                                        const std::set<std::string>& taken);

// True for a name SqlName can give: [a-z_][a-z0-9_]*, at most 63 octets.
bool IsSqlName(const std::string& name);

// The name in double quotes, for SQL text; only for IsSqlName names.
std::string Quoted(const std::string& name);

// The columns every kind's table has besides those of its layouts.
const std::set<std::string>& FixedColumnNames();
