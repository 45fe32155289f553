#include "core/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/file_read.h"
#include "core/fs/os_error.h"

namespace trellick {

FileLock::~FileLock() {
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

Result<FileLock> FileLock::take(const std::filesystem::path& path) {
  // The lock file lives in the accounts directory: a link planted there is
  // never followed (nor created through), and only a regular file is locked.
  UniqueFd fd(::open(path.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP) return make_error(symlink_refusal(path));
    return make_error("the lock file " + path.string() +
                      " cannot be opened: " + os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return make_error("the lock file " + path.string() +
                      " cannot be opened: " + os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return make_error(not_regular_refusal(path));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return make_error("the lock file " + path.string() +
                        " cannot be locked: " + os_error_text(errno));
    }
  }
  return FileLock(std::move(fd));
}

}  // namespace trellick
