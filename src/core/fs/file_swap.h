#pragma once
// Replacing a file that another program may replace at any moment (Codex
// rewrites auth.json when it refreshes its tokens) without overwriting what
// it wrote unseen: the new file takes the old one's place in one atomic
// exchange, and the file it displaced is handed back, bytes and all.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

// What was in the target's place at the instant the new file took it.
struct DisplacedFile {
  std::string bytes;     // its content (read through a link the swap replaced)
  struct stat state {};  // of the file those bytes came from: mode and times
  // It lies at `path` as a regular file of its own, no longer live; false for
  // a replaced link (`path` then names the link) or after a plain rename
  // that could give it no second name.
  bool own_inode = false;
  std::filesystem::path path;  // where it lies now; empty when it has no name
};

class FileSwap {
 public:
  // Writes `bytes` to a new synced temporary file beside the target of
  // `path` (user_file_target with `own_dir`; the mode as write_user_file
  // gives it) and exchanges the two (renameat2 RENAME_EXCHANGE): the file
  // that was live stays under the temporary name until this object goes. A
  // missing target is created, never over a file that appears meanwhile.
  // Where the file system cannot exchange, the target gets a second name just
  // before an ordinary rename over it (a replaced link is read instead). A
  // displaced regular file is read once its last writer has closed it
  // (core/fs/open_writers.h). Something other than a regular file (or the
  // replaced link) found displaced is put back and refused. Errors: those of
  // write_user_file, or of the exchange.
  static Result<FileSwap> swap_in(const std::filesystem::path& path, std::string_view bytes,
                                  std::optional<mode_t> mode, const std::filesystem::path& own_dir);

  FileSwap(FileSwap&& other) noexcept;
  FileSwap& operator=(FileSwap&&) = delete;
  FileSwap(const FileSwap&) = delete;
  ~FileSwap();  // removes the displaced file's temporary name

  // Nothing when no file was in the target's place.
  const std::optional<DisplacedFile>& displaced() const { return displaced_; }

  // Looks at the displaced file once more: a writer whose open of the target
  // began just before the swap may reach the displaced file only after it
  // was read. True when its bytes changed (they are read again once that
  // writer has closed it).
  bool settle_again();

  // Puts the displaced file back in the new one's place (or removes the new
  // file when it displaced nothing). When another writer has replaced the new
  // file meanwhile, that writer's file stays where it is.
  Status undo();

 private:
  FileSwap(std::filesystem::path target, std::filesystem::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  Status take_displaced(const std::filesystem::path& path, bool replaces_link);
  Status rename_in(bool replaces_link);
  bool is_new_file(const std::filesystem::path& at) const;

  std::filesystem::path target_;
  std::filesystem::path temp_;  // the new file's name, then the displaced file's
  dev_t new_dev_ = 0;
  ino_t new_ino_ = 0;
  bool exchanged_ = false;
  std::optional<DisplacedFile> displaced_;
};

}  // namespace trellick
