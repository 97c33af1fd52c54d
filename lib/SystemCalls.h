// SystemCalls: the one table through which the file layer reaches the
// system. Every call that lib/ makes on a file, a name or a descriptor goes
// through `System`, and so do the chart's readers of CSV folders and logs
// and its checks of output names; it holds the plain POSIX calls unless a
// test or a fuzz target has put in its own (an in-memory file system, a
// disk that fills up). Replace the table only while no channel is open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Each entry has the arguments, results and errno of the POSIX call of its
// name (open takes its mode always, renameat2 and mkostemp are Linux's).
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup2)(int fd, int into);
  ssize_t (*read)(int fd, void* into, size_t amount);
  ssize_t (*pread)(int fd, void* into, size_t amount, off_t offset);
  ssize_t (*write)(int fd, const void* from, size_t amount);
  ssize_t (*pwrite)(int fd, const void* from, size_t amount, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* status);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fsync)(int fd);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*readlink)(const char* path, char* into, size_t size);
  // With `resolved` null, the name is in memory from malloc, for free.
  char* (*realpath)(const char* path, char* resolved);
  int (*unlink)(const char* path);
  int (*renameat2)(int olddir, const char* oldpath, int newdir, const char* newpath,
                   unsigned flags);
  int (*link)(const char* oldpath, const char* newpath);
  int (*symlink)(const char* target, const char* linkpath);
  int (*linkat)(int olddir, const char* oldpath, int newdir, const char* newpath, int flags);
  int (*mkostemp)(char* pattern, int flags);
  // Returns 0 or an error number, and leaves errno alone, as the C library's.
  int (*posix_fallocate)(int fd, off_t offset, off_t length);
};

// The calls made; the POSIX ones unless replaced.
extern SystemCalls System;

// The table of plain POSIX calls, to put back after a replacement.
SystemCalls PosixSystemCalls();
