// CollectData: the pass of one maxusers run over the log named by LogFile,
// with the run's settings, and the console lines that tell how it went.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view CannotOpenLogMessage = "Cannot open log file ";
// Around the number of the line whose event could not be kept, not even in
// the temporary file.
inline constexpr std::string_view TemporarySpaceMessage =
    "Temporary space exhausted: analysis stopped at line ";
inline constexpr std::string_view TemporarySpaceMessageEnd = " of the log";

// Where the temporary file goes: the CSV directory when there is one, else
// $TMPDIR, else /tmp.
std::string SpillDirectory();

// Reads the log named by LogFile to its end. Prints the failure line when it
// cannot be opened, and the temporary-space line when an event can be kept
// neither in the event store nor in the temporary file (the pass then ends at
// that line). Paired events stay listed when MakeCSV.
void CollectData();
