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

#include "core/util/result.h"

namespace trellick {

inline constexpr int kBackupsKept = 5;

// Accepts the bytes of a copy that must survive pruning (see backup_file).
using BackupKeeper = std::function<bool(std::string_view bytes)>;

// How a copy is made. kLinkBeforeRename is for a caller about to replace the
// source through a rename: a private regular source that stayed as it was
// read is given the copy name itself (the rename then leaves its old inode to
// the copy), anything else is written as with kWrite.
enum class BackupMethod { kWrite, kLinkBeforeRename };

// Copies `source` to "<accounts>/<name>.bak.<YYYYmmdd-HHMMSS>[.N]" keeping its
// mtime (written under a temporary name and linked into place, so no partial
// copy ever carries a copy name), then prunes copies of that name to the
// newest kBackupsKept, sparing the newest copy that `keep` accepts. Missing
// source, or a source already equal to `new_bytes`: nothing, success; in
// the second case `*unchanged` (when given) is set, so a caller about to
// write `new_bytes` need not read the file once more to know.
Status backup_file(const std::filesystem::path& codex_home, const std::filesystem::path& source,
                   std::string_view name, std::optional<std::string_view> new_bytes = std::nullopt,
                   const BackupKeeper& keep = {}, bool* unchanged = nullptr,
                   BackupMethod method = BackupMethod::kWrite);

// Whether `file_name` is exactly "<name>.bak.<YYYYmmdd-HHMMSS>" or that
// followed by ".<N>": the only names pruning deletes and recovery reads.
bool is_backup_copy_name(std::string_view file_name, std::string_view name);

struct BackupCopy {
  std::filesystem::path path;
  struct timespec mtime;
};
// Regular files in the accounts directory named exactly like copies of `name`,
// newest modification time first; equal times keep the listing order.
// A listing error gives an empty list and sets `*listed` false.
std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& codex_home,
                                           std::string_view name, bool* listed = nullptr);

// Whether some existing copy of `name` already holds exactly `bytes`.
bool has_backup_with_bytes(const std::filesystem::path& codex_home, std::string_view name,
                           std::string_view bytes);

}  // namespace trellick
