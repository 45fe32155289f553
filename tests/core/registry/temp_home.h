/*
 * Creates a uniquely named directory under the system temporary directory for one test and deletes
 * it, with everything inside, when the object goes out of scope. Free functions read and write
 * whole files as raw bytes, report a file's permission bits and modification time, set that time,
 * and build an unsigned three-part token from a JSON object. Copying is deleted, so only one
 * object ever removes a given directory.
 */
#pragma once
// A real temporary Codex home for file tests, removed afterwards, plus small
// helpers to read and write files and to craft identity tokens.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/util/base64.h"
#include "core/util/json.h"

namespace trellick::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trellick-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why it gets the string's writable
    // buffer; if it fails, root_ stays an empty path.
    char* made = ::mkdtemp(pattern.data());
    root_ = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempHome() {
    std::error_code ec;
    // Owner rights are added back on the root itself before removal, so a test that locked the
    // directory does not stop remove_all; the error code keeps the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path accounts() const { return root_ / "accounts"; }

 private:
  std::filesystem::path root_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // Parent directories are created first, so a test can write into a folder such as accounts
  // before anything else has made it.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the permission, set-id and sticky bits, so a private file compares equal to 0600; a
  // failed stat, such as on a missing file, gives 0.
  return st.st_mode & 07777;
}

// Sets a file's modification time to `seconds` after the epoch.
inline void set_mtime(const std::filesystem::path& path, int64_t seconds) {
  // The access time and the modification time both get the same whole second.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The stat result is not checked: on failure the zero-initialised struct gives a zero time.
inline struct timespec file_mtime(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// An unsigned token "header.payload.signature" carrying `claims`.
inline std::string make_jwt(const Json& claims) {
  // The header and the literal signature are fixed, so only the middle part carries the claims.
  // That part is the claims' JSON text, base64url-encoded without padding.
  return base64url_encode_unpadded(R"({"alg":"none","typ":"JWT"})") + "." +
         base64url_encode_unpadded(claims.dump()) + ".sig";
}

}  // namespace trellick::testing
