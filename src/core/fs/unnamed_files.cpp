#include "core/fs/unnamed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/fs/file_read.h"
#include "core/fs/fs_steps.h"
#include "core/fs/leftovers.h"
#include "core/fs/os_error.h"
#include "core/fs/private_files.h"
#include "core/fs/unique_fd.h"

namespace trellick {

namespace {

// Notes a temporary name in the records directory for as long as it lives,
// so that a start after a crash knows the name and removes the file.
class TempRecord {
 public:
  TempRecord(const std::filesystem::path& records_dir, const std::filesystem::path& temp) {
    static std::atomic<unsigned> counter{0};
    struct stat st {};
    if (::lstat(records_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    path_ = records_dir / (std::string(kTempRecordPrefix) + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)));
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() || !write_all(fd.get(), temp.native()) || ::fsync(fd.get()) != 0) {
      if (fd.valid()) ::unlink(path_.c_str());
      path_.clear();
      return;
    }
    fsync_directory(records_dir);
  }
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;
  ~TempRecord() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::filesystem::path path_;
};

Status write_halves(int fd, const std::filesystem::path& path, std::string_view bytes) {
  if (::fchmod(fd, 0600) != 0) return make_error(os_error_text(errno));
  const std::string_view first = bytes.substr(0, bytes.size() / 2);
  if (Status s = write_all(fd, first); !s) return s;
  TRELLICK_FS_STEP(kHalfWritten, path);
  if (Status s = write_all(fd, bytes.substr(first.size())); !s) return s;
  if (::fsync(fd) != 0) return make_error(os_error_text(errno));
  TRELLICK_FS_STEP(kSynced, path);
  return ok_status();
}

// Gives the unnamed file of `fd` the name `to` (never over an existing
// entry). 0, or the errno of the failure.
int link_unnamed(int fd, const std::filesystem::path& to) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  // Without /proc, only a process that may open any file can link by the
  // descriptor itself.
  if (err == ENOENT && !entry_exists("/proc/self/fd")) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    err = errno;
  }
  return err;
}

// No unnamed files here, or no way to name one: a named temporary must do.
bool cannot_go_unnamed(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT || err == EPERM;
}

Status rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) return make_error(os_error_text(errno));
  TRELLICK_FS_STEP(kRenamed, path);
  fsync_directory(path.parent_path());
  return ok_status();
}

Status write_named(const std::filesystem::path& path, std::string_view bytes,
                   const std::filesystem::path& records_dir) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp = temp_path_beside(path);
    TempRecord record(records_dir, temp);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      // The name is taken only within one millisecond; wait for the next.
      if (errno == EEXIST && attempt < 1000) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return make_error(os_error_text(errno));
    }
    TempFileGuard guard(temp);
    if (Status s = write_halves(fd.get(), temp, bytes); !s) return s;
    if (Status s = fd.close(); !s) return s;
    if (Status s = rename_into_place(temp, path); !s) return s;
    guard.commit();
    return ok_status();
  }
}

Status name_unnamed(UniqueFd fd, const std::filesystem::path& path, std::string_view bytes,
                    const std::filesystem::path& records_dir) {
  if (Status s = write_halves(fd.get(), path, bytes); !s) return s;
  // Nothing at `path` yet: the complete file takes its name in one step.
  int err = link_unnamed(fd.get(), path);
  if (err == 0) {
    TRELLICK_FS_STEP(kRenamed, path);
    fsync_directory(path.parent_path());
    return ok_status();
  }
  if (err != EEXIST) {
    if (cannot_go_unnamed(err)) return write_named(path, bytes, records_dir);
    return make_error(os_error_text(err));
  }
  // Replacing a file in one rename needs a name for a moment; it is noted
  // first, and it goes on every way out.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp = temp_path_beside(path);
    TempRecord record(records_dir, temp);
    err = link_unnamed(fd.get(), temp);
    if (err == EEXIST && attempt < 1000) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (err != 0) return make_error(os_error_text(err));
    TempFileGuard guard(temp);
    TRELLICK_FS_STEP(kRenamed, temp);
    if (Status s = rename_into_place(temp, path); !s) return s;
    guard.commit();
    return ok_status();
  }
}

}  // namespace

Status write_private_file_unnamed(const std::filesystem::path& path, std::string_view bytes,
                                  const std::filesystem::path& records_dir, TempName temp) {
  if (Status s = create_parent_dirs(path); !s) return s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
    return make_error(not_regular_refusal(path));
  }
  if (temp == TempName::kUnnamedWherePossible) {
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.valid()) return name_unnamed(std::move(fd), path, bytes, records_dir);
    if (!cannot_go_unnamed(errno)) return make_error(os_error_text(errno));
  }
  return write_named(path, bytes, records_dir);
}

}  // namespace trellick
