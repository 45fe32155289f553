/*
 * Carries out every file write: write_new_temp_beside creates a fresh "<path>.tmp.<pid>.<ms>" file
 * exclusively, writes it in two halves, fsyncs and closes it, and replace_through_temp renames it
 * over the target and fsyncs the directory. write_private_file and replace_file_keeping_temp first
 * refuse anything but a regular file at the target. write_user_file instead follows the user's
 * chain of links with user_file_target and takes the mode from user_file_mode. A TempFileGuard
 * removes the temporary when the rename fails, unless the caller asked to keep it.
 */
#include "core/fs/private_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/fs/file_read.h"
#include "core/fs/fs_steps.h"
#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace trellick {

namespace {

// The bytes go in two writes split at the midpoint so the kHalfWritten step marks a half-written
// file; 7 bytes go as 3 then 4. With no `mode`, the mode the file was created with stays. The
// close is checked because it can report a late write error.
Status write_open_file(UniqueFd fd, const std::filesystem::path& path, std::string_view bytes,
                       std::optional<mode_t> mode) {
  if (mode && ::fchmod(fd.get(), *mode) != 0) return make_error(os_error_text(errno));
  const std::string_view first = bytes.substr(0, bytes.size() / 2);
  if (Status s = write_all(fd.get(), first); !s) return s;
  TRELLICK_FS_STEP(kHalfWritten, path);
  if (Status s = write_all(fd.get(), bytes.substr(first.size())); !s) return s;
  if (::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  if (Status s = fd.close(); !s) return s;
  TRELLICK_FS_STEP(kSynced, path);
  return ok_status();
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The directory is synced after the rename so the new name survives a crash; a failure of that
  // sync is not reported.
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(os_error_text(errno));
  TRELLICK_FS_STEP(kRenamed, to);
  fsync_directory(to.parent_path());
  return ok_status();
}

// Refuses anything but a regular file (or nothing) at `path`, a link included.
Status refuse_non_regular(const std::filesystem::path& path) {
  struct stat st {};
  // Any lstat failure counts as nothing there, and the rename then creates the file.
  if (::lstat(path.c_str(), &st) != 0) return ok_status();
  if (S_ISREG(st.st_mode)) return ok_status();
  if (S_ISLNK(st.st_mode)) return make_error(symlink_refusal(path));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  return make_error(not_regular_refusal(path));
}

Status replace_through_temp(const std::filesystem::path& path, std::string_view bytes,
                            std::optional<mode_t> mode, bool keep_temp_on_failure,
                            std::optional<FileIdentity>* written = nullptr) {
  auto temp = write_new_temp_beside(path, bytes, keep_temp_on_failure, mode);
  if (!temp) return std::move(temp).take_error();
  TempFileGuard guard(temp.value());
  // When the temporary is to be kept, the guard is committed at once, so a failed rename leaves
  // the only complete copy of the new bytes; otherwise it is committed only after the rename
  // succeeds.
  if (keep_temp_on_failure) guard.commit();
  if (written != nullptr) {
    written->reset();
    struct stat st {};
    // The identity comes from the temporary before the rename, since the rename may move its
    // change time; a failed lstat leaves `written` empty.
    if (::lstat(temp->c_str(), &st) == 0) *written = identity_of(st);
  }
  if (Status s = rename_over(*temp, path); !s) return s;
  guard.commit();
  return ok_status();
}

// Whether the entry `path` (itself, not what it may link to) lies inside
// `dir` or is `dir`. Both sides are compared with their existing parts
// resolved, so "accounts/../accounts/x" and a link to the home count alike.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(dir, ec);
  // A `dir` that cannot be resolved contains nothing, so the link chain is then followed.
  if (ec) return false;
  std::filesystem::path where;
  const std::filesystem::path name = path.filename();
  // The last component is left unresolved so a link is compared as itself; ".", ".." and an empty
  // name can only be resolved whole.
  if (name.empty() || name == "." || name == "..") {
    where = std::filesystem::weakly_canonical(path, ec);
  } else {
    where = std::filesystem::weakly_canonical(path.parent_path(), ec) / name;
  }
  if (ec) return false;
  // Components are compared one by one, so only a whole-component prefix counts: with base
  // "/h/accounts", "/h/accounts/x" runs base to its end (true), while "/h/accountsX" differs at
  // its last component (false).
  auto [in_base, in_where] = std::mismatch(base.begin(), base.end(), where.begin(), where.end());
  (void)in_where;
  return in_base == base.end();
}

}  // namespace

Status create_parent_dirs(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name lives in the current directory and needs nothing created.
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  return ok_status();
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (Status s = create_parent_dirs(path); !s) return s;
  if (Status s = refuse_non_regular(path); !s) return s;
  // Passing false makes a failed rename remove the temporary.
  return replace_through_temp(path, bytes, 0600, false);
}

Status replace_file_keeping_temp(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<FileIdentity>* written) {
  if (Status s = refuse_non_regular(path); !s) return s;
  return replace_through_temp(path, bytes, 0600, true, written);
}

Result<UserFileTarget> user_file_target(const std::filesystem::path& path,
                                        const std::filesystem::path& own_dir) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing entry or anything but a link ends the chain, and that name is replaced; a dangling
    // link's missing target is created.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return UserFileTarget{current, false};
    }
    char buffer[PATH_MAX];
    // readlink does not terminate the text, so the string is built from its `n` bytes.
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return make_error(os_error_text(errno));
    std::filesystem::path target(std::string(buffer, static_cast<size_t>(n)));
    // Relative links resolve against the directory of the link.
    current = target.is_absolute() ? target : current.parent_path() / target;
    // Any hop that lands inside `own_dir` makes the write replace the original `path` itself,
    // never a file further down the chain.
    if (lies_within(current, own_dir)) return UserFileTarget{path, true};
  }
  // The chain did not end within 40 hops.
  return make_error(os_error_text(ELOOP));
}

Result<std::optional<mode_t>> user_file_mode(const std::filesystem::path& path,
                                             const UserFileTarget& target,
                                             std::optional<mode_t> mode) {
  struct stat st {};
  // A link being replaced passes on the mode of the file it showed.
  const int looked =
      target.replaces_link ? ::stat(target.path.c_str(), &st) : ::lstat(target.path.c_str(), &st);
  // Nothing there to look at: the given mode, or none, which leaves 0666 less the umask.
  if (looked != 0) return mode;
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error(not_regular_refusal(path));
  // All permission bits carry over, special bits included; a file of mode 0100644 gives 0644.
  if (!mode) mode = st.st_mode & 07777;
  return mode;
}

Status write_user_file(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<mode_t> mode, const std::filesystem::path& own_dir) {
  Result<UserFileTarget> target = user_file_target(path, own_dir);
  if (!target) return std::move(target).take_error();
  // The parents are those of the chain's end, which a dangling link may point into.
  if (Status s = create_parent_dirs(target->path); !s) return s;
  Result<std::optional<mode_t>> chosen = user_file_mode(path, *target, mode);
  if (!chosen) return std::move(chosen).take_error();
  return replace_through_temp(target->path, bytes, *chosen, false);
}

Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure,
                                                    std::optional<mode_t> mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_path_beside(path);
    // With a mode given, the file starts at 0600 and write_open_file then sets the mode; without
    // one, 0666 lets the umask decide. O_EXCL with O_NOFOLLOW never opens an existing file or
    // link.
    const mode_t create_mode = mode ? 0600 : 0666;
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
    if (!fd.valid()) {
      // The name is taken only within one millisecond; wait for the next.
      if (errno == EEXIST && attempt < 1000) {
        // At most 1000 waits of 200 microseconds, about 200 ms, before EEXIST is returned.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return make_error(os_error_text(errno));
    }
    if (Status s = write_open_file(std::move(fd), temp, bytes, mode); !s) {
      if (!keep_on_failure) ::unlink(temp.c_str());
      return std::move(s).take_error();
    }
    return temp;
  }
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock before the epoch is clamped to 0 so the name never carries a minus sign.
  if (ms < 0) ms = 0;
  std::filesystem::path temp = path;
  // Appends to the last component rather than adding one: pid 4242 at ms 1234 turns "auth.json"
  // into "auth.json.tmp.4242.1234".
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(ms);
  return temp;
}

Result<std::filesystem::path> link_beside(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path name = temp_path_beside(path);
    // link() fails with EEXIST on an existing name, so nothing is ever overwritten.
    if (::link(path.c_str(), name.c_str()) == 0) return name;
    // The name is taken only within one millisecond; wait for the next.
    if (errno == EEXIST && attempt < 1000) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    return make_error(os_error_text(errno));
  }
}

Status set_private_mode(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link fail with ELOOP, reported as a link refusal; O_NONBLOCK keeps a FIFO
  // from blocking the open. fstat and fchmod then act on the very file opened.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return make_error(symlink_refusal(path));
    return make_error(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return make_error(not_regular_refusal(path));
  if (::fchmod(fd.get(), 0600) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

Status ensure_private_dir(const std::filesystem::path& dir, bool refuse_link) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  struct stat st {};
  // A link planted where a private directory belongs would carry the chmod
  // (and every later write) outside.
  if (refuse_link && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return make_error(symlink_refusal(dir));
  }
  // Without `refuse_link`, chmod follows a link at `dir` to its target.
  if (::chmod(dir.c_str(), 0700) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  TRELLICK_FS_STEP(kRemoving, path);
  // A name too long for the file system names no file that could be there
  // (a hand-written account key can make such a snapshot name).
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENAMETOOLONG) {
    return make_error(os_error_text(errno));
  }
  return ok_status();
}

}  // namespace trellick
