#pragma once
// An advisory whole-file lock (flock) shared with other processes.

#include <filesystem>
#include <string>

#include "core/fs/unique_fd.h"
#include "core/util/result.h"

namespace trellick {

// Holds an exclusive flock on one file until destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

  // Opens (creating with mode 0600) and waits for an exclusive lock on
  // `path`. Errors: the refusal texts of core/fs/file_read.h for a symbolic
  // link or a non-regular file in its place, else "the lock file {path}
  // cannot be opened: {e}" or "... cannot be locked: {e}" (a directory in its
  // place, a file its user may not open, a file system without flock).
  static Result<FileLock> take(const std::filesystem::path& path);
  bool held() const { return fd_.valid(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace trellick
