#include "core/registry/registry_store.h"

#include "core/fs/accounts_dir.h"
#include "core/fs/backups.h"
#include "core/fs/file_read.h"
#include "core/fs/leftovers.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_cache.h"

namespace trellick {

namespace {

constexpr std::string_view kRegistryName = "registry.json";
constexpr std::string_view kParseErrorPrefix = "Failed to parse registry.json:";

// Pruning spares the newest copy that still reads as a registry: with three
// newer damaged copies, the rotation of five would otherwise delete the one
// good backup that recovery needs.
bool is_registry_text(std::string_view bytes) {
  return parse_registry(bytes).ok();
}

// Copies the damaged registry.json aside before recovery reads the backups.
// A damage that is already on file as a copy is not copied again, so loads
// that keep failing cannot push every good backup out of the rotation.
Status back_up_damaged_registry(const std::filesystem::path& codex_home) {
  const std::filesystem::path path = registry_path(codex_home);
  FileRead damaged = read_file(path);
  if (damaged.status == ReadStatus::kOk &&
      has_backup_with_bytes(codex_home, kRegistryName, damaged.bytes)) {
    return ok_status();
  }
  return backup_file(codex_home, path, kRegistryName, std::nullopt, is_registry_text);
}

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& codex_home) {
  return accounts_dir(codex_home) / kRegistryName;
}

Result<Registry> load_registry(const std::filesystem::path& codex_home) {
  const std::filesystem::path path = registry_path(codex_home);
  const std::optional<FileIdentity> before = file_identity(path);
  if (before) {
    if (std::optional<Registry> cached = cached_registry(path, *before)) return std::move(*cached);
  }
  FileRead read = read_file(path);
  if (read.status == ReadStatus::kNotFound) return Registry{};
  if (read.status == ReadStatus::kFailed) {
    return make_error("Failed to read registry.json: " + read.error);
  }
  // Bytes read between two equal looks at the file are the bytes of that
  // identity; anything else is parsed and not remembered.
  const std::optional<FileIdentity> after = file_identity(path);
  const bool steady = before && after && *before == *after;
  if (steady) {
    if (std::optional<Registry> cached = cached_registry(path, *after, read.bytes)) {
      return std::move(*cached);
    }
  }
  auto registry = parse_registry(read.bytes);
  if (!registry) {
    const std::string& error = registry.error();
    if (error.rfind("Registry schema version ", 0) == 0) return registry;
    return make_error("Failed to parse registry.json: " + error);
  }
  if (steady) remember_registry(path, *after, std::move(read.bytes), *registry);
  return registry;
}

Status save_registry(const std::filesystem::path& codex_home, Registry& registry) {
  registry.schema_version = kRegistrySchemaVersion;
  if (Status s = ensure_accounts_dir(codex_home); !s) return s;
  const std::string text = registry_to_file_text(registry);
  const std::filesystem::path path = registry_path(codex_home);

  // Temporary files of writers that died before their rename.
  remove_own_leftovers(accounts_dir(codex_home));
  FileRead current = read_file(path);
  Status written = ok_status();
  if (current.status == ReadStatus::kOk && current.bytes == text) {
    written = set_private_mode(path);
  } else {
    if (Status s = backup_file(codex_home, path, kRegistryName, text, is_registry_text); !s)
      return s;
    written = replace_file_keeping_temp(path, text);
  }
  // The next load of this file need not parse what was just written.
  if (written) {
    if (std::optional<FileIdentity> identity = file_identity(path)) {
      remember_registry(path, *identity, text, registry);
    }
  }
  return written;
}

Result<LoadedRegistry> load_registry_with_recovery(const std::filesystem::path& codex_home) {
  auto loaded = load_registry(codex_home);
  if (loaded) {
    LoadedRegistry result{std::move(loaded).value(), false};
    result.changed = sync_registry_with_auth(codex_home, result.registry);
    return result;
  }
  const std::string error = loaded.error();
  if (error.rfind(kParseErrorPrefix, 0) != 0) return make_error(error);

  if (Status s = back_up_damaged_registry(codex_home); !s) {
    return make_error(error + ". The damaged registry could not be backed up: " + s.error());
  }

  for (const BackupCopy& copy : list_backup_copies(codex_home, kRegistryName)) {
    FileRead read = read_file(copy.path);
    if (read.status != ReadStatus::kOk) continue;
    auto parsed = parse_registry(read.bytes);
    if (!parsed) continue;
    LoadedRegistry result{std::move(parsed).value(), true};
    sync_registry_with_auth(codex_home, result.registry);
    return result;
  }
  return make_error(error +
                    ". The damaged registry was backed up, but no valid registry backup was "
                    "available. The original account index was not replaced.");
}

}  // namespace trellick
