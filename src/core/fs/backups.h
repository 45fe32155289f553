#pragma once
// Rolling backup copies "<name>.bak.<YYYYmmdd-HHMMSS>[.N]" in the accounts
// directory: making one before a file is overwritten, listing them newest
// first, and pruning to the newest kBackupsKept of each name.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/fs/backup_index.h"
#include "core/fs/file_identity.h"
#include "core/fs/file_swap.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr int kBackupsKept = 5;

// Accepts the bytes of a copy that must survive pruning (see backup_file).
using BackupKeeper = std::function<bool(std::string_view bytes)>;

// What the caller knows a file of its own holds while it keeps `identity`
// (it wrote or read those bytes itself): backup_file then need not read it.
struct KnownContent {
  FileIdentity identity;
  std::string_view bytes;
};

// A copy made by giving a second name to a file that its writer is about to
// replace through a rename: the rename then leaves the old inode to the copy
// alone. Until that rename the copy is still a name of the live file, which
// in-place writes (Codex's, a user's editor) would reach, so unless kept the
// copy is removed when this goes: a write that failed leaves no copy that
// shares an inode with a live file.
class LinkedBackup {
 public:
  LinkedBackup() = default;
  LinkedBackup(const LinkedBackup&) = delete;
  LinkedBackup& operator=(const LinkedBackup&) = delete;
  ~LinkedBackup();
  // Call once the rename over the source is done.
  void keep() { path_.reset(); }

 private:
  friend Status backup_file(const std::filesystem::path&, const std::filesystem::path&,
                            std::string_view, std::optional<std::string_view>, const BackupKeeper&,
                            bool*, LinkedBackup*, const KnownContent*);
  std::optional<std::filesystem::path> path_;
};

// Copies `source` to "<accounts>/<name>.bak.<YYYYmmdd-HHMMSS>[.N]" keeping its
// mtime (written under a temporary name and linked into place, so no partial
// copy ever carries a copy name), then prunes copies of that name to the
// newest kBackupsKept, sparing the newest copy that `keep` accepts. Missing
// source, or a source already equal to `new_bytes`: nothing, success; in
// the second case `*unchanged` (when given) is set, so a caller about to
// write `new_bytes` need not read the file once more to know.
// With `before_rename`, for a caller about to replace the source through a
// rename: a private regular source that stayed as it was read (and is not
// reached through a link into the accounts directory, which the write
// replaces rather than follows) becomes the copy itself under its second
// name, held by `*before_rename`; anything else is written. `known`: the
// source's bytes, taken instead of reading it while it has that identity.
Status backup_file(const std::filesystem::path& codex_home, const std::filesystem::path& source,
                   std::string_view name, std::optional<std::string_view> new_bytes = std::nullopt,
                   const BackupKeeper& keep = {}, bool* unchanged = nullptr,
                   LinkedBackup* before_rename = nullptr, const KnownContent* known = nullptr);

// Keeps what a swap displaced (core/fs/file_swap.h) as a copy of `name`: the
// displaced file itself under the copy name when it is a private regular
// file of its own (it is no longer live, so nothing shares its inode), else a
// written copy of its bytes with its times. Nothing when its bytes equal
// `new_bytes`. Then prunes as backup_file does. `*linked` (when given) gets
// the copy's path when it is the displaced file itself, else stays empty.
Status backup_displaced(const std::filesystem::path& codex_home, const DisplacedFile& displaced,
                        std::string_view name, std::string_view new_bytes,
                        std::filesystem::path* linked = nullptr);

// Regular files in the accounts directory named exactly like copies of `name`,
// newest modification time first; equal times keep the listing order.
// A listing error gives an empty list and sets `*listed` false.
std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& codex_home,
                                           std::string_view name, bool* listed = nullptr);

// Whether some existing copy of `name` already holds exactly `bytes`.
bool has_backup_with_bytes(const std::filesystem::path& codex_home, std::string_view name,
                           std::string_view bytes);

}  // namespace trellick
