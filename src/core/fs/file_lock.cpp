#include "core/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/file_read.h"

namespace trellick {

FileLock::~FileLock() {
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

FileLock FileLock::take(const std::filesystem::path& path, std::string* refused) {
  // The lock file lives in the accounts directory: a link planted there is
  // never followed (nor created through), and only a regular file is locked.
  UniqueFd fd(::open(path.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP && refused != nullptr) *refused = symlink_refusal(path);
    return FileLock();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (refused != nullptr) *refused = not_regular_refusal(path);
    return FileLock();
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return FileLock();
  }
  return FileLock(std::move(fd));
}

}  // namespace trellick
