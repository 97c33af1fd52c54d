// OutputFile: the output files of a run and standard output, written so
// that a reader never sees half a file and nothing is replaced that is not a
// file. Each name is followed through symbolic links, and what stands at the
// end decides how it is written:
// - a regular file, or nothing yet: the content goes to a temporary file
//   beside it (hidden, its name not ending in .prom, so a collector that
//   reads *.prom never sees it), mode 0644, synced, and is renamed over it;
//   a symbolic link on the way stays as it is;
// - a device, a FIFO, a socket, or the file standard output is open on: it
//   is opened as it stands, never created, and written in place after
//   standard output; a FIFO is opened without waiting, and one without a
//   reader is an error;
// - "-": standard output, in the place of the text;
// - a directory: an error.
// Errors name the output as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OutputSet {
 public:
  OutputSet() = default;
  // Removes the temporary files that were not renamed into place and
  // closes what was opened.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Readies one output: its temporary file written whole, or its target
  // opened. False with the message when it cannot be (nothing is changed).
  bool Add(const std::string& name, std::string content, std::string& error);

  // Writes `text` to standard output (or, when an output is "-", that
  // output instead), then the outputs written in place, then renames the
  // temporary files into place. Nothing is changed when standard output
  // fails; after a later failure, what was written stands and the rest is
  // left as it was. False with the message.
  bool Write(std::string_view text, std::string& error);

 private:
  enum class Way { standardOutput, inPlace, renamed };
  struct Output {
    std::string name;     // as given
    Way way = Way::renamed;
    std::string content;  // for standard output and the outputs written in place
    int fd = -1;          // an output written in place; standard output's for its file
    std::string temporary;  // a renamed output's temporary file, until renamed
    std::string target;     // what it is renamed over
  };
  std::vector<Output> outputs_;
};
