#include "core/fs/file_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/fs/file_identity.h"
#include "core/fs/file_read.h"
#include "core/fs/fs_steps.h"
#include "core/fs/open_writers.h"
#include "core/fs/os_error.h"
#include "core/fs/private_files.h"
#include "core/fs/unique_fd.h"

namespace trellick {

namespace {

// The file system (or the kernel) has no such rename: a plain one must do.
bool unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

int rename_with(const std::filesystem::path& from, const std::filesystem::path& to,
                unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

void renamed(const std::filesystem::path& target) {
  TRELLICK_FS_STEP(kRenamed, target);
  fsync_directory(target.parent_path());
}

// The displaced regular file at `path`, a name of its own, once every writer
// that still had it open (an in-place save begun before the swap) has closed
// it: those writes are the newest credentials too.
Result<DisplacedFile> settled_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return make_error(os_error_text(errno));
  (void)await_last_writer(fd.get(), path);
  DisplacedFile displaced;
  if (::fstat(fd.get(), &displaced.state) != 0) return make_error(os_error_text(errno));
  FileRead read = read_file(path);
  if (read.status != ReadStatus::kOk) return make_error(read.error);
  displaced.bytes = std::move(read.bytes);
  displaced.own_inode = true;
  displaced.path = path;
  return displaced;
}

}  // namespace

Result<FileSwap> FileSwap::swap_in(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<mode_t> mode,
                                   const std::filesystem::path& own_dir) {
  Result<UserFileTarget> target = user_file_target(path, own_dir);
  if (!target) return std::move(target).take_error();
  if (Status s = create_parent_dirs(target->path); !s) return std::move(s).take_error();
  Result<std::optional<mode_t>> chosen = user_file_mode(path, *target, mode);
  if (!chosen) return std::move(chosen).take_error();
  Result<std::filesystem::path> temp = write_new_temp_beside(target->path, bytes, false, *chosen);
  if (!temp) return std::move(temp).take_error();

  FileSwap swap(target->path, std::move(temp).value());
  struct stat made {};
  if (::lstat(swap.temp_.c_str(), &made) != 0) return make_error(os_error_text(errno));
  swap.new_dev_ = made.st_dev;
  swap.new_ino_ = made.st_ino;

  // Nothing in the target's place: the new file is created there, and a file
  // that appears meanwhile is exchanged with on the next turn instead of
  // being renamed over unseen.
  for (int turn = 0; turn < 100; ++turn) {
    if (rename_with(swap.temp_, swap.target_, RENAME_EXCHANGE) == 0) {
      swap.exchanged_ = true;
      renamed(swap.target_);
      if (Status taken = swap.take_displaced(path, target->replaces_link); !taken) {
        (void)swap.undo();
        return std::move(taken).take_error();
      }
      return swap;
    }
    int err = errno;
    if (err == ENOENT && entry_exists(swap.temp_)) {
      if (rename_with(swap.temp_, swap.target_, RENAME_NOREPLACE) == 0) {
        swap.temp_.clear();
        renamed(swap.target_);
        return swap;
      }
      err = errno;
      if (err == EEXIST) continue;
    }
    if (!unsupported(err)) return make_error(os_error_text(err));
    break;
  }
  if (Status in = swap.rename_in(target->replaces_link); !in) return std::move(in).take_error();
  return swap;
}

FileSwap::FileSwap(FileSwap&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      new_dev_(other.new_dev_),
      new_ino_(other.new_ino_),
      exchanged_(other.exchanged_),
      displaced_(std::move(other.displaced_)) {
  other.temp_.clear();
}

FileSwap::~FileSwap() {
  if (!temp_.empty()) (void)remove_file_if_exists(temp_);
}

Status FileSwap::take_displaced(const std::filesystem::path& path, bool replaces_link) {
  struct stat st {};
  if (::lstat(temp_.c_str(), &st) != 0) return ok_status();  // taken away already
  DisplacedFile displaced;
  displaced.path = temp_;
  if (S_ISREG(st.st_mode)) {
    Result<DisplacedFile> settled = settled_file(temp_);
    if (!settled) return std::move(settled).take_error();
    displaced = std::move(settled).value();
  } else if (S_ISLNK(st.st_mode) && replaces_link) {
    // The user's link into the accounts folder: what it showed is what the
    // new file replaced; the file it points to stays as it is.
    FileRead read = read_user_file(temp_);
    if (read.status == ReadStatus::kNotFound) return ok_status();
    if (read.status != ReadStatus::kOk) return make_error(read.error);
    if (::stat(temp_.c_str(), &displaced.state) != 0) return make_error(os_error_text(errno));
    displaced.bytes = std::move(read.bytes);
  } else if (S_ISDIR(st.st_mode)) {
    return make_error(os_error_text(EISDIR));
  } else {
    return make_error(not_regular_refusal(path));
  }
  displaced_ = std::move(displaced);
  return ok_status();
}

Status FileSwap::rename_in(bool replaces_link) {
  struct stat st {};
  if (!replaces_link && ::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A second name taken just before the rename keeps exactly the file the
    // rename displaces, unless a writer renames another file over the
    // target in the microseconds between the two.
    if (Result<std::filesystem::path> kept = link_beside(target_)) {
      if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        (void)::unlink(kept->c_str());
        return make_error(os_error_text(err));
      }
      renamed(target_);
      temp_ = std::move(kept).value();
      Result<DisplacedFile> settled = settled_file(temp_);
      if (settled) {
        displaced_ = std::move(settled).value();
      } else {
        // The displaced file could not be read back: it goes back in place.
        if (is_new_file(target_)) (void)::rename(temp_.c_str(), target_.c_str());
        temp_.clear();
        return std::move(settled).take_error();
      }
      return ok_status();
    }
  }
  // No second name to be had (a replaced link, or a file system without
  // hard links): read as late as can be, so what the rename replaces is what
  // was read here, unless a writer comes in the few microseconds between.
  if (::lstat(target_.c_str(), &st) == 0) {
    FileRead read = read_user_file(target_);
    if (read.status == ReadStatus::kFailed) return make_error(read.error);
    if (read.status == ReadStatus::kOk) {
      DisplacedFile displaced;
      displaced.bytes = std::move(read.bytes);
      if (::stat(target_.c_str(), &displaced.state) != 0) displaced.state = st;
      displaced_ = std::move(displaced);
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    displaced_.reset();
    return make_error(os_error_text(errno));
  }
  temp_.clear();
  renamed(target_);
  return ok_status();
}

bool FileSwap::settle_again() {
  if (!displaced_ || !displaced_->own_inode || temp_.empty()) {
    return false;
  }
  struct stat st {};
  if (::lstat(temp_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (same_file_state(st, displaced_->state)) return false;
  Result<DisplacedFile> settled = settled_file(temp_);
  if (!settled || settled->bytes == displaced_->bytes) return false;
  displaced_ = std::move(settled).value();
  return true;
}

bool FileSwap::is_new_file(const std::filesystem::path& at) const {
  struct stat st {};
  return ::lstat(at.c_str(), &st) == 0 && st.st_dev == new_dev_ && st.st_ino == new_ino_;
}

Status FileSwap::undo() {
  if (exchanged_) {
    if (rename_with(temp_, target_, RENAME_EXCHANGE) != 0) return make_error(os_error_text(errno));
    exchanged_ = false;
    // What came back should be the new file; when it is another writer's,
    // written after the swap, that file is the newest and goes back live.
    if (!is_new_file(temp_)) (void)rename_with(temp_, target_, RENAME_EXCHANGE);
    renamed(target_);
    return ok_status();
  }
  if (!is_new_file(target_)) return ok_status();
  if (!displaced_) return remove_file_if_exists(target_);
  if (displaced_->own_inode && !temp_.empty()) {
    // The displaced file's own name: it goes back itself, with every byte
    // its writers gave it and without a byte to write on a full disk.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return make_error(os_error_text(errno));
    temp_.clear();
    renamed(target_);
    return ok_status();
  }
  const mode_t mode = displaced_->state.st_mode & 07777;
  Result<std::filesystem::path> back =
      write_new_temp_beside(target_, displaced_->bytes, false, mode);
  if (!back) return std::move(back).take_error();
  TempFileGuard guard(*back);
  if (::rename(back->c_str(), target_.c_str()) != 0) return make_error(os_error_text(errno));
  guard.commit();
  renamed(target_);
  return ok_status();
}

}  // namespace trellick
