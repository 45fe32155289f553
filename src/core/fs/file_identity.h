#pragma once
// What tells one state of a file from another without reading it: device,
// inode, size and modification and change times to the nanosecond. A
// replacement by rename gives a new inode, a write in place a new change
// time, and a restored time stamp (utimens) moves the change time too.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace trellick {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);
// stat() of `path` (links followed); nothing when it fails.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace trellick
