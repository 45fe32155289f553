#pragma once
// The last registry.json this process read or wrote, kept parsed, so a
// command does not parse megabytes of an unchanged file again. An entry
// serves only while the file keeps its identity: device, inode, size and
// modification and change times to the nanosecond. Any replacement (a new
// inode by rename), any write in place (a new change time) or a restored
// time stamp (utimens moves the change time too) makes it a miss.
//
// One gap stays: a write in place within the same time-stamp tick as the
// state the entry was taken from keeps every field. An entry taken less than
// kRacyWindow after the file's newest time stamp is therefore checked against
// the file's bytes at its next use, and trusted on identity alone only once
// such a check happened well after that time stamp.
//
// Safe from any thread; load_registry and save_registry are its only users.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/model/registry_model.h"

namespace trellick {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// stat() of `path` (links followed); nothing when it fails.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Time stamps of file systems with coarse clocks may lag by up to this much.
inline constexpr std::chrono::milliseconds kRacyWindow{2000};

// The registry remembered for `path` when the file still has `identity` and
// the entry can be trusted without reading the file.
std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity);
// The same after the file was read: also answers an entry that needs its
// bytes checked, when `bytes` are the entry's.
std::optional<Registry> cached_registry(const std::filesystem::path& path,
                                        const FileIdentity& identity, const std::string& bytes);
// Remembers `registry` as the content of `path`, whose bytes are `bytes` and
// whose identity was `identity` both before and after they were read or
// written.
void remember_registry(const std::filesystem::path& path, const FileIdentity& identity,
                       std::string bytes, Registry registry);

}  // namespace trellick
