// RecordedCalls: the plain system calls, noted as they are made, so that a
// test can see the order in which a file's bytes, its sync, its name and its
// directory's sync reach the disk. Writes to descriptors 0 to 2 are not
// noted; a run of the same note is noted once.
#pragma once

#include <string>
#include <vector>

#include "SystemCalls.h"

// "write file", "fsync file", "fsync directory", "unlink NAME",
// "rename OLD NEW", "link NAME", NAME being the last part of a path, or
// "hidden" for a hidden stand-in (a name that begins with "." and has more
// than one ".").
std::vector<std::string>& RecordedCalls();

// When not 0, every fsync of a regular file, or of a directory, fails with
// this errno (and is noted all the same).
extern int FailingFileSync;
extern int FailingDirectorySync;

// When true, an open with O_TMPFILE fails with EOPNOTSUPP, as on a file
// system that makes no unnamed files.
extern bool RefusingUnnamedFiles;

// The plain calls with the noting in front.
SystemCalls RecordingSystemCalls();
