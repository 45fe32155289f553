#include "core/registry/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/registry/accounts.h"
#include "core/registry/file_ops.h"

namespace trellick {

namespace {

constexpr std::string_view kRegistryName = "registry.json";
constexpr std::string_view kParseErrorPrefix = "Failed to parse registry.json:";

// Whether some existing copy of registry.json already holds exactly `bytes`.
bool has_identical_copy(const std::filesystem::path& codex_home, std::string_view bytes) {
  for (const BackupCopy& copy : list_backup_copies(codex_home, kRegistryName)) {
    struct stat st {};
    if (::lstat(copy.path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != bytes.size()) {
      continue;
    }
    FileRead read = read_file(copy.path);
    if (read.status == ReadStatus::kOk && read.bytes == bytes) return true;
  }
  return false;
}

// Copies the damaged registry.json aside before recovery reads the backups.
// A damage that is already on file as a copy is not copied again, so loads
// that keep failing cannot push every good backup out of the rotation.
Status back_up_damaged_registry(const std::filesystem::path& codex_home) {
  const std::filesystem::path path = registry_path(codex_home);
  FileRead damaged = read_file(path);
  if (damaged.status == ReadStatus::kOk && has_identical_copy(codex_home, damaged.bytes)) {
    return ok_status();
  }
  return backup_file(codex_home, path, kRegistryName);
}

}  // namespace

Status save_registry(const std::filesystem::path& codex_home, Registry& registry) {
  registry.schema_version = kRegistrySchemaVersion;
  if (Status s = ensure_accounts_dir(codex_home); !s) return s;
  const std::string text = registry_to_file_text(registry);
  const std::filesystem::path path = registry_path(codex_home);

  FileRead current = read_file(path);
  if (current.status == ReadStatus::kOk && current.bytes == text) {
    if (::chmod(path.c_str(), 0600) != 0) return make_error(os_error_text(errno));
    return ok_status();
  }
  if (Status s = backup_file(codex_home, path, kRegistryName, text); !s) return s;

  // The temporary file stays behind on failure: after a failed rename it is
  // the only complete copy of the new registry.
  auto temp = write_new_temp_beside(path, text, true);
  if (!temp) return std::move(temp).take_error();
  if (::rename(temp->c_str(), path.c_str()) != 0) return make_error(os_error_text(errno));
  fsync_directory(path.parent_path());
  return ok_status();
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
