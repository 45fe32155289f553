/*
 * Gives file tests a real temporary directory to act as a Codex home, with paths to its accounts
 * folder, config.toml and auth.json. It also provides small helpers that read, write and stat
 * files byte for byte. The fixture creates the directory at construction and removes it, with
 * everything inside, when destroyed, so each instance isolates one test.
 */
#pragma once
// A real temporary Codex home for file tests, removed with the fixture.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trellick::testing {

class TempCodexHome {
 public:
  TempCodexHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trellick-h2-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is copied into a
    // writable, NUL-terminated buffer.
    char* made = ::mkdtemp(buffer.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
  }
  ~TempCodexHome() {
    std::error_code ec;
    // Owner permissions are restored first so that a test which locked the root does not block
    // remove_all; errors go to ec and are ignored.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  // Copying is disabled because two copies would both delete the same directory.
  TempCodexHome(const TempCodexHome&) = delete;
  TempCodexHome& operator=(const TempCodexHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path accounts() const { return root_ / "accounts"; }
  std::filesystem::path config() const { return root_ / "config.toml"; }
  std::filesystem::path auth() const { return root_ / "auth.json"; }

  // Backup copies of `name` in the accounts directory.
  std::vector<std::filesystem::path> backups(const std::string& name) const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // No accounts directory means no backups rather than an error.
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
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // Missing parent directories are made first, and a failure to make them throws.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  // Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails; stat
  // follows symbolic links.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace trellick::testing
