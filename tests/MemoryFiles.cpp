// The memory file system: one map from names to nodes, a table of open
// descriptors, and each system call of SystemCalls.h answered from them with
// the results and errno values of Linux. Nodes are shared by their names and
// descriptors, so an unlinked file stays readable through a descriptor
// still open on it, and an unnamed (O_TMPFILE) file lives as long as its
// descriptors do.
#include "MemoryFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "SystemCalls.h"

namespace {

struct Node {
  mode_t mode = S_IFREG | 0644;  // type and permissions
  std::string bytes;
  nlink_t links = 0;
  bool linkable = true;  // false for an O_TMPFILE | O_EXCL file
  bool console = false;  // standard input, output or error: no disk space
  ino_t number = 0;
};
using NodePtr = std::shared_ptr<Node>;

struct Descriptor {
  NodePtr node;  // nullptr: the descriptor is closed
  off_t offset = 0;
  bool readable = false;
  bool writable = false;
  bool append = false;
};

// The order of the names: shorter ones first, then byte by byte. Compared
// without memcmp, which the fuzzer's interceptor would watch (and learn the
// names from) on every look-up.
struct ShorterFirst {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    for (size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return false;
  }
};

using Names = std::map<std::string, NodePtr, ShorterFirst>;

struct State {
  Names names;
  NodePtr current;  // the current directory, which has no entry of its own
  std::vector<Descriptor> descriptors;
  NodePtr standardInput, standardOutput;
  MemoryFaults faults;
  ino_t nextNumber = 1;
  unsigned nextScratch = 0;
  // Names that are symbolic links: while there are none, a path with no
  // "." or ".." in it is its own name, with no walk through its parts.
  size_t symbolicLinks = 0;
};
// Nodes whose last name and descriptor went, kept with the room their
// bytes had: a test or fuzz target that makes the same files again and
// again then allocates (and faults in) that memory about once. Defined
// before `state`, so that it outlives the nodes state holds.
std::vector<std::unique_ptr<Node>> spareNodes;
constexpr size_t kMostSpareNodes = 64;

// The control blocks of the nodes' shared pointers and the entries of the
// map whose names went, kept in the same way, so that the same files made
// again allocate nothing. Only the nodes' control blocks are allocated
// through KeptBlocks, so the blocks kept are all of one size.
struct SpareBlocks {
  std::vector<void*> blocks;
  SpareBlocks() { blocks.reserve(kMostSpareNodes); }
  ~SpareBlocks() {
    for (void* block : blocks) ::operator delete(block);
  }
} spareBlocks;

template <typename T>
struct KeptBlocks {
  using value_type = T;
  KeptBlocks() = default;
  template <typename U>
  KeptBlocks(const KeptBlocks<U>&) {}
  T* allocate(size_t n) {
    if (n == 1 && !spareBlocks.blocks.empty()) {
      void* block = spareBlocks.blocks.back();
      spareBlocks.blocks.pop_back();
      return static_cast<T*>(block);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) {
    if (n == 1 && spareBlocks.blocks.size() < kMostSpareNodes) {
      spareBlocks.blocks.push_back(block);
      return;
    }
    ::operator delete(block);
  }
  template <typename U>
  bool operator==(const KeptBlocks<U>&) const {
    return true;
  }
};

struct SpareEntries {
  std::vector<Names::node_type> entries;
  SpareEntries() { entries.reserve(kMostSpareNodes); }
} spareEntries;

void GiveBackNode(Node* node) {
  if (spareNodes.size() < kMostSpareNodes) {
    node->bytes.clear();
    spareNodes.emplace_back(node);
  } else {
    delete node;
  }
}

State state;

constexpr std::string_view kProcFd = "/proc/self/fd/";

NodePtr NewNode(mode_t mode) {
  Node* fresh = nullptr;
  if (spareNodes.empty()) {
    fresh = new Node;
  } else {
    fresh = spareNodes.back().release();
    spareNodes.pop_back();
    std::string room = std::move(fresh->bytes);
    *fresh = Node{};
    fresh->bytes = std::move(room);
  }
  NodePtr node(fresh, GiveBackNode, KeptBlocks<Node>{});
  node->mode = mode;
  node->number = state.nextNumber++;
  return node;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The name as the map keeps it: no "//", no "./" in front, no "/" at the end
// (but "/" itself). The current directory is "".
std::string Normal(std::string_view path) {
  std::string name;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && !name.empty() && name.back() == '/') continue;
    name += path[i];
  }
  while (name.size() >= 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  if (name == ".") name.clear();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string_view ParentOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return "";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool IsDirectory(const NodePtr& node) { return node && S_ISDIR(node->mode); }

// The node of a name; the current directory always exists.
NodePtr Find(std::string_view name) {
  if (name.empty()) return state.current;
  auto at = state.names.find(name);
  return at == state.names.end() ? nullptr : at->second;
}

// A path that is its own name in the map needs no copy to be looked up.
// Looked at character by character, without memcmp, for the reason given
// at ShorterFirst.
bool IsNormal(std::string_view path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && path[i - 1] == '/') return false;
  }
  const bool dotSlash = path.size() >= 2 && path[0] == '.' && path[1] == '/';
  const bool dot = path.size() == 1 && path[0] == '.';
  return !dotSlash && !dot && (path.size() <= 1 || path.back() != '/');
}

// As many symbolic links as the kernel follows in one path before it gives
// up with ELOOP.
constexpr int kMostLinks = 40;

bool IsDotName(std::string_view part) { return part == "." || part == ".."; }

// Whether some part of the path between slashes is "." or "..".
bool HasDotNames(std::string_view path) {
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (IsDotName(path.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

std::string Joined(std::string_view directory, std::string_view part) {
  if (directory.empty()) return std::string(part);
  std::string name(directory);
  if (directory != "/") name += '/';
  name += part;
  return name;
}

// Walks `path` part by part as the kernel does: "." stays, ".." goes up
// (the current directory has no name here, so it has no parent either), a
// symbolic link is followed (the last part's only when `followLast`), and
// every part but the last must be a directory. 0 and the map's name of the
// last part, which need not exist, or the errno of the walk.
int Walk(std::string_view path, bool followLast, std::string& name) {
  std::string pending(path);
  size_t at = 0;
  name = !pending.empty() && pending[0] == '/' ? "/" : "";
  int links = 0;
  for (;;) {
    while (at < pending.size() && pending[at] == '/') ++at;
    if (at >= pending.size()) return 0;
    size_t end = pending.find('/', at);
    if (end == std::string::npos) end = pending.size();
    const std::string_view part(pending.data() + at, end - at);
    const bool last = pending.find_first_not_of('/', end) == std::string::npos;
    if (part == ".") {
      at = end;
      continue;
    }
    if (part == "..") {
      if (name.empty()) return ENOENT;
      name = std::string(ParentOf(name));
      at = end;
      continue;
    }
    std::string next = Joined(name, part);
    const NodePtr node = Find(next);
    if (node && S_ISLNK(node->mode) && (!last || followLast)) {
      if (++links > kMostLinks) return ELOOP;
      if (node->bytes.empty()) return ENOENT;
      pending = node->bytes + pending.substr(end);
      at = 0;
      if (pending[0] == '/') name = "/";
      continue;
    }
    if (!last && !node) return ENOENT;
    if (!last && !IsDirectory(node)) return ENOTDIR;
    name = std::move(next);
    at = end;
  }
}

// A path as the map names it, copied only when it is not already so, and
// walked only when a link or a "." or ".." may be on its way; `error` is
// the walk's errno, or 0.
struct PathName {
  std::string normal;
  std::string_view name;
  int error = 0;
  explicit PathName(std::string_view path, bool followLast = true) {
    if (state.symbolicLinks == 0 && !HasDotNames(path)) {
      if (IsNormal(path)) {
        name = path;
      } else {
        normal = Normal(path);
        name = normal;
      }
      return;
    }
    error = Walk(path, followLast, normal);
    name = normal;
  }
};

// 0 when a new entry may be made at the name, else the errno why not.
int ParentProblem(std::string_view name) {
  NodePtr parent = Find(ParentOf(name));
  if (!parent) return ENOENT;
  if (!IsDirectory(parent)) return ENOTDIR;
  return 0;
}

Descriptor* DescriptorOf(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= state.descriptors.size()) return nullptr;
  Descriptor& d = state.descriptors[static_cast<size_t>(fd)];
  return d.node ? &d : nullptr;
}

// The file that "/proc/self/fd/N" stands for, or nullptr when the path is
// not of that form or N is not open.
NodePtr ProcFileOf(std::string_view path) {
  // Byte by byte, without memcmp (see ShorterFirst): every open and stat
  // asks.
  if (path.size() < kProcFd.size()) return nullptr;
  for (size_t i = 0; i < kProcFd.size(); ++i) {
    if (path[i] != kProcFd[i]) return nullptr;
  }
  std::string_view digits = path.substr(kProcFd.size());
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return nullptr;
  }
  int fd = 0;
  for (char c : digits) fd = fd * 10 + (c - '0');
  Descriptor* d = DescriptorOf(fd);
  return d ? d->node : nullptr;
}

int NewDescriptor(NodePtr node, int flags) {
  size_t fd = 3;
  while (fd < state.descriptors.size() && state.descriptors[fd].node) ++fd;
  if (fd == state.descriptors.size()) state.descriptors.emplace_back();
  Descriptor& d = state.descriptors[fd];
  d.node = std::move(node);
  d.offset = 0;
  const int access = flags & O_ACCMODE;
  d.readable = access == O_RDONLY || access == O_RDWR;
  d.writable = access == O_WRONLY || access == O_RDWR;
  d.append = (flags & O_APPEND) != 0;
  return static_cast<int>(fd);
}

// The map's entry of a name, made (from a spare one where there is one)
// when the name has none.
NodePtr& EntryOf(std::string_view name) {
  auto at = state.names.find(name);
  if (at != state.names.end()) return at->second;
  if (spareEntries.entries.empty()) return state.names.emplace(std::string(name), nullptr).first->second;
  Names::node_type entry = std::move(spareEntries.entries.back());
  spareEntries.entries.pop_back();
  entry.key().assign(name);
  return state.names.insert(std::move(entry)).position->second;
}

// Takes an entry out of the map and keeps it, its node let go.
void DropEntry(Names::iterator at) {
  Names::node_type entry = state.names.extract(at);
  entry.mapped().reset();
  if (spareEntries.entries.size() < kMostSpareNodes) spareEntries.entries.push_back(std::move(entry));
}

void Name(std::string_view name, const NodePtr& node) {
  EntryOf(name) = node;
  ++node->links;
  if (S_ISLNK(node->mode)) ++state.symbolicLinks;
}

void Unname(std::string_view name) {
  auto at = state.names.find(name);
  --at->second->links;
  if (S_ISLNK(at->second->mode)) --state.symbolicLinks;
  DropEntry(at);
}

// Writes into a node at `offset`, within the space left; the count written
// or -1. Only the bytes that make the file longer take space, as on a disk:
// bytes written over, or into space reserved before, take none.
ssize_t WriteAt(Node& node, const void* from, size_t amount, off_t offset) {
  if (amount == 0) return 0;
  const size_t at = static_cast<size_t>(offset);
  if (!node.console) {
    if (state.faults.failingWrite != 0 && --state.faults.failingWrite == 0) return Fail(EIO);
    uint64_t& left = state.faults.writableBytes;
    const uint64_t end = uint64_t{at} + amount;
    uint64_t growth = end > node.bytes.size() ? end - node.bytes.size() : 0;
    if (growth > left) {
      const uint64_t cut = growth - left;
      if (cut >= amount) return Fail(ENOSPC);
      amount -= static_cast<size_t>(cut);
      growth = left;
    }
    if (left != UINT64_MAX) left -= growth;
  }
  if (node.bytes.size() < at + amount) node.bytes.resize(at + amount);
  memcpy(node.bytes.data() + at, from, amount);
  return static_cast<ssize_t>(amount);
}

ssize_t ReadAt(const Node& node, void* into, size_t amount, off_t offset) {
  if (S_ISDIR(node.mode)) return Fail(EISDIR);
  const size_t at = static_cast<size_t>(offset);
  if (at >= node.bytes.size()) return 0;
  amount = std::min(amount, node.bytes.size() - at);
  memcpy(into, node.bytes.data() + at, amount);
  return static_cast<ssize_t>(amount);
}

void Describe(const Node& node, struct stat* status) {
  *status = {};
  status->st_dev = 1;
  status->st_ino = node.number;
  status->st_mode = node.mode;
  status->st_nlink = node.links;
  status->st_size = static_cast<off_t>(node.bytes.size());
  status->st_blksize = 4096;
  status->st_blocks = static_cast<blkcnt_t>((node.bytes.size() + 511) / 512);
}

// ---------------------------------------------------------------------------
// The calls.

int Open(const char* path, int flags, mode_t mode) {
  const int access = flags & O_ACCMODE;
  if (NodePtr opened = ProcFileOf(path)) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return Fail(EEXIST);
    if ((flags & O_TRUNC) && access != O_RDONLY) opened->bytes.clear();
    return NewDescriptor(opened, flags);
  }
  // An exclusive create and O_NOFOLLOW stop at a link in the last place.
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  const PathName pathName(path, !exclusive && !(flags & O_NOFOLLOW));
  if (pathName.error != 0) return Fail(pathName.error);
  const std::string_view name = pathName.name;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    if (access == O_RDONLY) return Fail(EINVAL);
    NodePtr directory = Find(name);
    if (!directory) return Fail(ENOENT);
    if (!IsDirectory(directory)) return Fail(ENOTDIR);
    if (state.faults.refuseUnnamedFiles) return Fail(EOPNOTSUPP);
    NodePtr node = NewNode(S_IFREG | (mode & 07777 & ~022));
    node->linkable = (flags & O_EXCL) == 0;
    return NewDescriptor(node, flags);
  }
  NodePtr node = Find(name);
  if (node) {
    if (exclusive) return Fail(EEXIST);
    if (S_ISLNK(node->mode)) return Fail(ELOOP);
    if ((flags & O_DIRECTORY) && !IsDirectory(node)) return Fail(ENOTDIR);
    if (IsDirectory(node) && access != O_RDONLY) return Fail(EISDIR);
    if ((flags & O_TRUNC) && access != O_RDONLY) node->bytes.clear();
    return NewDescriptor(node, flags);
  }
  if (!(flags & O_CREAT)) return Fail(ENOENT);
  if (int problem = ParentProblem(name)) return Fail(problem);
  node = NewNode(S_IFREG | (mode & 07777 & ~022));
  Name(name, node);
  return NewDescriptor(node, flags);
}

int Close(int fd) {
  Descriptor* d = DescriptorOf(fd);
  if (!d) return Fail(EBADF);
  d->node.reset();
  return 0;
}

// The copy shares the file but, unlike the kernel's, not the offset.
int Dup2(int fd, int into) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || into < 0) return Fail(EBADF);
  if (fd == into) return into;
  if (static_cast<size_t>(into) >= state.descriptors.size()) state.descriptors.resize(into + 1);
  state.descriptors[static_cast<size_t>(into)] = *d;
  return into;
}

ssize_t Read(int fd, void* into, size_t amount) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->readable) return Fail(EBADF);
  ssize_t got = ReadAt(*d->node, into, amount, d->offset);
  if (got > 0) d->offset += got;
  return got;
}

ssize_t Pread(int fd, void* into, size_t amount, off_t offset) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->readable) return Fail(EBADF);
  if (offset < 0) return Fail(EINVAL);
  if (state.faults.failingPositionedRead != 0 && --state.faults.failingPositionedRead == 0) {
    return Fail(EIO);
  }
  return ReadAt(*d->node, into, amount, offset);
}

ssize_t Write(int fd, const void* from, size_t amount) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->writable) return Fail(EBADF);
  if (d->append) d->offset = static_cast<off_t>(d->node->bytes.size());
  ssize_t put = WriteAt(*d->node, from, amount, d->offset);
  if (put > 0) d->offset += put;
  return put;
}

ssize_t Pwrite(int fd, const void* from, size_t amount, off_t offset) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->writable) return Fail(EBADF);
  if (offset < 0) return Fail(EINVAL);
  return WriteAt(*d->node, from, amount, offset);
}

off_t Lseek(int fd, off_t offset, int whence) {
  Descriptor* d = DescriptorOf(fd);
  if (!d) return Fail(EBADF);
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? d->offset
               : whence == SEEK_END ? static_cast<off_t>(d->node->bytes.size())
                                    : -1;
  if (base < 0 || base + offset < 0) return Fail(EINVAL);
  d->offset = base + offset;
  return d->offset;
}

int Ftruncate(int fd, off_t length) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->writable) return Fail(d ? EINVAL : EBADF);
  if (length < 0) return Fail(EINVAL);
  d->node->bytes.resize(static_cast<size_t>(length));
  return 0;
}

// Space for the bytes up to offset + length, taken from the space left, as
// zeros past the end; the file system's error number, as posix_fallocate.
int Fallocate(int fd, off_t offset, off_t length) {
  Descriptor* d = DescriptorOf(fd);
  if (!d || !d->writable) return EBADF;
  if (offset < 0 || length <= 0) return EINVAL;
  const size_t end = static_cast<size_t>(offset + length);
  if (end <= d->node->bytes.size()) return 0;
  uint64_t& left = state.faults.writableBytes;
  const uint64_t more = end - d->node->bytes.size();
  if (more > left) return ENOSPC;
  if (left != UINT64_MAX) left -= more;
  d->node->bytes.resize(end);
  return 0;
}

int Fstat(int fd, struct stat* status) {
  Descriptor* d = DescriptorOf(fd);
  if (!d) return Fail(EBADF);
  Describe(*d->node, status);
  return 0;
}

int Fchmod(int fd, mode_t mode) {
  Descriptor* d = DescriptorOf(fd);
  if (!d) return Fail(EBADF);
  d->node->mode = (d->node->mode & S_IFMT) | (mode & 07777);
  return 0;
}

// Memory files have no owner to change.
int Fchown(int fd, uid_t, gid_t) { return DescriptorOf(fd) ? 0 : Fail(EBADF); }

// Memory keeps what it is given: every open descriptor is synced.
int Fsync(int fd) { return DescriptorOf(fd) ? 0 : Fail(EBADF); }

// The node at the end of a path, or nullptr with errno set.
NodePtr NodeAt(const char* path, bool followLast) {
  const PathName pathName(path, followLast);
  NodePtr node = pathName.error == 0 ? Find(pathName.name) : nullptr;
  if (!node) errno = pathName.error != 0 ? pathName.error : ENOENT;
  return node;
}

int Stat(const char* path, struct stat* status) {
  NodePtr node = ProcFileOf(path);
  if (!node) node = NodeAt(path, true);
  if (!node) return -1;
  Describe(*node, status);
  return 0;
}

int Lstat(const char* path, struct stat* status) {
  if (ProcFileOf(path)) {
    // The entries of /proc/self/fd are links to the open files.
    *status = {};
    status->st_mode = S_IFLNK | 0700;
    status->st_nlink = 1;
    return 0;
  }
  NodePtr node = NodeAt(path, false);
  if (!node) return -1;
  Describe(*node, status);
  return 0;
}

ssize_t Readlink(const char* path, char* into, size_t size) {
  NodePtr node = NodeAt(path, false);
  if (!node) return -1;
  if (!S_ISLNK(node->mode)) return Fail(EINVAL);
  const size_t length = std::min(size, node->bytes.size());
  memcpy(into, node->bytes.data(), length);
  return static_cast<ssize_t>(length);
}

// The current directory has no name here: a relative path resolves to a
// name relative to it.
char* Realpath(const char* path, char* resolved) {
  const PathName pathName(path, true);
  if (pathName.error != 0) {
    errno = pathName.error;
    return nullptr;
  }
  if (!Find(pathName.name)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string name = pathName.name.empty() ? "." : std::string(pathName.name);
  if (resolved == nullptr) resolved = static_cast<char*>(malloc(name.size() + 1));
  memcpy(resolved, name.c_str(), name.size() + 1);
  return resolved;
}

int Symlink(const char* target, const char* path) {
  const PathName pathName(path, false);
  if (pathName.error != 0) return Fail(pathName.error);
  if (Find(pathName.name)) return Fail(EEXIST);
  if (int problem = ParentProblem(pathName.name)) return Fail(problem);
  NodePtr node = NewNode(S_IFLNK | 0777);
  node->bytes = target;
  Name(pathName.name, node);
  return 0;
}

int Unlink(const char* path) {
  const PathName pathName(path, false);
  if (pathName.error != 0) return Fail(pathName.error);
  const std::string_view name = pathName.name;
  NodePtr node = Find(name);
  if (!node || name.empty()) return Fail(ENOENT);
  if (IsDirectory(node)) return Fail(EISDIR);
  Unname(name);
  return 0;
}

int Renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
  if (olddir != AT_FDCWD || newdir != AT_FDCWD) return Fail(EBADF);
  if (state.faults.renameError != 0) return Fail(state.faults.renameError);
  if (flags != 0 && flags != RENAME_NOREPLACE) return Fail(EINVAL);
  const PathName fromName(oldpath, false), toName(newpath, false);
  if (fromName.error != 0 || toName.error != 0) return Fail(fromName.error != 0 ? fromName.error : toName.error);
  const std::string_view from = fromName.name, to = toName.name;
  NodePtr node = Find(from);
  if (!node || from.empty()) return Fail(ENOENT);
  if (IsDirectory(node)) return Fail(EXDEV);
  if (int problem = ParentProblem(to)) return Fail(problem);
  NodePtr there = Find(to);
  if (there && (flags & RENAME_NOREPLACE)) return Fail(EEXIST);
  if (IsDirectory(there)) return Fail(EISDIR);
  if (there == node) return 0;
  if (there) Unname(to);
  Unname(from);
  Name(to, node);
  return 0;
}

// Gives `node` the further name `to`.
int LinkNode(const NodePtr& node, std::string_view to) {
  if (IsDirectory(node)) return Fail(EPERM);
  if (int problem = ParentProblem(to)) return Fail(problem);
  if (Find(to)) return Fail(EEXIST);
  Name(to, node);
  return 0;
}

int Link(const char* oldpath, const char* newpath) {
  if (state.faults.linkError != 0) return Fail(state.faults.linkError);
  const PathName from(oldpath, false), to(newpath, false);
  if (from.error != 0 || to.error != 0) return Fail(from.error != 0 ? from.error : to.error);
  NodePtr node = from.name.empty() ? nullptr : Find(from.name);
  if (!node) return Fail(ENOENT);
  return LinkNode(node, to.name);
}

int Linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  if (newdir != AT_FDCWD) return Fail(EBADF);
  // Linking a descriptor itself needs a privilege that an ordinary user
  // lacks.
  if (flags & AT_EMPTY_PATH) return Fail(ENOENT);
  if (olddir != AT_FDCWD) return Fail(EBADF);
  if (NodePtr node = ProcFileOf(oldpath)) {
    // Without AT_SYMLINK_FOLLOW the link itself would be linked, across
    // file systems.
    if (!(flags & AT_SYMLINK_FOLLOW)) return Fail(EXDEV);
    if (node->links == 0 && !node->linkable) return Fail(ENOENT);
    const PathName to(newpath, false);
    if (to.error != 0) return Fail(to.error);
    return LinkNode(node, to.name);
  }
  return Link(oldpath, newpath);
}

int Mkostemp(char* pattern, int flags) {
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) return Fail(EINVAL);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned n = state.nextScratch++ * 2654435761u;
    for (size_t i = length - 6; i < length; ++i) {
      pattern[i] = kLetters[n % 62];
      n /= 62;
    }
    int fd = Open(pattern, O_RDWR | O_CREAT | O_EXCL | (flags & O_APPEND), 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return Fail(EEXIST);
}

// One call at a time: the program reads and writes files on several
// threads at once, and the map and the table of descriptors are shared.
std::mutex callsInProgress;

template <auto Call>
constexpr auto Locked = [](auto... arguments) {
  const std::lock_guard<std::mutex> hold(callsInProgress);
  return Call(arguments...);
};

constexpr SystemCalls kMemoryCalls{
    .open = Locked<Open>,
    .close = Locked<Close>,
    .dup2 = Locked<Dup2>,
    .read = Locked<Read>,
    .pread = Locked<Pread>,
    .write = Locked<Write>,
    .pwrite = Locked<Pwrite>,
    .lseek = Locked<Lseek>,
    .ftruncate = Locked<Ftruncate>,
    .fstat = Locked<Fstat>,
    .fchmod = Locked<Fchmod>,
    .fchown = Locked<Fchown>,
    .fsync = Locked<Fsync>,
    .stat = Locked<Stat>,
    .lstat = Locked<Lstat>,
    .readlink = Locked<Readlink>,
    .realpath = Locked<Realpath>,
    .unlink = Locked<Unlink>,
    .renameat2 = Locked<Renameat2>,
    .link = Locked<Link>,
    .symlink = Locked<Symlink>,
    .linkat = Locked<Linkat>,
    .mkostemp = Locked<Mkostemp>,
    .posix_fallocate = Locked<Fallocate>,
};

}  // namespace

void ClearMemoryFiles() {
  while (!state.names.empty()) DropEntry(state.names.begin());
  NodePtr& root = EntryOf("/");
  root = NewNode(S_IFDIR | 0755);
  root->links = 2;
  state.descriptors.resize(3);
  for (size_t fd = 3; fd < state.descriptors.size(); ++fd) state.descriptors[fd].node.reset();
  if (!state.current) {
    state.current = NewNode(S_IFDIR | 0755);
    state.standardInput = NewNode(S_IFREG | 0600);
    state.standardOutput = NewNode(S_IFREG | 0600);
    state.standardInput->console = state.standardOutput->console = true;
  }
  state.standardInput->bytes.clear();
  state.standardOutput->bytes.clear();
  state.descriptors[0] = Descriptor{state.standardInput, 0, true, false, false};
  state.descriptors[1] = Descriptor{state.standardOutput, 0, false, true, true};
  state.descriptors[2] = Descriptor{state.standardOutput, 0, false, true, true};
  state.faults = MemoryFaults{};
  state.symbolicLinks = 0;
}

void InstallMemoryFiles() {
  ClearMemoryFiles();
  System = kMemoryCalls;
}

void RemoveMemoryFiles() { System = PosixSystemCalls(); }

MemoryFaults& MemoryFileFaults() { return state.faults; }

void MakeMemoryDirectory(const std::string& path, mode_t mode) {
  const std::string name = Normal(path);
  if (name.empty() || Find(name)) return;
  MakeMemoryDirectory(std::string(ParentOf(name)), mode);
  Name(name, NewNode(S_IFDIR | (mode & 07777)));
}

void PutMemoryFile(const std::string& path, std::string_view bytes) {
  const std::string name = Normal(path);
  NodePtr node = Find(name);
  if (!node) {
    MakeMemoryDirectory(std::string(ParentOf(name)));
    node = NewNode(S_IFREG | 0644);
    Name(name, node);
  }
  node->bytes.assign(bytes);
}

const std::string* MemoryFileBytes(const std::string& path) {
  const PathName pathName(path);
  NodePtr node = pathName.error == 0 ? Find(pathName.name) : nullptr;
  return node && S_ISREG(node->mode) ? &node->bytes : nullptr;
}

bool ReadMemoryFile(const std::string& path, std::string& bytes) {
  const std::string* held = MemoryFileBytes(path);
  if (held != nullptr) bytes = *held;
  return held != nullptr;
}

void ForEachMemoryFileIn(const std::string& directory,
                         const std::function<void(std::string_view, const std::string*)>& visit) {
  const std::string prefix = Normal(directory) + "/";
  for (const auto& [name, node] : state.names) {
    if (name.size() <= prefix.size() || std::string_view(name).substr(0, prefix.size()) != prefix) continue;
    visit(name, S_ISREG(node->mode) ? &node->bytes : nullptr);
  }
}

std::vector<std::string> MemoryFileNames() {
  std::vector<std::string> names;
  for (const auto& entry : state.names) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

size_t OpenMemoryDescriptors() {
  return static_cast<size_t>(std::count_if(state.descriptors.begin(), state.descriptors.end(),
                                           [](const Descriptor& d) { return d.node != nullptr; }));
}

std::string& MemoryStandardOutput() { return state.standardOutput->bytes; }
