// OutputFile: files that appear whole or not at all. The content goes to a
// temporary file in the target's directory (its name does not end in
// .prom, so a collector that reads *.prom never sees it), mode 0644, synced,
// and is then renamed over the target; a reader sees the old file or the
// new one, never a part. Errors name the target.
#pragma once

#include <string>
#include <string_view>

struct StagedFile {
  std::string target;
  std::string temporary;  // empty once committed or discarded
};

// Writes `content` to a temporary file beside `target`. False with the
// message when it cannot (nothing is left behind).
bool StageFile(const std::string& target, std::string_view content, StagedFile& staged,
               std::string& error);

// Renames the temporary file over the target. False with the message (and
// the temporary file removed) when the rename fails.
bool CommitFile(StagedFile& staged, std::string& error);

// Removes a staged file that is not wanted after all.
void DiscardFile(StagedFile& staged);

// Writes all of `content` to standard output. False with the message when
// it cannot.
bool WriteStandardOutput(std::string_view content, std::string& error);
