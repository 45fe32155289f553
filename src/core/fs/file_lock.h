#pragma once
// An advisory whole-file lock (flock) shared with other processes.

#include <filesystem>
#include <string>

#include "core/fs/unique_fd.h"

namespace trellick {

// Holds an exclusive flock on one file until destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

  // Opens (creating with mode 0600) and waits for an exclusive lock on
  // `path`. An empty lock when the file cannot be opened or locked; when
  // that is because a symbolic link or a non-regular file is in its place,
  // `*refused` (when given) gets the refusal text.
  static FileLock take(const std::filesystem::path& path, std::string* refused = nullptr);
  bool held() const { return fd_.valid(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace trellick
