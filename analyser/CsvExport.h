// CsvExport: one CSV file per session kind, listing every start and end of
// its ended sessions in log order. Each line carries a spreadsheet formula
// that keeps a running count of the sessions in progress. The previous file
// of the same name becomes the backup (LOGx.BAK); no file is ever lost.
#pragma once

#include <cstdint>
#include <string>

#include "EventLists.h"
#include "FileOps.h"
#include "SessionKinds.h"

// The file names of a kind inside CSVdir.
std::string CsvFileName(SessionType st);
std::string BackupFileName(SessionType st);

// Writes the CSV file of kind `st` (one of the four analysed kinds), or says
// on the console that its event list is empty, or that the file could not be
// created or written; false in the last case.
bool WriteToCSV(SessionType st);

// Writes the line of event `p` as line number `lineno` (3 or more).
void WriteCSVline(ChannelId cid, EventPtr p, uint32_t lineno);

// Prints "Creating CSV files" and writes the files of the four kinds. False
// when a file could not be created or written.
bool WriteAllCSVFiles();
