// The default table: each entry is the C library's call, wrapped where its
// declaration does not fit the entry's type (open is variadic). The table is
// a constant, so `System` holds it before any code runs.
#include "SystemCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Captureless lambdas convert to plain function pointers, in constant expressions too, which is
// what lets the whole table be constexpr. The designators have to follow the order in which the
// struct declares its members, and an entry left out would compile as a null pointer and fail only
// when called.
constexpr SystemCalls kPosixCalls{
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = [](int fd) { return ::close(fd); },
    .dup2 = [](int fd, int into) { return ::dup2(fd, into); },
    .read = [](int fd, void* into, size_t amount) { return ::read(fd, into, amount); },
    .pread = [](int fd, void* into, size_t amount, off_t offset) {
      // The offset comes with the call and the descriptor's own position stays put, so several
      // threads can read different stretches through one descriptor.
      return ::pread(fd, into, amount, offset);
    },
    .write = [](int fd, const void* from, size_t amount) { return ::write(fd, from, amount); },
    .pwrite = [](int fd, const void* from, size_t amount, off_t offset) {
      // On Linux a descriptor opened with O_APPEND appends here whatever the offset says.
      return ::pwrite(fd, from, amount, offset);
    },
    .lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .stat = [](const char* path, struct stat* status) { return ::stat(path, status); },
    .lstat = [](const char* path, struct stat* status) { return ::lstat(path, status); },
    .readlink = [](const char* path, char* into, size_t size) { return ::readlink(path, into, size); },
    .realpath = [](const char* path, char* resolved) { return ::realpath(path, resolved); },
    .unlink = [](const char* path) { return ::unlink(path); },
    .renameat2 = [](int olddir, const char* oldpath, int newdir, const char* newpath,
                    unsigned flags) { return ::renameat2(olddir, oldpath, newdir, newpath, flags); },
    .link = [](const char* oldpath, const char* newpath) { return ::link(oldpath, newpath); },
    .symlink = [](const char* target, const char* linkpath) { return ::symlink(target, linkpath); },
    .linkat = [](int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
      return ::linkat(olddir, oldpath, newdir, newpath, flags);
    },
    .mkostemp = [](char* pattern, int flags) { return ::mkostemp(pattern, flags); },
    .posix_fallocate = [](int fd, off_t offset, off_t length) {
      // Failure is a positive number, such as ENOSPC on a full disk, so a caller has to test for
      // nonzero; `< 0` would miss it.
      return ::posix_fallocate(fd, offset, length);
    },
};

}  // namespace

// A writable copy: replacing entries leaves kPosixCalls as it was. No lock guards it, and reader
// threads call through it, so it must not change while one runs.
SystemCalls System = kPosixCalls;

// Copied from the constant and not from `System`, so the result is the same after a replacement; a
// caller can alter one entry of it and assign the whole to `System`.
SystemCalls PosixSystemCalls() { return kPosixCalls; }
