#include "core/fs/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "core/fs/accounts_dir.h"
#include "core/fs/file_identity.h"
#include "core/fs/file_read.h"
#include "core/fs/fs_steps.h"
#include "core/fs/os_error.h"
#include "core/fs/private_files.h"
#include "core/fs/unique_fd.h"
#include "core/util/time_format.h"

namespace trellick {

namespace {

// Gives the copy the first free name "<base>[.N]". link() fails on a taken
// name, so a concurrent writer makes us move to the next counter instead of
// overwriting.
Result<std::filesystem::path> link_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& dir,
                                                const std::string& base, int flags) {
  for (unsigned counter = 0;; ++counter) {
    std::filesystem::path path = dir / (counter == 0 ? base : base + "." + std::to_string(counter));
    if (entry_exists(path)) continue;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), flags) != 0) {
      if (errno == EEXIST) continue;
      return make_error(os_error_text(errno));
    }
    TRELLICK_FS_STEP(kRenamed, path);
    return path;
  }
}

// A private regular file that its writer is about to replace through a
// rename can be its own copy: a second name on its inode holds exactly its
// bytes and times without writing and syncing them once more, and the rename
// leaves the old inode to the copy alone. Only when the named inode is still
// the one whose bytes were compared (`read_state` was taken before they were
// read); anything else (another file system, a file changed meanwhile, a
// group- or world-readable file, one with a second name) is written.
std::optional<std::filesystem::path> link_source_as_copy(const std::filesystem::path& source,
                                                         bool own, const struct stat& read_state,
                                                         const std::filesystem::path& dir,
                                                         const std::string& base) {
  // A file with another name elsewhere stays live under that name after the
  // rename, so the copy must not share its inode.
  if (!S_ISREG(read_state.st_mode) || (read_state.st_mode & 077) != 0 || read_state.st_nlink != 1) {
    return std::nullopt;
  }
  auto linked = link_to_free_name(source, dir, base, own ? 0 : AT_SYMLINK_FOLLOW);
  if (!linked) return std::nullopt;
  struct stat st {};
  if (::lstat(linked->c_str(), &st) == 0 && same_file_state(st, read_state)) return *linked;
  ::unlink(linked->c_str());
  return std::nullopt;
}

// Writes the whole copy under a temporary name first and links it to a copy
// name, so that a crash never leaves a partial file under a real copy name
// (being the newest, it would push a good copy out).
Result<std::filesystem::path> create_copy(const std::filesystem::path& codex_home,
                                          std::string_view name, std::string_view bytes,
                                          const struct stat& source) {
  const std::filesystem::path dir = accounts_dir(codex_home);
  const std::string base = std::string(name) + ".bak." + local_backup_stamp();
  auto temp = write_new_temp_beside(dir / base, bytes, false);
  if (!temp) return std::move(temp).take_error();
  TempFileGuard guard(temp.value());
  // The copy carries its source's times, so ordering copies by mtime orders
  // them by the age of their content.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(AT_FDCWD, temp->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return make_error(os_error_text(errno));
  }
  return link_to_free_name(*temp, dir, base, 0);
}

// Keeps the copy just made plus the newest others up to kBackupsKept, and
// never the newest copy that `keep` accepts: when the newest copies are all
// damaged, the last good one must survive the rotation. The copy just made
// holds `fresh_bytes`, which need not be read again.
void prune_copies(const std::filesystem::path& codex_home, std::string_view name,
                  const std::filesystem::path& fresh, std::string_view fresh_bytes,
                  const BackupKeeper& keep) {
  const std::vector<BackupCopy> copies = known_backup_copies(accounts_dir(codex_home), name);
  std::optional<std::filesystem::path> keeper;
  if (keep) {
    auto accepted = [&](const BackupCopy& copy) {
      if (copy.path == fresh) return keep(fresh_bytes);
      FileRead read = read_file(copy.path);
      return read.status == ReadStatus::kOk && keep(read.bytes);
    };
    for (const BackupCopy& copy : copies) {
      if (accepted(copy)) {
        keeper = copy.path;
        break;
      }
    }
  }
  int kept = 1;
  for (const BackupCopy& copy : copies) {
    if (copy.path == fresh || copy.path == keeper) continue;
    if (kept < kBackupsKept) {
      ++kept;
      continue;
    }
    ::unlink(copy.path.c_str());
  }
}

// A user file reached through a link into the accounts directory is
// replaced, not written through, so the file it shows stays live (a
// snapshot): a second name of it would follow every later write of it.
bool leads_into_accounts(const std::filesystem::path& codex_home,
                         const std::filesystem::path& source, bool own) {
  if (own) return false;
  Result<UserFileTarget> target = user_file_target(source, accounts_dir(codex_home));
  return !target || target->replaces_link;
}

}  // namespace

LinkedBackup::~LinkedBackup() {
  if (path_) ::unlink(path_->c_str());
}

Status backup_file(const std::filesystem::path& codex_home, const std::filesystem::path& source,
                   std::string_view name, std::optional<std::string_view> new_bytes,
                   const BackupKeeper& keep, bool* unchanged, LinkedBackup* before_rename,
                   const KnownContent* known) {
  if (unchanged) *unchanged = false;
  // auth.json and config.toml may be the user's links; a file inside the
  // accounts directory is ours and never followed.
  const bool own = source.parent_path() == accounts_dir(codex_home);
  struct stat st {};
  if ((own ? ::lstat(source.c_str(), &st) : ::stat(source.c_str(), &st)) != 0) return ok_status();
  FileRead read;
  std::string_view current;
  if (own && known != nullptr && S_ISREG(st.st_mode) && identity_of(st) == known->identity) {
    current = known->bytes;
  } else {
    read = own ? read_file(source) : read_user_file(source);
    if (read.status != ReadStatus::kOk) return make_error(read.error);
    current = read.bytes;
  }
  if (new_bytes && current == *new_bytes) {
    if (unchanged) *unchanged = true;
    return ok_status();
  }
  if (Status s = ensure_accounts_dir(codex_home); !s) return s;
  std::optional<std::filesystem::path> linked;
  if (before_rename != nullptr && !leads_into_accounts(codex_home, source, own)) {
    linked = link_source_as_copy(source, own, st, accounts_dir(codex_home),
                                 std::string(name) + ".bak." + local_backup_stamp());
  }
  if (linked) {
    before_rename->path_ = *linked;
    prune_copies(codex_home, name, *linked, current, keep);
    return ok_status();
  }
  auto copy = create_copy(codex_home, name, current, st);
  if (!copy) return std::move(copy).take_error();
  prune_copies(codex_home, name, copy.value(), current, keep);
  return ok_status();
}

Status backup_displaced(const std::filesystem::path& codex_home, const DisplacedFile& displaced,
                        std::string_view name, std::string_view new_bytes,
                        std::filesystem::path* linked) {
  if (displaced.bytes == new_bytes) return ok_status();
  if (Status s = ensure_accounts_dir(codex_home); !s) return s;
  std::optional<std::filesystem::path> copy;
  if (displaced.own_inode && (displaced.state.st_mode & 077) == 0 &&
      displaced.state.st_nlink == 1) {
    auto second = link_to_free_name(displaced.path, accounts_dir(codex_home),
                                    std::string(name) + ".bak." + local_backup_stamp(), 0);
    if (second) copy = std::move(second).value();
    if (second && linked != nullptr) *linked = *copy;
  }
  if (!copy) {
    auto made = create_copy(codex_home, name, displaced.bytes, displaced.state);
    if (!made) return std::move(made).take_error();
    copy = std::move(made).value();
  }
  prune_copies(codex_home, name, *copy, displaced.bytes, {});
  return ok_status();
}

std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& codex_home,
                                           std::string_view name, bool* listed) {
  bool done = false;
  std::vector<BackupCopy> copies = backup_copies_in(accounts_dir(codex_home), name, &done);
  if (listed) *listed = done;
  return copies;
}

bool has_backup_with_bytes(const std::filesystem::path& codex_home, std::string_view name,
                           std::string_view bytes) {
  for (const BackupCopy& copy : list_backup_copies(codex_home, name)) {
    struct stat st {};
    if (::lstat(copy.path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != bytes.size()) {
      continue;
    }
    FileRead read = read_file(copy.path);
    if (read.status == ReadStatus::kOk && read.bytes == bytes) return true;
  }
  return false;
}

}  // namespace trellick
