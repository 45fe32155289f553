#pragma once
// Low-level file helpers behind registry_store.h: an owning descriptor, whole
// writes, directory fsync and the listing of backup copies.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Writes every byte, retrying short writes and EINTR.
Status write_all(int fd, std::string_view bytes);
// Creates the parent directory chain of `path` (mode 0777 before umask).
Status create_parent_dirs(const std::filesystem::path& path);
// Opens (creating with mode 0600) and truncates, narrows to 0600, writes the
// bytes, optionally fsyncs.
Status write_private_file_impl(const std::filesystem::path& path, std::string_view bytes,
                               bool sync);
// Creates a new temporary file "<path>.tmp.<pid>.<ms>" (never an existing
// one: two writers in the same millisecond must not share a file), writes and
// fsyncs it. Gives its path. A failed write leaves the partial file behind
// only when `keep_on_failure` is set.
Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure);
// fsync of a directory so a rename in it survives a crash; errors ignored
// where the file system does not support it.
void fsync_directory(const std::filesystem::path& dir);
// "<stem>.tmp.<pid>.<unix ms>" beside `path`.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

struct BackupCopy {
  std::filesystem::path path;
  struct timespec mtime;
};
// Regular files in the accounts directory named exactly like copies of `name`,
// newest modification time first; equal times keep the listing order.
// A listing error gives an empty list and sets `*listed` false.
std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& codex_home,
                                           std::string_view name, bool* listed = nullptr);

}  // namespace trellick
