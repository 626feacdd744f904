// The side file NAME.columns of a day file NAME: one line "OFFSET<TAB>names"
// for each layout the day file has had, OFFSET being the octet where lines
// of that layout begin, so a reader can tell the columns of every line even
// after the output definition changed during the day.
#pragma once

#include <string>

class CDictionary;
class CFileSystem;
class CTableDef;

// Appends the layout of `kind` to the side file of the day file `path`,
// just opened as `fd`, where its last line does not already give it. A side
// file that cannot be opened or written is traced as a warning: the day
// file is written all the same. A column without a name of its own is named
// as `dict` names its attribute. Both files are read and written through
// `files`.
void RecordLayout(CTableDef& table, CDictionary& dict, CFileSystem& files, int kind,
                  const std::string& path, int fd);
