// The in-memory file system behind the file layer: it answers the calls as
// the kernel does, the file layer reaches files only through it, and it
// reaches every way MoveFile has of moving a file.
#include "MemoryFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "EventLists.h"
#include "FileOps.h"
#include "Run.h"
#include "RunSettings.h"
#include "SystemCalls.h"
#include "TestSupport.h"

namespace {

// What one call gave: "ok", a number, the bytes read, or the errno's name.
std::string Outcome(long result) {
  // Reads errno at once, so a caller hands over the result of the failed call with no other call
  // in between. Callers that have already tested the result pass -1 for the same effect.
  if (result < 0) return std::string("error ") + strerrorname_np(errno);
  // A count stays visible, so a short write would show: writing "hello world" gives "11", while a
  // seek to offset 0 gives "ok".
  return result == 0 ? "ok" : std::to_string(result);
}

// The descriptors a script has opened, by its own numbering, and the
// directory it works in.
struct Probe {
  std::string dir;
  // A slot keeps its number after the descriptor is closed; the step "close again" relies on that
  // to close the same number twice. A failed open puts -1 in the slot.
  int fd[4] = {-1, -1, -1, -1};
  std::string operator/(const char* name) const { return dir + "/" + name; }
  std::string Proc(int which) const { return "/proc/self/fd/" + std::to_string(fd[which]); }
};

// Reports "open" rather than the descriptor's number, which may differ between the disk run and
// the memory run.
std::string OpenAs(Probe& p, int which, const std::string& path, int flags, mode_t mode) {
  p.fd[which] = System.open(path.c_str(), flags, mode);
  return p.fd[which] < 0 ? Outcome(-1) : "open";
}

std::string ReadAll(int fd) {
  std::string bytes;
  char block[7];  // small, so that reads take several rounds
  // A result of 0 is the end of the file. The 14 bytes that "read back" meets come as 7 and 7,
  // then 0.
  for (ssize_t got; (got = System.read(fd, block, sizeof block)) != 0;) {
    // An error drops the bytes gathered so far and becomes the whole outcome, as when the
    // descriptor is a directory or open for writing only.
    if (got < 0) return Outcome(-1);
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

std::string StatOf(const std::string& path) {
  struct stat s;
  if (System.stat(path.c_str(), &s) != 0) return Outcome(-1);
  // The permission bits print in decimal, so a 5-byte file of mode 0640 gives "file 416 size 5
  // links 1". A directory's size and link count depend on the file system that holds it, so they
  // are shown as "-".
  return (S_ISDIR(s.st_mode) ? "dir " : S_ISREG(s.st_mode) ? "file " : "other ") +
         std::to_string(s.st_mode & 07777) + " size " +
         (S_ISDIR(s.st_mode) ? "-" : std::to_string(s.st_size)) + " links " +
         (S_ISDIR(s.st_mode) ? "-" : std::to_string(s.st_nlink));
}

std::string LstatOf(const std::string& path) {
  struct stat s;
  if (System.lstat(path.c_str(), &s) != 0) return Outcome(-1);
  // For a link, st_size is the length of its target text: a link to "t" gives "link of 1 bytes".
  if (!S_ISLNK(s.st_mode)) return S_ISREG(s.st_mode) ? "file" : "other";
  return "link of " + std::to_string(s.st_size) + " bytes";
}

std::string LinkText(const std::string& path) {
  char text[64];
  // readlink adds no terminating null, so the string has to be built from the returned length.
  const ssize_t length = System.readlink(path.c_str(), text, sizeof text);
  return length < 0 ? Outcome(-1) : std::string(text, static_cast<size_t>(length));
}

// The real path, with the script's directory named DIR: on the disk it may
// lie below a link of its own.
std::string RealPathOf(const Probe& p, const std::string& path) {
  // With a null buffer realpath allocates the result, which is copied and then freed here.
  char* real = System.realpath(path.c_str(), nullptr);
  if (real == nullptr) return Outcome(-1);
  std::string name = real;
  free(real);
  // This is the system's own realpath, not the one in the table, so the disk is asked in both
  // runs. The caller's scratch directory therefore has to exist on the disk during the memory run
  // too.
  char* dir = realpath(p.dir.c_str(), nullptr);
  const std::string base = dir != nullptr ? dir : p.dir;
  free(dir);
  // rfind with position 0 tests for a prefix: with base "/tmp/x", the name "/tmp/x/t" becomes
  // "DIR/t". A name outside the directory is returned whole.
  return name.rfind(base, 0) == 0 ? "DIR" + name.substr(base.size()) : name;
}

struct Step {
  const char* what;
  std::function<std::string(Probe&)> run;
};

// The steps form one script: each works on the files, links and descriptor slots that earlier ones
// left, so moving or removing a step changes what later ones meet. No expected results are written
// here, since the disk run supplies them. A new step must give text that does not vary between
// runs, and must close what it opens, because the test counts the descriptors at the end.
const std::vector<Step> kSteps = {
    {"create", [](Probe& p) { return OpenAs(p, 0, p / "a", O_RDWR | O_CREAT | O_EXCL, 0664); }},
    {"write", [](Probe& p) { return Outcome(System.write(p.fd[0], "hello world", 11)); }},
    {"pwrite past the end",
     [](Probe& p) { return Outcome(System.pwrite(p.fd[0], "!", 1, 13)); }},
    {"seek to start", [](Probe& p) { return Outcome(System.lseek(p.fd[0], 0, SEEK_SET)); }},
    {"read back", [](Probe& p) { return ReadAll(p.fd[0]); }},
    {"pread", [](Probe& p) {
       char b[5];
       // Five bytes from offset 6 of "hello world" are "world"; a positioned read leaves the file
       // offset alone.
       ssize_t got = System.pread(p.fd[0], b, 5, 6);
       return got < 0 ? Outcome(-1) : std::string(b, static_cast<size_t>(got));
     }},
    {"truncate", [](Probe& p) { return Outcome(System.ftruncate(p.fd[0], 5)); }},
    {"fchmod", [](Probe& p) { return Outcome(System.fchmod(p.fd[0], 0640)); }},
    {"stat", [](Probe& p) { return StatOf(p / "a"); }},
    {"close", [](Probe& p) { return Outcome(System.close(p.fd[0])); }},
    {"close again", [](Probe& p) { return Outcome(System.close(p.fd[0])); }},
    {"exclusive create of a taken name",
     [](Probe& p) { return OpenAs(p, 1, p / "a", O_WRONLY | O_CREAT | O_EXCL, 0666); }},
    {"open missing", [](Probe& p) { return OpenAs(p, 1, p / "missing", O_RDONLY, 0); }},
    {"create in a missing directory",
     [](Probe& p) { return OpenAs(p, 1, p / "no/x", O_WRONLY | O_CREAT, 0666); }},
    {"create below a file",
     [](Probe& p) { return OpenAs(p, 1, p / "a/x", O_WRONLY | O_CREAT, 0666); }},
    {"open a directory to write", [](Probe& p) { return OpenAs(p, 1, p.dir, O_RDWR, 0); }},
    {"open a directory to read", [](Probe& p) { return OpenAs(p, 1, p.dir + "/", O_RDONLY, 0); }},
    {"read a directory", [](Probe& p) { return ReadAll(p.fd[1]); }},
    {"write a read-only descriptor",
     [](Probe& p) { return Outcome(System.write(p.fd[1], "x", 1)); }},
    {"close the directory", [](Probe& p) { return Outcome(System.close(p.fd[1])); }},
    {"stat the directory", [](Probe& p) { return StatOf(p.dir + "//"); }},
    {"truncating open", [](Probe& p) { return OpenAs(p, 1, p / "c", O_WRONLY | O_CREAT | O_TRUNC, 0600); }},
    {"read a write-only descriptor", [](Probe& p) { return ReadAll(p.fd[1]); }},
    {"write c", [](Probe& p) { return Outcome(System.write(p.fd[1], "ccc", 3)); }},
    {"close c", [](Probe& p) { return Outcome(System.close(p.fd[1])); }},
    {"unlink missing", [](Probe& p) { return Outcome(System.unlink((p / "missing").c_str())); }},
    {"unlink a directory", [](Probe& p) { return Outcome(System.unlink(p.dir.c_str())); }},
    {"rename without replacing", [](Probe& p) {
       // Takes the name "a" away, which the next step needs, and gives "b" the 5-byte file of mode
       // 0640.
       return Outcome(System.renameat2(AT_FDCWD, (p / "a").c_str(), AT_FDCWD, (p / "b").c_str(),
                                       RENAME_NOREPLACE));
     }},
    {"rename a missing file", [](Probe& p) {
       return Outcome(System.renameat2(AT_FDCWD, (p / "a").c_str(), AT_FDCWD, (p / "d").c_str(),
                                       RENAME_NOREPLACE));
     }},
    {"rename onto a taken name", [](Probe& p) {
       // Both names exist here, "c" from the truncating open, so this has to fail and leave both
       // for the next step.
       return Outcome(System.renameat2(AT_FDCWD, (p / "c").c_str(), AT_FDCWD, (p / "b").c_str(),
                                       RENAME_NOREPLACE));
     }},
    {"rename that replaces", [](Probe& p) {
       // Without the flag the rename replaces "c", so the stat that follows must show the size and
       // mode of the file that began as "a".
       return Outcome(System.renameat2(AT_FDCWD, (p / "b").c_str(), AT_FDCWD, (p / "c").c_str(), 0));
     }},
    {"stat the replaced", [](Probe& p) { return StatOf(p / "c"); }},
    {"link", [](Probe& p) { return Outcome(System.link((p / "c").c_str(), (p / "e").c_str())); }},
    {"link onto a taken name",
     [](Probe& p) { return Outcome(System.link((p / "c").c_str(), (p / "e").c_str())); }},
    {"link a directory",
     [](Probe& p) { return Outcome(System.link(p.dir.c_str(), (p / "f").c_str())); }},
    {"stat a linked file", [](Probe& p) { return StatOf(p / "e"); }},
    {"unlink one name", [](Probe& p) { return Outcome(System.unlink((p / "c").c_str())); }},
    {"stat the other name", [](Probe& p) { return StatOf(p / "e"); }},
    {"unnamed file", [](Probe& p) { return OpenAs(p, 2, p.dir, O_TMPFILE | O_RDWR, 0640); }},
    {"write the unnamed file", [](Probe& p) { return Outcome(System.write(p.fd[2], "tmp", 3)); }},
    {"stat through /proc", [](Probe& p) { return StatOf(p.Proc(2)); }},
    {"link through /proc without following", [](Probe& p) {
       // The name under /proc/self/fd is itself a symbolic link. Without AT_SYMLINK_FOLLOW the
       // call tries to link that entry, not the open file, and fails, which leaves "t" free for
       // the later step.
       return Outcome(System.linkat(AT_FDCWD, p.Proc(2).c_str(), AT_FDCWD, (p / "t").c_str(), 0));
     }},
    {"link through /proc onto a taken name", [](Probe& p) {
       // "e" is still taken by the earlier hard link, so the file stays unnamed and can be linked
       // as "t" next.
       return Outcome(System.linkat(AT_FDCWD, p.Proc(2).c_str(), AT_FDCWD, (p / "e").c_str(),
                                    AT_SYMLINK_FOLLOW));
     }},
    {"link through /proc", [](Probe& p) {
       // Following the link gives the unnamed file its first name. Many later steps use "t" as
       // their ordinary file.
       return Outcome(System.linkat(AT_FDCWD, p.Proc(2).c_str(), AT_FDCWD, (p / "t").c_str(),
                                    AT_SYMLINK_FOLLOW));
     }},
    {"stat the named file", [](Probe& p) { return StatOf(p / "t"); }},
    {"close the named file", [](Probe& p) { return Outcome(System.close(p.fd[2])); }},
    {"unnamed file never to be named",
     [](Probe& p) { return OpenAs(p, 3, p.dir, O_TMPFILE | O_WRONLY | O_EXCL, 0600); }},
    {"link it through /proc", [](Probe& p) {
       // O_EXCL together with O_TMPFILE forbids ever naming the file, so this fails although the
       // path is followed.
       return Outcome(System.linkat(AT_FDCWD, p.Proc(3).c_str(), AT_FDCWD, (p / "u").c_str(),
                                    AT_SYMLINK_FOLLOW));
     }},
    {"close it", [](Probe& p) { return Outcome(System.close(p.fd[3])); }},
    {"unnamed file read-only", [](Probe& p) { return OpenAs(p, 3, p.dir, O_TMPFILE | O_RDONLY, 0600); }},
    {"unnamed file in a file", [](Probe& p) { return OpenAs(p, 3, p / "t", O_TMPFILE | O_RDWR, 0600); }},
    {"hidden file", [](Probe& p) {
       // mkostemp writes the chosen name over the six X's, so the pattern has to be a writable
       // string of its own.
       std::string pattern = p / ".hXXXXXX";
       p.fd[3] = System.mkostemp(pattern.data(), O_CLOEXEC);
       if (p.fd[3] < 0) return Outcome(-1);
       // The last six characters differ from run to run, so they are cut from the outcome; the
       // stat still uses the full name.
       const std::string made = pattern.substr(0, pattern.size() - 6) + " " + StatOf(pattern);
       // The name goes while the descriptor is still open; the next step closes it.
       return made + " " + Outcome(System.unlink(pattern.c_str()));
     }},
    {"close the hidden file", [](Probe& p) { return Outcome(System.close(p.fd[3])); }},
    {"hidden file of a bad pattern", [](Probe& p) {
       // Five X's, one fewer than mkostemp demands, so it fails with EINVAL.
       std::string pattern = p / ".hXXXXX";
       return Outcome(System.mkostemp(pattern.data(), 0));
     }},
    {"link to a file", [](Probe& p) { return Outcome(System.symlink("t", (p / "s").c_str())); }},
    {"link onto a taken name", [](Probe& p) { return Outcome(System.symlink("t", (p / "s").c_str())); }},
    {"stat through a link", [](Probe& p) { return StatOf(p / "s"); }},
    {"lstat of a link", [](Probe& p) { return LstatOf(p / "s"); }},
    {"lstat of a file", [](Probe& p) { return LstatOf(p / "t"); }},
    {"read a link", [](Probe& p) { return LinkText(p / "s"); }},
    {"read a file as a link", [](Probe& p) { return LinkText(p / "t"); }},
    {"link to the directory itself", [](Probe& p) { return Outcome(System.symlink(".", (p / "here").c_str())); }},
    {"stat through links on the way", [](Probe& p) { return StatOf(p / "here/./here/s"); }},
    {"real path through links, dots and the parent", [](Probe& p) {
       // The directory's own last component, needed to come back down after the ".." in the path
       // below.
       const std::string last = p.dir.substr(p.dir.rfind('/') + 1);
       // "here" points to ".", so the ".." after it leads to the directory's parent, and the last
       // component leads back; "s" then leads to "t", giving "DIR/t". Striking out "here/.." as
       // mere text would end at a name that does not exist.
       return RealPathOf(p, p.dir + "/here//../" + last + "/./here/s");
     }},
    {"real path of a missing name", [](Probe& p) { return RealPathOf(p, p / "here/missing"); }},
    {"a name below a file", [](Probe& p) { return StatOf(p / "t/x"); }},
    {"a dangling link", [](Probe& p) { return Outcome(System.symlink("made", (p / "dangling").c_str())); }},
    {"stat a dangling link", [](Probe& p) { return StatOf(p / "dangling"); }},
    {"create through a dangling link",
     [](Probe& p) { return OpenAs(p, 0, p / "dangling", O_WRONLY | O_CREAT, 0644); }},
    {"close what it made", [](Probe& p) { return Outcome(System.close(p.fd[0])); }},
    {"stat what it made", [](Probe& p) { return StatOf(p / "made"); }},
    {"exclusive create on a link",
     [](Probe& p) { return OpenAs(p, 0, p / "s", O_WRONLY | O_CREAT | O_EXCL, 0644); }},
    {"open a link without following", [](Probe& p) { return OpenAs(p, 0, p / "s", O_RDONLY | O_NOFOLLOW, 0); }},
    {"a link to itself", [](Probe& p) {
       // A symlink's target is not looked up when the link is made, so this succeeds; the stat and
       // the real path then fail with ELOOP.
       const std::string made = Outcome(System.symlink("loop", (p / "loop").c_str()));
       return made + " " + StatOf(p / "loop") + " " + RealPathOf(p, p / "loop");
     }},
    {"a chain of links as long as may be, and one more", [](Probe& p) {
       std::string made = Outcome(System.symlink("t", (p / "chain0").c_str()));
       // Linux follows at most 40 links in one lookup. chain0 points to "t", so chain39 passes
       // through 40 links and still reaches it, while chain40 needs 41 and fails with ELOOP.
       for (int i = 1; i <= 40; ++i) {
         const std::string link = "chain" + std::to_string(i);
         made += Outcome(System.symlink(("chain" + std::to_string(i - 1)).c_str(), (p / link.c_str()).c_str()));
       }
       return made + " " + StatOf(p / "chain39") + " " + StatOf(p / "chain40");
     }},
    {"unlink a link", [](Probe& p) {
       const std::string unlinked = Outcome(System.unlink((p / "s").c_str()));
       // The link must be gone while its target "t" remains.
       return unlinked + " " + LstatOf(p / "s") + " " + StatOf(p / "t");
     }},
    {"rename a link", [](Probe& p) {
       // The rename moves the link itself, not the file "made" it points to. Its relative target
       // still resolves, because the new name is in the same directory.
       const std::string moved =
           Outcome(System.renameat2(AT_FDCWD, (p / "dangling").c_str(), AT_FDCWD, (p / "moved").c_str(), 0));
       return moved + " " + LstatOf(p / "moved") + " " + StatOf(p / "made");
     }},
};

std::vector<std::string> RunSteps(const std::string& dir) {
  Probe probe{dir};
  std::vector<std::string> outcomes;
  // Each outcome carries its step's name, so a mismatch in the test tells which call differed.
  for (const Step& step : kSteps) outcomes.push_back(std::string(step.what) + ": " + step.run(probe));
  return outcomes;
}

}  // namespace

// Every call of a script, run on a real directory and then on the memory
// files, gives the same result, errno and bytes.
TEST(MemoryFiles, AnswerAsTheKernelDoes) {
  ScratchDir dir;
  // A fixed mask keeps the modes of created files independent of the caller's environment. It
  // belongs to the whole process, so it is put back after the disk run.
  const mode_t mask = umask(022);
  // Has to come before InstallMemoryFiles, while the table still leads to the system's calls.
  const std::vector<std::string> onDisk = RunSteps(dir.path);
  umask(mask);
  InstallMemoryFiles();
  // The same path as on the disk, because some outcomes contain it, such as that of the hidden
  // file.
  MakeMemoryDirectory(dir.path, 0700);  // as a scratch directory is made
  const std::vector<std::string> inMemory = RunSteps(dir.path);
  EXPECT_EQ(OpenMemoryDescriptors(), 3u);
  // The system's calls are back before the fatal check below can leave the test.
  RemoveMemoryFiles();
  ASSERT_EQ(onDisk.size(), inMemory.size());
  for (size_t i = 0; i < onDisk.size(); ++i) EXPECT_EQ(inMemory[i], onDisk[i]);
}

// A whole run on memory files gives the console text and CSV files of the
// real program on a disk, and touches no file on the disk.
TEST(MemoryFiles, TakeEveryFileOfARun) {
  ScratchDir dir;
  const std::string log = ReadFile(FixturePath("e2e-all-kinds.log"));
  WriteFile(dir / "all.log", log);
  mkdir((dir / "csv").c_str(), 0755);
  // LOGS.CSV has no BAK file beside it and LOGM.CSV has one, so the run meets both starting
  // states.
  WriteFile(dir / "csv/LOGS.CSV", "old smtp");
  WriteFile(dir / "csv/LOGM.CSV", "old msa");
  WriteFile(dir / "csv/LOGM.BAK", "older msa");
  const RunResult real = RunMaxusers({dir / "all.log", dir / "csv/"});
  ASSERT_EQ(real.status, 0);

  // The same names, which exist in memory only; once with unnamed files,
  // once on a file system that refuses them.
  for (bool refuseUnnamedFiles : {false, true}) {
    // This directory exists on the disk but stays empty there, so a file that the run made past
    // the table would show up in it.
    ScratchDir empty;
    InstallMemoryFiles();
    PutMemoryFile(empty / "all.log", log);
    PutMemoryFile(empty / "csv/LOGS.CSV", "old smtp");
    PutMemoryFile(empty / "csv/LOGM.CSV", "old msa");
    PutMemoryFile(empty / "csv/LOGM.BAK", "older msa");
    MemoryFileFaults().refuseUnnamedFiles = refuseUnnamedFiles;
    // The slash binds tighter than the plus, so this is one argument holding both paths with a
    // space between them.
    const std::string command = empty / "all.log" + " " + empty / "csv/";
    const char* argv[] = {"maxusers", command.c_str()};
    // Both rounds run inside this process, so the event lists must not carry over from one to the
    // next.
    ResetEventListsForTesting();
    ASSERT_EQ(GetParams(2, argv), RunRequest::analyse);
    DoTheCalcs();
    RemoveMemoryFiles();
    // The run's settings name this round's scratch directory, which goes.
    ResetRunSettings();

    EXPECT_EQ(MemoryStandardOutput(), real.out);
    // std::filesystem does not go through the table, so this looks at the real disk.
    EXPECT_TRUE(std::filesystem::is_empty(empty.path));
    std::vector<std::string> csvNames;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csv")) {
      const std::string name = entry.path().filename().string();
      // The disk run's file names, moved to this round's directory so that they can be compared
      // with the names in memory.
      csvNames.push_back(empty / "csv/" + name);
      std::string bytes;
      EXPECT_TRUE(ReadMemoryFile(empty / "csv/" + name, bytes)) << name;
      EXPECT_EQ(bytes, ReadFile(dir / "csv/" + name)) << name;
    }
    std::vector<std::string> memoryNames;
    for (const std::string& name : MemoryFileNames()) {
      // The prefix ends in a slash, which leaves out the log and the entry of the csv directory
      // itself.
      if (name.rfind(empty / "csv/", 0) == 0) memoryNames.push_back(name);
    }
    // directory_iterator promises no order, while MemoryFileNames is already sorted.
    std::sort(csvNames.begin(), csvNames.end());
    // The loop above finds files that are missing or differ; comparing the names also finds extra
    // ones, such as a temporary file left behind.
    EXPECT_EQ(memoryNames, csvNames) << refuseUnnamedFiles;
    EXPECT_EQ(OpenMemoryDescriptors(), 3u);
  }
}

// MoveFile renames without replacing; where that rename is missing it links
// and unlinks, and across file systems it copies and deletes. Each way moves
// the file whole, never replaces the new name, and a failure leaves the
// file where it was.
TEST(MemoryFiles, EveryWayOfMovingAFile) {
  struct Case {
    const char* why;
    int renameError, linkError;
    uint64_t writable;
    bool newNameTaken;
    bool moved;
  };
  // The errors choose the way. With neither set the rename does the work; EINVAL from it leads to
  // the link, and EXDEV to the copy. A link that fails with EXDEV also leads to the copy, but
  // EPERM ends the move. Of the two full disks, 100000 bytes run out partway through the 150000 of
  // content, while 0 stops the copy at its first write.
  const Case kCases[] = {
      {"rename", 0, 0, UINT64_MAX, false, true},
      {"rename onto a taken name", 0, 0, UINT64_MAX, true, false},
      {"link and unlink", EINVAL, 0, UINT64_MAX, false, true},
      {"link onto a taken name", EINVAL, 0, UINT64_MAX, true, false},
      {"no link either", EINVAL, EPERM, UINT64_MAX, false, false},
      {"copy after the link", EINVAL, EXDEV, UINT64_MAX, false, true},
      {"copy", EXDEV, 0, UINT64_MAX, false, true},
      {"copy onto a taken name", EXDEV, 0, UINT64_MAX, true, false},
      {"copy on a full disk", EXDEV, 0, 100000, false, false},
      {"copy on a disk without room", EXDEV, 0, 0, false, false},
  };
  // Longer than the copy's block, with every byte value.
  std::string content;
  // 7 and 256 share no factor, so each run of 256 bytes holds every value once; at i = 37 the byte
  // is 259 % 256 = 3.
  for (size_t i = 0; i < 150000; ++i) content += static_cast<char>(i * 7 % 256);
  for (const Case& c : kCases) {
    InstallMemoryFiles();
    PutMemoryFile("d/old", content);
    if (c.newNameTaken) PutMemoryFile("d/new", "taken");
    // Set after the files are planted, so that the faults are there for MoveFile. The order is
    // that of MemoryFaults, with the writable bytes first, unlike in Case; the two failing
    // counters keep their 0.
    MemoryFileFaults() = MemoryFaults{c.writable, c.renameError, c.linkError, false};
    const bool moved = MoveFile("d/old", "d/new");
    RemoveMemoryFiles();
    EXPECT_EQ(moved, c.moved) << c.why;
    // Names are added in sorted order, as MemoryFileNames returns them. The list is exact, so a
    // partial copy or a temporary file left by a failed move fails the comparison.
    std::vector<std::string> names = {"/", "d"};
    if (c.moved || c.newNameTaken) names.push_back("d/new");
    if (!c.moved) names.push_back("d/old");
    EXPECT_EQ(MemoryFileNames(), names) << c.why;
    std::string at;
    // A taken name has to keep its old bytes as well as its place in the list.
    if (!c.moved && c.newNameTaken) {
      EXPECT_TRUE(ReadMemoryFile("d/new", at) && at == "taken") << c.why;
    }
    // Whichever name should hold the file must have all 150000 bytes, so a failed copy may not
    // have harmed the original.
    EXPECT_TRUE(ReadMemoryFile(c.moved ? "d/new" : "d/old", at) && at == content) << c.why;
    EXPECT_EQ(OpenMemoryDescriptors(), 3u) << c.why;
  }
}
