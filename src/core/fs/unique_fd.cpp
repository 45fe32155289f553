/*
 * Implements the owning descriptor, the guard that unlinks an uncommitted temporary, and the write
 * and directory-sync loops every writer uses.
 */
#include "core/fs/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.h"

namespace trellick {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move is skipped, which would otherwise close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status UniqueFd::close() {
  int fd = release();
  // The descriptor is released before closing, so EINTR is taken as closed and never closed twice.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return make_error(os_error_text(errno));
  return ok_status();
}

TempFileGuard::~TempFileGuard() {
  if (!committed_) ::unlink(path_.c_str());
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    // A short write advances past the bytes taken and writes the rest.
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

void fsync_directory(const std::filesystem::path& dir) {
  // An empty directory is the current one.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace trellick
