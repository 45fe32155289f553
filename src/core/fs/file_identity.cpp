/*
 * Turns a stat result into a FileIdentity of device, inode, size and nanosecond modification and
 * change times, and compares two such states to tell whether content stayed the same.
 */
#include "core/fs/file_identity.h"

namespace trellick {
namespace {

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<int64_t>(st.st_size);
  id.modified_ns = nanoseconds(st.st_mtim);
  id.changed_ns = nanoseconds(st.st_ctim);
  return id;
}

// The change time is left out, so a chmod or a new link on the same inode still counts as the same
// content.
bool same_content_state(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return same_content_state(identity_of(a), identity_of(b));
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

}  // namespace trellick
