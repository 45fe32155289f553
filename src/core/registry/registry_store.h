#pragma once
// registry.json on disk: loading it, saving it without ever leaving a
// half-written file, and recovering a damaged one from its backup copies.

#include <filesystem>

#include "core/model/registry_model.h"
#include "core/util/result.h"

namespace trellick {

// "<codex_home>/accounts/registry.json"
std::filesystem::path registry_path(const std::filesystem::path& codex_home);

// Missing file: the default registry, nothing written. Other read errors:
// "Failed to read registry.json: {e}". Parse errors: "Failed to parse
// registry.json: {e}"; the schema refusal unchanged.
Result<Registry> load_registry(const std::filesystem::path& codex_home);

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

}  // namespace trellick
