// OutputFile: the output files of a run and standard output, written so
// that a reader never sees half a file, a power loss leaves the old file or
// the new one, and nothing is replaced that is not a file. Each name is
// followed through symbolic links, and what stands at the end decides how it
// is written:
// - a regular file, or nothing yet: the content is staged in a file without
//   a name in that directory (O_TMPFILE), with the mode and, where the
//   process may, the owner of the file it replaces (0644 for a new one), and
//   synced; at the end it gets a short hidden name (".maxusers-chart." and
//   six random characters, never ending in .prom) only to be renamed over
//   the target at once, and the directory is synced. Where the file system
//   has no unnamed files, the staged file has that hidden name from the
//   start. A symbolic link on the way stays as it is;
// - a device, a FIFO, a socket, or the file standard output is open on: it
//   is opened as it stands, never created, and written in place after
//   standard output; a FIFO is opened without waiting, and one without a
//   reader is an error;
// - "-": standard output, in the place of the text;
// - a directory, or links that loop or run past the system's limit: an
//   error.
// Errors name the output as given. Every call on a file goes through the
// file layer's system-call table. The caller ignores SIGPIPE, so that a
// reader that goes away is a failed write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OutputSet {
 public:
  OutputSet() = default;
  // Removes what was staged and not put in place, and closes what was
  // opened.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Readies one output: its staged file written whole, or its target
  // opened. False with the message when it cannot be (nothing is changed).
  bool Add(const std::string& name, std::string content, std::string& error);

  // Writes `text` to standard output (or, when an output is "-", that
  // output instead), then the outputs written in place, then puts the
  // staged files in place. Nothing is changed when standard output fails;
  // after a later failure, what was written stands and the rest is left as
  // it was. False with the message.
  bool Write(std::string_view text, std::string& error);

 private:
  enum class Way { standardOutput, inPlace, renamed };
  struct Output {
    std::string name;     // as given
    Way way = Way::renamed;
    std::string content;  // for standard output and the outputs written in place
    int fd = -1;          // an output written in place; standard output's for its file
    int staged = -1;      // a renamed output's staged file, open until it is in place
    std::string hidden;   // the staged file's name, while it has one
    std::string target;   // what it is renamed over
  };
  std::vector<Output> outputs_;
};
