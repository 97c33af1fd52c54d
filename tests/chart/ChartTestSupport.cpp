#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
