// FileOps: the program's whole access to files.
// A channel is the system's handle of an open file. Lines are read through a
// large buffer but delivered exactly as a byte-at-a-time reader would deliver
// them; writes are buffered and reach the file at the latest at CloseFile.
// Failures are results (NoChannel, false), never messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using ChannelId = uint32_t;

// Returned by a failed open; writes and closes on it do nothing.
inline constexpr ChannelId NoChannel = 0xFFFFFFFFu;

// A line holds at most this many characters; the rest of a longer line is
// read and dropped.
inline constexpr size_t LineCapacity = 512;

// How many bytes a reading channel takes from the system at a time. The
// fuzz build sets a small one, so that lines longer than the buffer and
// lines that straddle a refill come often in small inputs.
#ifdef MAXUSERS_READ_AHEAD_BYTES
inline constexpr size_t ReadAheadBytes = MAXUSERS_READ_AHEAD_BYTES;
#else
inline constexpr size_t ReadAheadBytes = 128 * 1024;
#endif

// The first character of the line that ReadLine delivers at the end of a file.
inline constexpr char EndOfFileMark = 26;

// True when the system's opens take files of any size (always, on 64-bit
// file offsets). Set by StartFileOps.
extern bool LongSupport;

// Module start-up; runs once before any other operation. Each of standard
// input, output and error that is closed is opened on /dev/null, so that no
// file opened later takes its place.
void StartFileOps();

// Opens an existing file (never a directory) for reading, or for reading and
// writing when WillWrite. The file is never created or truncated. `binary`
// has no effect: files are byte streams either way.
ChannelId OpenOldFile(const std::string& name, bool WillWrite, bool binary);

// Creates a file that does not exist yet, for writing. An existing name, or a
// symbolic link at the name, makes the open fail and stays untouched.
ChannelId OpenNewFile(const std::string& name, bool binary);

// The process's standard input as a channel for reading; NoChannel when it
// is a directory, or was closed when StartFileOps ran.
ChannelId OpenStandardInput();
// The process's standard output and standard error as channels for writing.
ChannelId StandardOutput();
ChannelId StandardError();

// Flushes what is buffered and closes the channel. Returns true when every
// write since the open and the close itself succeeded. Does nothing (and
// returns false) on NoChannel or a channel that is not open.
bool CloseFile(ChannelId cid);

// Sends what is buffered for the channel to the system now.
void FlushFile(ChannelId cid);

// True when a write to the channel has failed since it was opened; once one
// has, nothing more is sent to the system.
bool WriteFailed(ChannelId cid);
// The system's error number of that failed write, or 0 when none failed.
int WriteFailure(ChannelId cid);

// The next line of the file, without its line end: every CR is dropped
// wherever it stands, a LF ends the line, at most LineCapacity characters are
// kept. At the end of the file (or on a read error) the line is the single
// character EndOfFileMark. The text stays valid until the next call on the
// channel. A compressed (gzip) file delivers the lines of its content.
std::string_view NextLine(ChannelId cid);

// The next lines of the file, as NextLine would deliver them one by one, at
// least one and at most LineBatchCapacity; the end-of-file line comes last
// and alone. The texts stay valid until the next call on the channel.
inline constexpr size_t LineBatchCapacity = 256;
struct LineBatch {
  std::string_view lines[LineBatchCapacity];
  uint64_t numbers[LineBatchCapacity];  // of each line in the file, from 1
  size_t count = 0;
};
void NextLines(ChannelId cid, LineBatch& batch);

// Lines that matter to a caller who only looks at lines whose text from
// `column` on begins with one of a few four-character heads (read with
// FourCharacters). At most 12 heads.
struct LineHeads {
  size_t column;
  const uint32_t* heads;
  size_t count;
};

// As NextLines, but lines that are provably of no interest are passed over
// (and still numbered): a line is handed out when it has a head at the
// column, or begins with EndOfFileMark, or is not one the quick test can
// judge. Callers still test every line they get.
void NextLinesWithHeads(ChannelId cid, const LineHeads& wanted, LineBatch& batch);

// A line that begins with EndOfFileMark ends the log before the end of the
// file. Standard input on a plain regular file is then left just after line
// `line` (the line's number as delivered), so that whoever reads the
// descriptor next gets what the log's reader did not; the channel reads
// nothing more. Other channels, and a channel that met the end of its
// data, are left as they are.
void LeaveFileAfterLine(ChannelId cid, uint64_t line);

// True once the end-of-file line has been delivered because the compressed
// data of the file is damaged or cut off there: the bytes of a partial last
// line were dropped, and the number of the end-of-file line is that of the
// first line that could not be read whole.
bool InputDamaged(ChannelId cid);

// Compressed files opened from now on are inflated by zlib's decoder alone
// (true), or by the fastest decoder built in (false, as at start). The
// faster one may hand out a few lines of a damaged member beyond the point
// where zlib's finds the damage, and lines handed out cannot be taken back:
// a reader that must stop exactly where zlib's stops reads such a file
// again with zlib's alone.
void InflateWithZlibAlone(bool alone);
// Whether compressed files opened now are inflated by a decoder other than
// zlib's.
bool FasterDecoderInUse();

// The same line copied into `data`, followed by a NUL when it is shorter
// than the array.
void ReadLine(ChannelId cid, char (&data)[LineCapacity]);

// Writes `amount` bytes from the start of `data`.
void WriteRaw(ChannelId cid, const void* data, uint32_t amount);
void WriteRawV(ChannelId cid, const void* data, uint32_t amount);
void FWriteChar(ChannelId cid, char character);
// Writes the text up to its first NUL, or the whole array when it has none.
void FWriteString(ChannelId cid, std::string_view string);
template <size_t N>
void FWriteString(ChannelId cid, const char (&string)[N]) {
  FWriteString(cid, std::string_view(string, strnlen(string, N)));
}
// Writes the line end, CR LF.
void FWriteLn(ChannelId cid);
// Writes `value` as plain decimal digits: no blanks, no sign, no separator.
void FWriteLJCard(ChannelId cid, uint32_t value);

// Which file a channel or a name is: its device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;  // false when the system could not tell
};
// The file the channel is open on.
FileIdentity IdentityOf(ChannelId cid);
// The file that the name itself is, a symbolic link being the link (lstat).
FileIdentity IdentityOfName(const std::string& name);
// True when both are known and are the same file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// True when a file or directory of that name exists. One trailing "/" or "\"
// is ignored.
bool Exists(const std::string& name);

// Removes a file (never a directory). The outcome is not reported.
void DeleteFile(const std::string& name);

// Durable names. A file is synced (fsync) before it is given a name, and its
// directory after, so that after a power loss a name stands for the whole
// file or not at all.

// Sends the data of the regular file at `name` to the disk. True when it is
// there, or when the name is no regular file or cannot be opened (nothing
// to send then); false when the disk reports a failure.
bool SyncFileNamed(const std::string& name);
// Sends the directory that holds `name` (its names, as they are now) to the
// disk. A failure changes nothing that can be undone, so it is not reported.
void SyncDirectoryOf(const std::string& name);

// Gives a file a new name, never replacing an existing one. Across file
// systems the file is copied and the original deleted; a failed delete makes
// the move count as failed. True when the file now has the new name.
bool MoveFile(const std::string& oldname, const std::string& newname);

// Files written before they have a name. Nobody else sees such a file while
// it is written, and one that is never named is gone when its channel is
// closed or the process ends; so a file named only once it is whole appears
// under its name whole or not at all. Where the file system cannot make a
// file without a name, a file of a random hidden name stands in for it.

// A scratch file in `directory` that never gets a name, for reading and
// writing (mode 0600). Where no unnamed file can be made, the hidden file's
// name is removed at once. NoChannel when the directory cannot hold a file.
ChannelId OpenUnnamedFile(const std::string& directory);

// Positioned access to a scratch file, past the channel's buffer: exactly
// `amount` bytes at `offset`. False when the call fails, or a read meets the
// end of the file.
bool ReadFileAt(ChannelId cid, uint64_t offset, void* into, size_t amount);
bool WriteFileAt(ChannelId cid, uint64_t offset, const void* from, size_t amount);
// Reserves the disk space of the bytes [offset, offset + amount) of the
// file (posix_fallocate), so that writes there cannot find the disk full.
// False when the space is not there.
bool ReserveFileSpace(ChannelId cid, uint64_t offset, uint64_t amount);

// A new file for writing that is to be called `name` once it is whole (see
// NameNewFile), with the mode OpenNewFile gives (0666 less the umask). The
// hidden stand-in is "." + the last part of `name` + "." + six random
// characters, beside `name`; it is removed at CloseFile unless the file was
// named, and only a killed process leaves it behind. NoChannel when the
// directory does not exist or cannot be written.
ChannelId OpenNewFileUnnamed(const std::string& name);

// Writes out what is buffered and gives the file of an OpenNewFileUnnamed
// channel its name, never replacing an existing file or following a link
// there. False, and nothing is named, when a write has failed or the name
// cannot be given. The channel stays open until CloseFile.
bool NameNewFile(ChannelId cid);

// Test seam: OpenUnnamedFile and OpenNewFileUnnamed act as on a file system
// that refuses unnamed files, and use the hidden stand-in.
void RefuseUnnamedFilesForTesting(bool refuse);

// Test seam: writes fail with "no space left" once this many more bytes
// have reached files. Only tests set it; by default there is no limit.
void LimitWritableBytesForTesting(uint64_t bytes);
void RemoveWriteLimitForTesting();
