#include "core/fs/file_rollback.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/fs/private_files.h"

namespace trellick {
namespace {

FileRead read_as(const std::filesystem::path& path, FileRollback::Kind kind) {
  return kind == FileRollback::Kind::kOwn ? read_file(path) : read_user_file(path);
}

// The regular file a write of `path` replaces, when it can be given a
// second name (not a link the write replaces).
std::optional<std::filesystem::path> replaced_file(const std::filesystem::path& path,
                                                   FileRollback::Kind kind) {
  std::filesystem::path file = path;
  if (kind == FileRollback::Kind::kUser) {
    Result<UserFileTarget> target = user_file_target(path, accounts_dir(path.parent_path()));
    if (!target || target->replaces_link) return std::nullopt;
    file = target->path;
  }
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

}  // namespace

FileRollback::~FileRollback() {
  put_back();
  for (const Remembered& file : files_) {
    if (file.held) (void)::unlink(file.held->c_str());
  }
}

void FileRollback::commit() {
  for (const Remembered& file : files_) {
    if (file.held) (void)::unlink(file.held->c_str());
  }
  files_.clear();
}

void FileRollback::remember(const std::filesystem::path& path, Kind kind) {
  FileRead read = read_as(path, kind);
  if (read.status == ReadStatus::kOk) {
    Remembered file{path, kind, std::move(read.bytes), std::nullopt, std::nullopt, std::nullopt};
    if (std::optional<std::filesystem::path> replaced = replaced_file(path, kind)) {
      // A second name: once the change has renamed its new file over this
      // one, the old file lives on there and goes back by a rename, needing
      // no space (a full disk is a reason changes fail).
      if (Result<std::filesystem::path> held = link_beside(*replaced)) {
        file.held = std::move(held).value();
        file.replaced = std::move(replaced);
      }
    }
    files_.push_back(std::move(file));
  } else if (read.status == ReadStatus::kNotFound && !entry_exists(path)) {
    files_.push_back({path, kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
}

void FileRollback::wrote(const std::filesystem::path& path) {
  for (Remembered& file : files_) {
    if (file.path != path) continue;
    FileRead read = read_as(path, file.kind);
    if (read.status == ReadStatus::kOk) file.ours = std::move(read.bytes);
  }
}

void FileRollback::put_back() {
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    const FileRead now = read_as(it->path, it->kind);
    const bool present = now.status == ReadStatus::kOk;
    if (it->kind == Kind::kUser && (!it->ours || !present || now.bytes != *it->ours)) continue;
    // A file the change never reached keeps its inode and its time too.
    if (it->before ? present && now.bytes == *it->before : !entry_exists(it->path)) continue;
    if (!it->before) {
      (void)remove_file_if_exists(it->path);
    } else if (it->held && read_file(*it->held).bytes == *it->before &&
               ::rename(it->held->c_str(), it->replaced->c_str()) == 0) {
      it->held.reset();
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
