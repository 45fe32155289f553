/*
 * Wraps the POSIX calls used for the registry's files: an owning descriptor, a temp-file guard,
 * whole writes and reads that retry EINTR, private (0600) writes, and the listing of backup copies
 * in the accounts directory. write_private_file_atomic chains the pieces. It creates the parent
 * directories, then has write_new_temp_beside take a fresh name from temp_path_beside and open it
 * exclusively; write_open_file narrows, writes, fsyncs and closes that file. The temp file is then
 * renamed over the target under a TempFileGuard, and the directory is fsynced. Errors come back as
 * Status or Result carrying the errno text from os_error_text.
 */
#include "core/registry/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "core/registry/registry_model.h"
#include "core/registry/registry_store.h"

namespace trellick {

// Self-move is skipped because release() would clear fd_ and the held descriptor would leak
// unclosed. Otherwise the current descriptor is closed before taking over the other one, which is
// left at -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must close it from then on; the destructor and close()
// no longer touch it.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::close() {
  int fd = release();
  // The descriptor is given up before ::close, so it is never closed twice, even on failure. EINTR
  // is reported as success and the close is not retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return make_error(os_error_text(errno));
  return ok_status();
}

TempFileGuard::~TempFileGuard() {
  // Runs on every early return between the guard's creation and commit(); the unlink result is
  // ignored.
  if (!committed_) ::unlink(path_.c_str());
}

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: thread-safe and returns the text (maybe not in buffer).
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  // For example, errnum 2 (ENOENT) gives "No such file or directory (os error 2)".
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Each pass writes what is left from offset `done`, so a short write just advances `done`.
    // Empty `bytes` writes nothing and succeeds.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

Status create_parent_dirs(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent, so there is nothing to create.
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  // ec.value() is used as an errno number. create_directories treats an already existing directory
  // as success.
  if (ec) return make_error(os_error_text(ec.value()));
  return ok_status();
}

namespace {

// Takes the descriptor by value so it is closed on every return path. The final close is explicit
// so that its error is reported.
Status write_open_file(UniqueFd fd, std::string_view bytes, bool sync) {
  // Narrow an existing file before the new content lands in it.
  if (::fchmod(fd.get(), 0600) != 0) return make_error(os_error_text(errno));
  if (Status s = write_all(fd.get(), bytes); !s) return s;
  // fsync comes before close so the data is on disk before a rename can make it visible under the
  // final name.
  if (sync && ::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  return fd.close();
}

}  // namespace

Status write_private_file_impl(const std::filesystem::path& path, std::string_view bytes,
                               bool sync) {
  if (Status s = create_parent_dirs(path); !s) return s;
  // O_TRUNC rewrites an existing file in place. Mode 0600 applies only when the file is created,
  // which is why write_open_file also calls fchmod.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error(os_error_text(errno));
  return write_open_file(std::move(fd), bytes, sync);
}

Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure) {
  // Up to 1001 names are tried. Each EEXIST waits 200 µs, so after about five collisions the
  // millisecond in the name has moved on.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_path_beside(path);
    // O_EXCL refuses an existing file, so a name another writer already created is never reused or
    // truncated.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      // The name is taken only within one millisecond; wait for the next.
      if (errno == EEXIST && attempt < 1000) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return make_error(os_error_text(errno));
    }
    if (Status s = write_open_file(std::move(fd), bytes, true); !s) {
      if (!keep_on_failure) ::unlink(temp.c_str());
      return std::move(s).take_error();
    }
    return temp;
  }
}

void fsync_directory(const std::filesystem::path& dir) {
  // An empty directory (the parent of a bare file name) means the current directory. Failures to
  // open or fsync are ignored.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  using namespace std::chrono;
  // Milliseconds since the epoch, clamped at 0 for a clock set before the epoch. The suffix is
  // appended to the whole name: "registry.json" with pid 42 and ms 1234 gives
  // "registry.json.tmp.42.1234".
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::filesystem::path temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(ms);
  return temp;
}

std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& codex_home,
                                           std::string_view name, bool* listed) {
  std::vector<BackupCopy> copies;
  const std::filesystem::path dir = accounts_dir(codex_home);
  // closedir runs on every return through the unique_ptr deleter.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  // A missing or unreadable accounts directory sets *listed false and returns an empty list; a
  // caller passing null cannot tell this from having no copies.
  if (listed) *listed = handle != nullptr;
  if (handle == nullptr) return copies;
  while (struct dirent* entry = ::readdir(handle.get())) {
    if (!is_backup_copy_name(entry->d_name, name)) continue;
    std::filesystem::path path = dir / entry->d_name;
    struct stat st {};
    // lstat: a symbolic link or directory that happens to carry the name is
    // never read as a registry nor deleted as an old copy.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // st_mtim holds both seconds and nanoseconds, and the sort below uses both.
    copies.push_back(BackupCopy{std::move(path), st.st_mtim});
  }
  // Newest first: seconds decide and nanoseconds break ties. For example, {5 s, 10 ns}, {5 s, 30
  // ns}, {4 s, 0} sorts as 30 ns, 10 ns, then 4 s.
  std::stable_sort(copies.begin(), copies.end(), [](const BackupCopy& a, const BackupCopy& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  return copies;
}

// Reads the whole file into a string. A missing file gives kNotFound, so the caller can treat it
// as absent. Any other open or read error gives kFailed with the errno text and empty bytes.
FileRead read_file(const std::filesystem::path& path) {
  FileRead result;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is saved first because os_error_text runs library calls that may change it.
    int err = errno;
    result.status = err == ENOENT ? ReadStatus::kNotFound : ReadStatus::kFailed;
    result.error = os_error_text(err);
    return result;
  }
  struct stat st {};
  // The size is only a reservation hint. Reading goes on until read returns 0, so a file that
  // grows meanwhile, or that reports size 0, is still read whole.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    result.bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = ReadStatus::kFailed;
      result.error = os_error_text(errno);
      // Partial bytes are dropped so that a failed read never looks like content.
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<size_t>(n));
  }
  result.status = ReadStatus::kOk;
  return result;
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_file_impl(path, bytes, false);
}

// Readers of `path` see either the old file or the whole new one: the bytes go to a synced temp
// file in the same directory, and rename replaces the target in one step.
Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (Status s = create_parent_dirs(path); !s) return s;
  auto temp = write_new_temp_beside(path, bytes, false);
  if (!temp) return std::move(temp).take_error();
  TempFileGuard guard(temp.value());
  // If rename fails, the guard unlinks the temp file on return.
  if (::rename(temp->c_str(), path.c_str()) != 0) return make_error(os_error_text(errno));
  guard.commit();
  // The directory fsync makes the new name durable. Its outcome is not reported because the rename
  // has already taken effect.
  fsync_directory(path.parent_path());
  return ok_status();
}

Status ensure_accounts_dir(const std::filesystem::path& codex_home) {
  const std::filesystem::path dir = accounts_dir(codex_home);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  // chmod is needed because create_directories filters the mode through umask, and an existing
  // directory keeps its old mode. 0700 limits the accounts directory to its owner.
  if (::chmod(dir.c_str(), 0700) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(os_error_text(errno));
  return ok_status();
}

}  // namespace trellick
