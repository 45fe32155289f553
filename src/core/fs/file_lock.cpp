#include "core/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace trellick {

FileLock::~FileLock() {
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

FileLock FileLock::take(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return FileLock();
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return FileLock();
  }
  return FileLock(std::move(fd));
}

}  // namespace trellick
