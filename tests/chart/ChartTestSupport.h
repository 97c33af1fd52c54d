// ChartTestSupport: CSV directories made to measure for the chart's tests,
// and runs of the maxusers-chart binary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CsvFigures.h"
#include "TestSupport.h"

// Index of a kind in Kinds.
enum KindIndex { kMsa = 0, kPop = 1, kSmtp = 2, kSmtpout = 3 };

// The bytes of a kind's CSV file: its title and header lines, then `events`
// ("time,session,duration,+1" or "time,session,,-1"; the formula column is
// added), every line ended by CR LF as maxusers writes them.
std::string CsvText(int kind, const std::vector<std::string>& events);

// Writes that file into `dir`.
void WriteCsv(const std::string& dir, int kind, const std::vector<std::string>& events);

// The figures of `dir` as the program computes them; fails the test when
// the directory cannot be read.
ChartFigures FiguresOf(const std::string& dir, const FigureSettings& settings = {});

RunResult RunChart(const std::vector<std::string>& args);

// Every entry under `dir` (its path below `dir`) with what tells it apart:
// its type and inode, and a checksum of the bytes of a file or the target of
// a link. Equal before and after a run when the run changed nothing there.
std::map<std::string, std::string> Checksums(const std::string& dir);

// True when `program` is found on PATH.
bool OnPath(const std::string& program);
