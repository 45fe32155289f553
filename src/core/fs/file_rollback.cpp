#include "core/fs/file_rollback.h"

#include "core/fs/file_read.h"
#include "core/fs/private_files.h"

namespace trellick {

void FileRollback::remember(const std::filesystem::path& path, Kind kind) {
  FileRead read = kind == Kind::kOwn ? read_file(path) : read_user_file(path);
  if (read.status == ReadStatus::kOk) {
    files_.push_back({path, kind, std::move(read.bytes)});
  } else if (read.status == ReadStatus::kNotFound && !entry_exists(path)) {
    files_.push_back({path, kind, std::nullopt});
  }
}

FileRollback::~FileRollback() {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    // A file the change never reached keeps its inode and its time too.
    const FileRead now = it->kind == Kind::kOwn ? read_file(it->path) : read_user_file(it->path);
    if (it->bytes ? now.status == ReadStatus::kOk && now.bytes == *it->bytes
                  : !entry_exists(it->path)) {
      continue;
    }
    if (!it->bytes) {
      (void)remove_file_if_exists(it->path);
    } else if (it->kind == Kind::kOwn) {
      (void)write_private_file(it->path, *it->bytes);
    } else {
      (void)write_user_file(it->path, *it->bytes, std::nullopt);
    }
  }
}

}  // namespace trellick
