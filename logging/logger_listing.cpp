/*
 * Writes a readable listing of the logger's file records to a trace stream, first the capacity and
 * log directory, then one block per record.
 */
#include "common/trace.h"
#include "logging/logger.h"
#include "outdef/table_def.h"

void Logger::Dump(CTraceStream& out) const {
    const BoundedText& dir = theOutdefSettings.LogFilePath;
    out << "Logger files: (" << itsFileCapacity << " Defined) ("
        << static_cast<uint16_t>(list_of_logger_files.size()) << " Active)"
        << "  Current Path: " << (dir ? dir->c_str() : "") << endl;
    out << endl;
    for (const LogFileRecord& r : list_of_logger_files) {
        const char* name = GetszKindName(r.kind);
        if (name != nullptr)
            out << name << "(" << r.kind << ")";
        else
            out << r.kind;
        // After a failed roll-over these print "NewLogFile() FAILED" and "FAIL" until the file is
        // opened again.
        out << "\tCurrent file name: " << r.path << endl;
        out << "\t\t\t\t\tColumns: " << r.columns << "\tCurrentDate: " << r.stamp
            << "\tSuffix: " << r.suffix << endl;
        out << endl;
    }
}
