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

// The same inode with the same content state: device, inode, size and
// modification time. The change time is left out because giving the inode
// another name (a backup's link, a rename) changes it.
bool same_content_state(const FileIdentity& a, const FileIdentity& b);
bool same_file_state(const struct stat& a, const struct stat& b);

}  // namespace trellick
