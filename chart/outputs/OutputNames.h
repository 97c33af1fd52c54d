// OutputNames: what a file name leads to, and the check that no output of a
// run names one of its inputs or another output. A name is followed through
// symbolic links; two names are the same file when both lead to one device
// and inode, or, where no file stands yet, to one path (the directory's own
// path, the last name kept), so an input that does not exist yet is
// protected too. "-" is the standard stream: standard input among inputs,
// standard output among outputs.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

struct ResolvedName {
  std::string given;      // as on the command line
  bool standardStream = false;  // "-"
  bool exists = false;    // a file stands at the end of the links
  bool tooManyLinks = false;  // the links loop, or run past the system's limit
  struct stat status {};  // of that file, when it exists
  // The path at the end of the symbolic links: what a new file of this name
  // is created as, or what is renamed over. Where a link cannot be followed
  // by its text (the kernel's own links under /proc), the name as given.
  std::string final;
  // `final` absolute, with its directory resolved: the key that names
  // without a file are compared by.
  std::string key;
};

// Follows `name` (a file, or "-" for the stream open on `standardFd`).
ResolvedName ResolveName(const std::string& name, int standardFd);

bool SameFile(const ResolvedName& a, const ResolvedName& b);

// An output as the command line names it: the option and its file.
struct OutputName {
  std::string option;  // "--html"
  std::string name;    // "-" for standard output
};

// The first clash among the names of one run, as a message that names both
// sides, or nothing when there is none:
// - an output that names an input (an input that is a device, FIFO or
//   terminal is not written over and does not count),
// - two outputs that name one file ("-" twice included),
// - standard output itself open on an input.
// `inputs` are every name the run reads or must keep: the CSV files and
// their backups of a CSV directory (CsvDirectoryFileNames), or the logs as
// given, "-" being standard input. Nothing is opened, read or written.
std::optional<std::string> FindNameClash(const std::vector<std::string>& inputs,
                                         const std::vector<OutputName>& outputs);
