#pragma once
// Saving registry.json without ever leaving a half-written file, rolling
// backups of registry.json / auth.json / config.toml, recovery of a damaged
// registry, and the private-file primitives every credential writer uses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/registry/registry_model.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr int kBackupsKept = 5;

// Sets registry.schema_version to 5, then writes registry.json through a
// temporary file and a rename, after a backup. Identical bytes: only chmod
// 0600, no backup, no rewrite.
Status save_registry(const std::filesystem::path& codex_home, Registry& registry);

struct LoadedRegistry {
  Registry registry;
  bool changed = false;
};
// load_registry, then adoption of the live auth.json identity
// (sync_registry_with_auth). A parse error starts recovery from backups.
Result<LoadedRegistry> load_registry_with_recovery(const std::filesystem::path& codex_home);

// Copies `source` to "<accounts>/<name>.bak.<YYYYmmdd-HHMMSS>[.N]" keeping its
// mtime, then prunes copies of that name to the newest kBackupsKept. Missing
// source, or a source already equal to `new_bytes`: nothing, success.
Status backup_file(const std::filesystem::path& codex_home, const std::filesystem::path& source,
                   std::string_view name, std::optional<std::string_view> new_bytes = std::nullopt);

// Creates parent directories, writes the whole file (created 0600), ends 0600.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Whether `file_name` is exactly "<name>.bak.<YYYYmmdd-HHMMSS>" or that
// followed by ".<N>": the only names pruning deletes and recovery reads.
bool is_backup_copy_name(std::string_view file_name, std::string_view name);

// Writes to a temporary file beside `path`, fsyncs, renames over it.
Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Creates <codex_home>/accounts (and parents) and sets it to 0700.
Status ensure_accounts_dir(const std::filesystem::path& codex_home);
// Not found counts as success.
Status remove_file_if_exists(const std::filesystem::path& path);

// Reads a whole file. Not-found is told apart so callers can treat it as "absent".
enum class ReadStatus { kOk, kNotFound, kFailed };
struct FileRead {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
  std::string error;  // "<system text> (os error N)" when kFailed
};
FileRead read_file(const std::filesystem::path& path);

// "<strerror(errnum)> (os error <errnum>)"
std::string os_error_text(int errnum);

}  // namespace trellick
