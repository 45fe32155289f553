/*
 * Every whole-file read goes through read_regular, which opens without blocking, refuses what is
 * not a regular file, then reads to the end in 64 KiB chunks. read_file and read_user_file differ
 * only in whether a symbolic link at the path is followed; both report to the test read hook
 * first. A missing file is kNotFound with the system text, and any other failure is kFailed with
 * no bytes. The refusal texts use only the file name, so other file code can give the same words.
 */
#include "core/fs/file_read.h"

#include "core/fs/fs_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace trellick {

namespace {

FileRead failed(std::string error, ErrorKind kind = ErrorKind::kOther) {
  FileRead result;
  result.status = ReadStatus::kFailed;
  result.error = std::move(error);
  result.error_kind = kind;
  return result;
}

FileRead read_regular(const std::filesystem::path& path, bool follow_links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    const int err = errno;
    // Only ENOENT reads as absent; a missing parent directory also gives ENOENT, so it too comes
    // back as kNotFound.
    if (err == ENOENT) {
      FileRead result;
      result.status = ReadStatus::kNotFound;
      result.error = os_error_text(err);
      return result;
    }
    struct stat st {};
    // ELOOP can also come from too many links in the parent path; the lstat check keeps the link
    // refusal for a link at `path` itself.
    if (!follow_links && err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return failed(symlink_refusal(path));
    }
    return failed(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(os_error_text(errno));
  // A directory opens read-only without error, so it is refused here with the text a read of it
  // would give.
  if (S_ISDIR(st.st_mode)) return failed(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed(not_regular_refusal(path), ErrorKind::kNotRegularFile);
  // A regular file never blocks; reading it in blocking mode keeps the loop
  // below simple.
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags >= 0) ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);

  FileRead result;
  // The size is only a hint: the loop stops when read returns 0, so a file that grows meanwhile is
  // still read whole.
  if (st.st_size > 0) result.bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read is simply retried; any other error drops what was read so far.
      if (errno == EINTR) continue;
      return failed(os_error_text(errno));
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<size_t>(n));
  }
  result.status = ReadStatus::kOk;
  return result;
}

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
  TRELLICK_FS_READ(path);
  return read_regular(path, false);
}

FileRead read_user_file(const std::filesystem::path& path) {
  TRELLICK_FS_READ(path);
  return read_regular(path, true);
}

// A dangling link is false here but true for entry_exists.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string symlink_refusal(const std::filesystem::path& path) {
  return path.filename().string() +
         " is a symbolic link; the accounts folder holds only this app's own regular files, "
         "so it was not followed";
}

std::string not_regular_refusal(const std::filesystem::path& path) {
  return path.filename().string() +
         " is not a regular file (a FIFO, socket or device is never read)";
}

}  // namespace trellick
