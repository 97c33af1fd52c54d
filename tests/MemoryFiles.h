// MemoryFiles: a file system held in memory, put behind the file layer's
// system-call table (SystemCalls.h) by tests and the fuzz target, so that the
// program's file work runs without a disk. Before a run they plant files (a
// log, old CSV and BAK files); after it they read what the run left. Faults
// make writes fail as on a full disk and make file systems without the
// no-replace rename, hard links or unnamed files appear.
// Descriptors 0, 1 and 2 are memory too: standard input is empty, standard
// output and error are gathered. Calls may come from several threads;
// symbolic links are followed as the kernel follows them, but the current
// directory has no name, so a relative path stays relative (realpath) and
// has no ".." above it; directories cannot be renamed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct MemoryFaults {
  // Bytes by which files (not standard output or error) may still grow, by
  // writes or by posix_fallocate; a write beyond them is cut short, and the
  // next one fails with ENOSPC. Bytes written over take no space.
  uint64_t writableBytes = UINT64_MAX;
  // When not 0, every renameat2 fails with this errno (EINVAL: no
  // no-replace rename here; EXDEV: another file system).
  int renameError = 0;
  // When not 0, every hard link of one name to another (link, linkat of a
  // path) fails with this errno; an open file linked in through
  // /proc/self/fd is not affected.
  int linkError = 0;
  // open with O_TMPFILE fails with EOPNOTSUPP.
  bool refuseUnnamedFiles = false;
  // When not 0, the write to a file that this counts down to fails with EIO,
  // as a disk that breaks.
  uint64_t failingWrite = 0;
  // The same for positioned reads (pread), the way the temporary file is
  // read back.
  uint64_t failingPositionedRead = 0;
};

// Puts the memory file system in place of the system's, empty: no file,
// the directory "/" and the current directory, standard input empty.
void InstallMemoryFiles();
// Puts the system's calls back; the memory files stay for reading.
void RemoveMemoryFiles();
// Forgets every file and directory, closes every descriptor above 2,
// empties standard input and output and clears the faults.
void ClearMemoryFiles();

// The faults in force; change them at will between calls.
MemoryFaults& MemoryFileFaults();

// Makes the directory, and every directory above it that is missing, with
// that mode.
void MakeMemoryDirectory(const std::string& path, mode_t mode = 0755);
// Creates or replaces a regular file (mode 0644) with these bytes, making
// its directories as needed.
void PutMemoryFile(const std::string& path, std::string_view bytes);
// The bytes of a regular file; false when there is none at the name.
bool ReadMemoryFile(const std::string& path, std::string& bytes);
// The same without a copy: nullptr when there is no regular file at the
// name; valid until the file changes or goes.
const std::string* MemoryFileBytes(const std::string& path);
// Every name of a file or directory, sorted (the current directory's
// entries without a leading "./").
std::vector<std::string> MemoryFileNames();
// Calls `visit` with every name inside the directory, at any depth, and the
// bytes of a regular file (nullptr for a directory), in no set order.
void ForEachMemoryFileIn(const std::string& directory,
                         const std::function<void(std::string_view, const std::string*)>& visit);
// Descriptors open now, 0 to 2 included.
size_t OpenMemoryDescriptors();

// Everything written to standard output and standard error since the last
// clear, in the order written; a caller may empty it.
std::string& MemoryStandardOutput();
