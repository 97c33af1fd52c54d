// Run: the order of one run, from the banner to the report.
#pragma once

inline constexpr const char* Banner = "Program to calculate recommended 'Max Users' values";
inline constexpr const char* CommandTooLongMessage =
    "Command line too long: at most 512 characters";

// Banner, scanning pass, removal of never-ended sessions, the CSV files when
// asked for, and the report; all console output of an analysis.
void DoTheCalcs();

// The banner and the refusal of a command text that is too long; nothing
// is read or written.
void RefuseCommandLine();

// The texts of --help and --version.
void WriteUsage();
void WriteVersion();
