// The names of the fields of a kind's day-file lines, in the order the
// collector writes them: for the first table of the kind, each column's
// attribute name as its column line gives it, and for KEP_EVENTLOG a last
// field "Message" for the attributes without a column. The same list that
// korvalis-columns prints, and that the side file NAME.columns records.
#pragma once

#include <string>
#include <vector>

class CTableDef;
class CDictionary;

// False when the kind has no table; `names` is then empty. A column made in
// code without a name takes the name `dict` gives its attribute, or "" when
// it has none.
bool ColumnNames(CTableDef& def, int kind, std::vector<std::string>& names, CDictionary& dict);

// The names joined by TABs, as one line of korvalis-columns shows them.
std::string JoinColumnNames(const std::vector<std::string>& names);
