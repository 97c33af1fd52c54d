/*
 * Builds the chart tests' input, runs the program on it and records the state of a directory.
 * CsvText composes a file's bytes and WriteCsv stores them under the name Kinds gives. A test then
 * either calls FiguresOf, which computes in process, or RunChart, which starts the real binary.
 * Checksums, taken before and after a run, shows whether the directory was changed.
 */
#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Kinds.h"

std::string CsvText(int kind, const std::vector<std::string>& events) {
  std::string text = std::string(Kinds[kind].title) + "\r\n" + std::string(CsvHeaderLine) + "\r\n";
  int line = 3;
  for (const std::string& event : events) {
    text += event + ",=E" + std::to_string(line - 1) + "+D" + std::to_string(line) + "\r\n";
    ++line;
  }
  return text;
}

void WriteCsv(const std::string& dir, int kind, const std::vector<std::string>& events) {
  WriteFile(dir + "/" + std::string(Kinds[kind].file), CsvText(kind, events));
}

ChartFigures FiguresOf(const std::string& dir, const FigureSettings& settings) {
  ChartFigures figures;
  std::vector<std::string> warnings;
  std::string error;
  // A failed EXPECT does not end the test, so the caller still receives figures, filled or not.
  EXPECT_TRUE(ComputeFigures(dir, settings, figures, warnings, error)) << error;
  return figures;
}

RunResult RunChart(const std::vector<std::string>& args) {
  return RunProgram(MAXUSERS_CHART_BINARY, args);
}

bool OnPath(const std::string& program) {
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::map<std::string, std::string> Checksums(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat status;
    // lstat describes a link itself, where stat would describe its target. An entry that cannot be
    // examined is left out of the map.
    if (lstat(path.c_str(), &status) != 0) continue;
    std::string what = "inode " + std::to_string(status.st_ino) + ", mode " +
                       std::to_string(status.st_mode) + ", ";
    if (S_ISREG(status.st_mode)) {
      uint64_t hash = 14695981039346656037u;  // FNV-1a
      for (char c : ReadFile(path)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
      what += std::to_string(status.st_size) + " bytes, checksum " + std::to_string(hash);
    } else if (S_ISLNK(status.st_mode)) {
      what += "link to " + std::filesystem::read_symlink(entry.path()).string();
    }
    entries[path.substr(dir.size())] = what;
  }
  return entries;
}
