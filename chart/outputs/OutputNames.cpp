/*
 * Reduces file names to something comparable, then looks for clashes among them. ResolveName asks
 * the system for device and inode; when stat fails, it follows the links by their text and builds
 * an absolute path as the key. SameFile compares by whichever of the two the names have.
 * FindNameClash resolves the inputs and outputs first, then compares each output with the inputs
 * and with the outputs before it, and standard output last.
 */
#include "OutputNames.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "SystemCalls.h"
namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can always be resolved or
// joined to a name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` made absolute and tidied by its text alone: "." and empty names
// dropped, ".." taking off the name before it.
std::string Lexical(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    char cwd[PATH_MAX];
    whole = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + whole;
  }
  std::vector<std::string> names;
  size_t at = 0;
  // The bound includes the size, so the last name is taken too; after a closing "/" it is empty
  // and dropped.
  while (at <= whole.size()) {
    size_t slash = whole.find('/', at);
    if (slash == std::string::npos) slash = whole.size();
    const std::string name = whole.substr(at, slash - at);
    if (name == "..") {
      // At the root there is nothing to take off: "/../a" becomes "/a".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

std::string RealPath(const std::string& path, bool& ok) {
  // With a null buffer realpath allocates its result, which must go back through free.
  std::unique_ptr<char, decltype(&free)> real(System.realpath(path.c_str(), nullptr), &free);
  ok = real != nullptr;
  return ok ? std::string(real.get()) : std::string();
}

// The path at the end of the symbolic links of a name that leads to no file.
std::string EndOfLinks(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status;
    if (System.lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string text(PATH_MAX, '\0');
    const ssize_t length = System.readlink(path.c_str(), text.data(), text.size());
    if (length <= 0) break;
    // readlink writes no terminating null; only its return value tells where the text ends.
    text.resize(static_cast<size_t>(length));
    // A relative link counts from the directory that holds it: "logs/out" pointing to "../x"
    // becomes "logs/../x".
    path = text[0] == '/' ? text : DirectoryOf(path) + "/" + text;
  }
  return path;
}

bool IsRegularOrMissing(const ResolvedName& name) {
  return !name.exists || S_ISREG(name.status.st_mode);
}

}  // namespace

ResolvedName ResolveName(const std::string& name, int standardFd) {
  ResolvedName out;
  out.given = name;
  if (name == "-") {
    out.standardStream = true;
    out.exists = System.fstat(standardFd, &out.status) == 0;
    out.final = "-";
    // Closed streams are compared by this key: "-0" and "-1" stay apart, while "-" given twice as
    // an output still matches.
    out.key = "-" + std::to_string(standardFd);
    return out;
  }
  bool ok = false;
  const bool found = System.stat(name.c_str(), &out.status) == 0;
  // errno is read before any other call can change it.
  out.tooManyLinks = !found && errno == ELOOP;
  if (found) {
    out.exists = true;
    out.final = RealPath(name, ok);
    if (!ok) out.final = name;
    out.key = ok ? out.final : Lexical(name);
    return out;
  }
  out.final = EndOfLinks(name);
  const std::string directory = RealPath(DirectoryOf(out.final), ok);
  // The root is emptied first, so that the key is "/x" and not "//x".
  out.key = ok ? (directory == "/" ? "" : directory) + "/" + LastNameOf(out.final)
               : Lexical(out.final);
  return out;
}

bool SameFile(const ResolvedName& a, const ResolvedName& b) {
  if (a.exists && b.exists) {
    return a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino;
  }
  // A name with a file never equals one without.
  return !a.exists && !b.exists && a.key == b.key;
}

std::optional<std::string> FindNameClash(const std::vector<std::string>& inputs,
                                         const std::vector<OutputName>& outputs) {
  std::vector<ResolvedName> read;
  for (const std::string& input : inputs) {
    ResolvedName resolved = ResolveName(input, STDIN_FILENO);
    if (IsRegularOrMissing(resolved)) read.push_back(std::move(resolved));
  }
  std::vector<ResolvedName> written;
  for (const OutputName& output : outputs) written.push_back(ResolveName(output.name, STDOUT_FILENO));

  for (size_t o = 0; o < outputs.size(); ++o) {
    for (const ResolvedName& input : read) {
      if (SameFile(written[o], input)) {
        return outputs[o].option + " " + outputs[o].name + " would overwrite the input " + input.given;
      }
    }
    for (size_t earlier = 0; earlier < o; ++earlier) {
      if (SameFile(written[o], written[earlier])) {
        return outputs[earlier].option + " " + outputs[earlier].name + " and " + outputs[o].option +
               " " + outputs[o].name + " name the same file";
      }
    }
  }
  // Checked even when no output is "-", since a shell may have redirected standard output onto an
  // input.
  const ResolvedName standardOutput = ResolveName("-", STDOUT_FILENO);
  if (standardOutput.exists) {
    for (const ResolvedName& input : read) {
      if (SameFile(standardOutput, input)) {
        return "standard output would overwrite the input " + input.given;
      }
    }
  }
  return std::nullopt;
}
