#pragma once
// A real temporary Codex home for file tests, removed afterwards, plus small
// helpers to read and write files, list them, and craft identity tokens.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fs/backups.h"
#include "core/util/base64.h"
#include "core/util/json.h"

namespace trellick::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trellick-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path accounts() const { return root_ / "accounts"; }
  std::filesystem::path config() const { return root_ / "config.toml"; }
  std::filesystem::path auth() const { return root_ / "auth.json"; }

  // Files of the accounts directory whose names start with "<name>.bak.".
  std::vector<std::filesystem::path> backups(const std::string& name) const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(accounts(), ec)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(accounts())) {
      if (entry.path().filename().string().starts_with(name + ".bak.")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

 private:
  std::filesystem::path root_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets a file's modification time to `seconds` after the epoch.
inline void set_mtime(const std::filesystem::path& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline struct timespec file_mtime(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names in `dir` that are exactly backup copies of `name`, sorted.
inline std::vector<std::string> backups_of(const std::filesystem::path& dir,
                                           const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& file : names_in(dir)) {
    if (is_backup_copy_name(file, name)) out.push_back(file);
  }
  return out;
}

// Puts a directory where the storage lock's file belongs, so that no storage
// command can take the lock; gives the error each of them then answers.
inline std::string block_storage_lock(const std::filesystem::path& codex_home) {
  const std::filesystem::path lock = codex_home / "accounts" / ".storage.lock";
  std::filesystem::remove(lock);
  std::filesystem::create_directories(lock);
  return "Account storage is not usable: the lock file " + lock.string() +
         " cannot be opened: Is a directory (os error 21).";
}

// An unsigned token "header.payload.signature" carrying `claims`.
inline std::string make_jwt(const Json& claims) {
  return base64url_encode_unpadded(R"({"alg":"none","typ":"JWT"})") + "." +
         base64url_encode_unpadded(claims.dump()) + ".sig";
}

}  // namespace trellick::testing
