/*
 * Removes temporary files left by processes of this program that no longer run. A temporary name
 * is parsed from its end: a numeric suffix, a pid, then ".tmp" after one of this program's own
 * base names; a pid that still answers kill(pid, 0) keeps its file. remove_abandoned_temps works
 * from record files instead, each naming one temporary file by absolute path, and unlinks that
 * file only when its name carries the record's pid. Temporary files are unlinked only when lstat
 * shows a regular file.
 */
#include "core/fs/leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/fs/backups.h"
#include "core/fs/file_read.h"

namespace trellick {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_own_base(std::string_view base, bool catalogs_dir) {
  // In the catalogs folder any name ending in ".json" with at least one character before it
  // counts.
  if (catalogs_dir) return base.size() > 5 && ends_with(base, ".json");
  for (std::string_view name : {"registry.json", "auth.json", "config.toml"}) {
    if (base == name || is_backup_copy_name(base, name)) return true;
  }
  // ".auth.json" is 10 characters, so a bare ".auth.json" with nothing before it is not taken.
  return base.size() > 10 && ends_with(base, ".auth.json");
}

bool process_running(long pid) {
  // EPERM means the pid exists under another user, so it counts as running; a reused pid keeps a
  // leftover until that process ends.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// Example: "registry.json.tmp.1234.5678" gives suffix "5678", pid "1234", then
// "registry.json.tmp", whose base "registry.json" is own, so 1234 is returned; any mismatch
// returns 0.
long own_temp_file_pid(std::string_view file_name, bool catalogs_dir) {
  const size_t last_dot = file_name.rfind('.');
  if (last_dot == std::string_view::npos || !all_digits(file_name.substr(last_dot + 1))) return 0;
  const std::string_view head = file_name.substr(0, last_dot);
  const size_t pid_dot = head.rfind('.');
  if (pid_dot == std::string_view::npos) return 0;
  const std::string_view pid_text = head.substr(pid_dot + 1);
  // At most nine digits keeps stol and the pid_t cast in range.
  if (!all_digits(pid_text) || pid_text.size() > 9) return 0;
  const std::string_view with_tmp = head.substr(0, pid_dot);
  if (!ends_with(with_tmp, ".tmp")) return 0;
  if (!is_own_base(with_tmp.substr(0, with_tmp.size() - 4), catalogs_dir)) return 0;
  const long pid = std::stol(std::string(pid_text));
  // A pid of zero is returned as 0, "not ours", so kill(0, 0), which would ask about the whole
  // process group, is never made.
  return pid > 0 ? pid : 0;
}

void remove_own_leftovers(const std::filesystem::path& dir, bool catalogs_dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  if (handle == nullptr) return;
  while (struct dirent* entry = ::readdir(handle.get())) {
    const long pid = own_temp_file_pid(entry->d_name, catalogs_dir);
    if (pid == 0 || process_running(pid)) continue;
    const std::filesystem::path path = dir / entry->d_name;
    struct stat st {};
    // lstat keeps a link with such a name from being followed, and skips anything that is not a
    // regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
}

namespace {

// "<anything>.tmp.<pid>.<digits>" for exactly this pid.
bool named_by(const std::filesystem::path& temp, std::string_view pid_text) {
  // A relative path from a record is refused.
  if (!temp.is_absolute()) return false;
  const std::string name = temp.filename().string();
  const size_t last_dot = name.rfind('.');
  if (last_dot == std::string::npos || !all_digits(std::string_view(name).substr(last_dot + 1))) {
    return false;
  }
  // Example: pid "1234" matches "auth.json.tmp.1234.77" but not "auth.json.tmp.41234.77", since
  // ".tmp." must come right before the pid.
  return ends_with(std::string_view(name).substr(0, last_dot), ".tmp." + std::string(pid_text));
}

}  // namespace

void remove_abandoned_temps(const std::filesystem::path& records_dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(records_dir.c_str()), &::closedir);
  if (handle == nullptr) return;
  while (struct dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kTempRecordPrefix.size()) != kTempRecordPrefix) continue;
    const std::string_view rest = name.substr(kTempRecordPrefix.size());
    const std::string_view pid_text = rest.substr(0, rest.find('.'));
    if (!all_digits(pid_text) || pid_text.size() > 9) continue;
    // A record whose writer still runs is kept with its temporary file.
    if (process_running(std::stol(std::string(pid_text)))) continue;
    const std::filesystem::path record = records_dir / name;
    FileRead read = read_file(record);
    // A record that cannot be read is still unlinked below; only its temporary file is left.
    if (read.status == ReadStatus::kOk) {
      const std::filesystem::path temp(read.bytes);
      struct stat st {};
      // Both checks must pass, so a record can only remove a regular file named for its own dead
      // pid.
      if (named_by(temp, pid_text) && ::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(temp.c_str());
      }
    }
    ::unlink(record.c_str());
  }
}

}  // namespace trellick
