#include "CommandLine.h"

#include <cstring>

std::string LogFile = DefaultLogFile;
std::string CSVdir;
bool MakeCSV = false;

std::string CommandText(int argc, const char* const* argv) {
  std::string text;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;  // an empty argument does not count
    if (!first) text += ' ';
    text += argv[i];
    first = false;
  }
  size_t skip = text.find_first_not_of(" \t");
  text.erase(0, skip == std::string::npos ? text.size() : skip);
  return text;
}

RunRequest GetParams(int argc, const char* const* argv) {
  CSVdir.clear();
  MakeCSV = false;
  std::string text = CommandText(argc, argv);
  if (text.size() > FilenameCapacity) return RunRequest::commandTooLong;
  if (text == "--help") return RunRequest::showHelp;
  if (text == "--version") return RunRequest::showVersion;
  if (text.empty()) {
    LogFile = DefaultLogFile;
    return RunRequest::analyse;
  }
  LogFile = text;
  // Only a blank separates; a tab belongs to the name.
  size_t blank = LogFile.find(' ');
  if (blank == std::string::npos) return RunRequest::analyse;
  CSVdir = LogFile.substr(blank + 1);
  LogFile.resize(blank);
  CSVdir.erase(0, CSVdir.find_first_not_of(' ') == std::string::npos
                      ? CSVdir.size()
                      : CSVdir.find_first_not_of(' '));
  MakeCSV = !CSVdir.empty();
  if (!MakeCSV) return RunRequest::analyse;
  // One trailing separator of either kind gives way to the one this system
  // uses.
  if (CSVdir.back() == '/' || CSVdir.back() == '\\') CSVdir.pop_back();
  CSVdir += '/';
  return RunRequest::analyse;
}
