// CollectData: the pass of one maxusers run over the log named by LogFile,
// with the run's settings, and the console lines that tell how it went.
#pragma once

#include <string>
#include <string_view>

#include "FileOps.h"

inline constexpr std::string_view CannotOpenLogMessage = "Cannot open log file ";
// Around the number of the line whose event could not be kept, not even in
// the temporary file.
inline constexpr std::string_view TemporarySpaceMessage =
    "Temporary space exhausted: analysis stopped at line ";
inline constexpr std::string_view TemporarySpaceMessageEnd = " of the log";
// Around the number of the line of a compressed log that could not be read
// whole because the compressed data is damaged or cut off there.
inline constexpr std::string_view CompressedDamageMessage =
    "Compressed log damaged: analysis stopped at line ";
inline constexpr std::string_view CompressedDamageMessageEnd = " of the log";
// The temporary file could not be read back: the report lacks some sessions.
inline constexpr std::string_view TemporaryFileUnreadableMessage =
    "Temporary file unreadable: the figures below are incomplete";

// Where the temporary file goes: the CSV directory when there is one, else
// $TMPDIR, else /tmp.
std::string SpillDirectory();

// Reads the log named by LogFile to its end. Prints the failure line when it
// cannot be opened; the temporary-space line when an event can be kept
// neither in the event store nor in the temporary file, or the damage line
// when a compressed log is damaged or cut off (the pass then ends at that
// line); and the unreadable-file line when the temporary file could not be
// read back. Paired events stay listed when MakeCSV. False when it printed
// any of these lines.
bool CollectData();

// The file the last pass read the log from, standard input's included; not
// known when the log could not be opened. The CSV export never moves or
// deletes that file, whatever name it stands under.
FileIdentity LogFileIdentity();

// Forgets that file, as a new process starts: an export without a pass
// before it then spares no name.
void ForgetLogFileIdentity();
