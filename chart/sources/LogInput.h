// LogInput: the logs named on the command line, read as one period. Each
// operand is a plain or gzip file (told apart by its first two bytes),
// standard input ("-") or a pipe; the files are read in the order of their
// first session line with a real time (a log without one first, ties in
// command-line order) and paired by the pass as one log, without CSV lists.
// Two operands that are the same file, and a log whose first session lies
// more than 60 seconds before the last session of the log read before it,
// are errors: the same period would count twice. A compressed log that is
// damaged or cut off gives a warning: its complete lines count, and the
// next log is read.
#pragma once

#include <string>
#include <vector>

#include "LogSessions.h"
#include "Scan.h"

// What the operands are: one CSV directory, or logs.
// `none`: no operand, the trend of a history alone.
enum class OperandMode { csvDirectory, logs, none };

// Classifies the operands. False with the message for a usage fault: a
// directory among several operands, or standard input or a pipe beside
// other operands.
bool ClassifyOperands(const std::vector<std::string>& operands, OperandMode& mode,
                      std::string& error);

// Reads the logs into `sessions`. False with the message (naming the log or
// the cause) when a log cannot be opened or read, two operands are the same
// file, the periods overlap, or the temporary space runs out or cannot be
// read back.
bool ReadLogs(const std::vector<std::string>& operands, LogSessions& sessions, LogRead& read,
              std::string& error);

// Where the pass's temporary file goes: $TMPDIR, else /tmp.
std::string ChartTemporaryDirectory();
