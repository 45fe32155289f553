#pragma once
// Owning file descriptors and the raw writes every file writer is built on.

#include <filesystem>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

// Owns one file descriptor; closes it unless released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and reports the close error (a late write error on some file
  // systems).
  Status close();

 private:
  int fd_ = -1;
};

// Unlinks a temporary file unless commit() was called.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

// Writes every byte, retrying short writes and EINTR. Errors: the system's
// text with " (os error N)".
Status write_all(int fd, std::string_view bytes);
// fsync of a directory so a rename in it survives a crash; errors ignored
// where the file system does not support it.
void fsync_directory(const std::filesystem::path& dir);

}  // namespace trellick
