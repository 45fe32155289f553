#include "core/fs/file_rollback.h"

#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/fs/private_files.h"

namespace trellick {
namespace {

FileRead read_as(const std::filesystem::path& path, FileRollback::Kind kind) {
  return kind == FileRollback::Kind::kOwn ? read_file(path) : read_user_file(path);
}

}  // namespace

void FileRollback::remember(const std::filesystem::path& path, Kind kind) {
  FileRead read = read_as(path, kind);
  if (read.status == ReadStatus::kOk) {
    files_.push_back({path, kind, std::move(read.bytes), std::nullopt});
  } else if (read.status == ReadStatus::kNotFound && !entry_exists(path)) {
    files_.push_back({path, kind, std::nullopt, std::nullopt});
  }
}

void FileRollback::wrote(const std::filesystem::path& path) {
  for (Remembered& file : files_) {
    if (file.path != path) continue;
    FileRead read = read_as(path, file.kind);
    if (read.status == ReadStatus::kOk) file.ours = std::move(read.bytes);
  }
}

FileRollback::~FileRollback() {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    const FileRead now = read_as(it->path, it->kind);
    const bool present = now.status == ReadStatus::kOk;
    if (it->kind == Kind::kUser && (!it->ours || !present || now.bytes != *it->ours)) continue;
    // A file the change never reached keeps its inode and its time too.
    if (it->before ? present && now.bytes == *it->before : !entry_exists(it->path)) continue;
    if (!it->before) {
      (void)remove_file_if_exists(it->path);
    } else if (it->kind == Kind::kOwn) {
      (void)write_private_file(it->path, *it->before);
    } else {
      // auth.json and config.toml lie in the Codex home: a link of theirs
      // into its accounts folder is replaced, never written through.
      (void)write_user_file(it->path, *it->before, std::nullopt,
                            accounts_dir(it->path.parent_path()));
    }
  }
}

}  // namespace trellick
