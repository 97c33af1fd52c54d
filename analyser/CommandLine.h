// CommandLine: the run settings and how the command line sets them.
// The arguments are read as one text: its first blank separates the log file
// name from the CSV directory, so a log file name never contains a blank.
// The settings are written once, by GetParams, and only read afterwards.
#pragma once

#include <cstddef>
#include <string>

// The longest command text the program takes, in bytes. A longer one is
// refused whole: cutting it could leave a name that leads somewhere else (a
// parent of the CSV directory, another log).
inline constexpr size_t FilenameCapacity = 512;

inline constexpr const char* DefaultLogFile = "Tovrin.log";

// The log to analyse, handed to the file library unchanged ("-" is standard
// input).
extern std::string LogFile;
// Directory prefix of the CSV files, ending in "/"; empty when !MakeCSV.
extern std::string CSVdir;
// Write one CSV file per session kind, and keep paired events for them.
extern bool MakeCSV;

// What the command line asks for besides the settings.
enum class RunRequest { analyse, showHelp, showVersion, commandTooLong };

// The arguments after the program name, empty ones dropped, joined with one
// blank, leading blanks and tabs skipped.
std::string CommandText(int argc, const char* const* argv);

// Sets LogFile, CSVdir and MakeCSV from the arguments (argv[0] is the
// program name and not looked at). A command text longer than
// FilenameCapacity sets nothing: the request is commandTooLong.
RunRequest GetParams(int argc, const char* const* argv);
