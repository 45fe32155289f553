#pragma once
// registry.json on disk: loading it, saving it without ever leaving a
// half-written file, and recovering a damaged one from its backup copies.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/registry_model.h"
#include "core/registry/registry_cache.h"
#include "core/util/result.h"

namespace trellick {

// "<codex_home>/accounts/registry.json"
std::filesystem::path registry_path(const std::filesystem::path& codex_home);

// Missing file: the default registry, nothing written. Other read errors:
// "Failed to read registry.json: {e}". Parse errors: "Failed to parse
// registry.json: {e}" (kind kDamaged); the schema refusal unchanged (kind
// kNewerVersion).
Result<Registry> load_registry(const std::filesystem::path& codex_home);

// Sets registry.schema_version to 5, then writes registry.json through a
// temporary file and a rename, after a backup. Identical bytes: only chmod
// 0600, no backup, no rewrite.
Status save_registry(const std::filesystem::path& codex_home, Registry& registry);

// The second save of a change saved in two steps (its record listed before
// a credential goes live, then the finished registry): as save_registry, but
// without a backup, since the registry it replaces is the change's own
// in-between state, never one the user had; the first save backed that up.
Status save_registry_after_staging(const std::filesystem::path& codex_home, Registry& registry);

// Reads the registry being saved (on another thread, see below).
using RegistryReader = std::function<void(const Registry&)>;
// save_registry for a caller done with `registry`: it becomes the copy kept
// for the next load without being copied, and is answered shared and
// read-only. `alongside`, when given, runs on a thread of its own with the
// registry exactly as saved while the file is written, and has returned
// before this does: the page's answer is written beside the file instead of
// after it. Its result is the caller's to throw away when the save failed.
Result<std::shared_ptr<const Registry>> save_registry_shared(
    const std::filesystem::path& codex_home, Registry&& registry,
    const RegistryReader& alongside = {});

struct LoadedRegistry {
  Registry registry;
  bool changed = false;
  // The identity of the file it was read from; nothing after a recovery or
  // when the file moved while it was read.
  std::optional<FileIdentity> source;
};
// load_registry for a writer, then adoption of the live auth.json identity
// (sync_registry_with_auth). A parse error starts recovery from backups.
// The registry kept for the next load is handed over, not copied: the caller
// saves its change (save_registry, save_registry_shared), or gives an
// unchanged registry back with keep_unchanged_registry; otherwise the next
// load reads the file again.
Result<LoadedRegistry> load_registry_with_recovery(const std::filesystem::path& codex_home);
// Hands an unchanged registry back to be kept for the next load (nothing when
// it changed or has no source).
void keep_unchanged_registry(const std::filesystem::path& codex_home, LoadedRegistry&& loaded);

}  // namespace trellick
