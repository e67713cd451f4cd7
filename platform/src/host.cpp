/*
 * Filesystem helpers for the host: directory and existence tests that do not follow symlinks,
 * directory creation and tree removal that report through return values instead of exceptions, a
 * whole-file read, a write that replaces a file through a temporary file and a rename, an advisory
 * lock held for an object's lifetime, and a percent escaping that keeps text on one line with no
 * tabs.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace ce::detail {

// lstat is used, so a symlink to a directory counts as not a directory.
bool HostIsDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool HostMakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The result comes from checking the path afterwards, so a directory that already existed gives
  // true and a file in the way gives false.
  return HostIsDir(path);
}

void HostRemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::optional<std::string> HostReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // nullopt only when the file cannot be opened or the read fails hard; an empty file gives an
  // empty string.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

bool HostWriteFileAtomic(const std::string& path, std::string_view content) {
  // The process id in the temporary name keeps two processes that write the same path from sharing
  // one temporary file.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A write of zero bytes counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync comes before the rename, so the new name only ever points at content that has been
  // flushed.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

HostFileLock::HostFileLock(const std::string& path, bool shared) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // When the open fails, the parent directories are created and the open is tried once more; if it
  // still fails, fd_ stays negative and no lock is held.
  if (fd_ < 0 && HostMakeDirs(path.substr(0, path.rfind('/'))))
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0)
    while (::flock(fd_, shared ? LOCK_SH : LOCK_EX) != 0 && errno == EINTR) {
    }
}

HostFileLock::~HostFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Works on the UTF-8 bytes: '%', tab, newline and carriage return become '%' and two upper-case
// hex digits, so a tab becomes "%09" and '%' becomes "%25".
std::string EscapeLine(std::wstring_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : ToUtf8(text)) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      out += '%';
      out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
      out += digits[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring UnescapeLine(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Lower-case hex is accepted too; a '%' without two hex digits after it is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return FromUtf8(out);
}

}  // namespace ce::detail
