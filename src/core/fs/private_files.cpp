#include "core/fs/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"

namespace trellick {

namespace {

Status write_open_file(UniqueFd fd, std::string_view bytes, bool sync) {
  // Narrow an existing file before the new content lands in it.
  if (::fchmod(fd.get(), 0600) != 0) return make_error(os_error_text(errno));
  if (Status s = write_all(fd.get(), bytes); !s) return s;
  if (sync && ::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  return fd.close();
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

}  // namespace

Status create_parent_dirs(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return ok_status();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  return ok_status();
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (Status s = create_parent_dirs(path); !s) return s;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error(os_error_text(errno));
  return write_open_file(std::move(fd), bytes, false);
}

Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_path_beside(path);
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

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::filesystem::path temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(ms);
  return temp;
}

Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (Status s = create_parent_dirs(path); !s) return s;
  auto temp = write_new_temp_beside(path, bytes, false);
  if (!temp) return std::move(temp).take_error();
  TempFileGuard guard(temp.value());
  if (Status s = rename_over(*temp, path); !s) return s;
  guard.commit();
  fsync_directory(path.parent_path());
  return ok_status();
}

Status replace_file_keeping_temp(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = write_new_temp_beside(path, bytes, true);
  if (!temp) return std::move(temp).take_error();
  if (Status s = rename_over(*temp, path); !s) return s;
  fsync_directory(path.parent_path());
  return ok_status();
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return make_error(os_error_text(errno));
  if (Status s = write_all(fd.get(), bytes); !s) return s;
  return fd.close();
}

Status set_private_mode(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  if (::chmod(dir.c_str(), 0700) != 0) return make_error(os_error_text(errno));
  return ok_status();
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(os_error_text(errno));
  return ok_status();
}

}  // namespace trellick
