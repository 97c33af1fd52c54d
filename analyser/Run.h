// Run: the order of one run, from the banner to the report.
#pragma once

inline constexpr const char* Banner = "Program to calculate recommended 'Max Users' values";
inline constexpr const char* CommandTooLongMessage =
    "Command line too long: at most 512 characters";

// The exit status of a run: failure when it printed a line that says the
// run did not do all that was asked (a log that cannot be opened, a CSV file
// not created or written, temporary space exhausted, the temporary file
// unreadable, a damaged compressed log, a command line too long).
inline constexpr int RunSucceeded = 0;
inline constexpr int RunFailed = 1;

// Banner, scanning pass, removal of never-ended sessions, the CSV files when
// asked for, and the report; all console output of an analysis. Returns the
// exit status.
int DoTheCalcs();

// The banner and the refusal of a command text that is too long; nothing
// is read or written. Returns the exit status, RunFailed.
int RefuseCommandLine();

// The texts of --help and --version.
void WriteUsage();
void WriteVersion();
