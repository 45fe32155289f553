#include "core/registry/registry_store.h"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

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

// Pruning spares the newest copy that still reads as a registry: with three
// newer damaged copies, the rotation of five would otherwise delete the one
// good backup that recovery needs. The copy just made holds the bytes this
// process last read or wrote, so it is known without parsing megabytes again.
bool is_registry_text(const std::filesystem::path& codex_home, std::string_view bytes) {
  return remembered_registry_bytes(registry_path(codex_home), bytes) || parse_registry(bytes).ok();
}

BackupKeeper registry_keeper(const std::filesystem::path& codex_home) {
  return [&codex_home](std::string_view bytes) { return is_registry_text(codex_home, bytes); };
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
  return backup_file(codex_home, path, kRegistryName, std::nullopt, registry_keeper(codex_home));
}

// Sweeping for leftovers lists the whole accounts directory, which holds a
// snapshot per account: a save sweeps a directory at most once a minute
// (start-up sweeps as well), not on every switch.
constexpr std::chrono::seconds kLeftoverSweepInterval{60};

bool leftover_sweep_due(const std::filesystem::path& dir) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::chrono::steady_clock::time_point> last_sweep;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  auto [entry, first] = last_sweep.try_emplace(dir, now);
  if (first || now - entry->second >= kLeftoverSweepInterval) {
    entry->second = now;
    return true;
  }
  return false;
}

// chmod 0600 only when needed: a change of mode moves the change time, and
// with it the file's identity, for nothing.
Status keep_private_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600) {
    return ok_status();
  }
  return set_private_mode(path);
}

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& codex_home) {
  return accounts_dir(codex_home) / kRegistryName;
}

namespace {

// Reads registry.json for load_registry (`take` false: the cache keeps its
// entry and the caller gets a copy) or for a writer (`take` true: the entry is
// handed over, see take_cached_registry). `source` receives the identity of
// the file the registry was read from when the file held still meanwhile.
Result<Registry> read_registry(const std::filesystem::path& codex_home, bool take,
                               std::optional<FileIdentity>* source) {
  const std::filesystem::path path = registry_path(codex_home);
  auto from_cache = [&](const FileIdentity& identity,
                        const std::string* bytes) -> std::optional<Registry> {
    if (!take) {
      return cached_registry(path, identity, bytes);
    }
    std::optional<Registry> taken = take_cached_registry(path, identity, bytes);
    if (taken && source) *source = identity;
    return taken;
  };
  const std::optional<FileIdentity> before = file_identity(path);
  if (before) {
    if (std::optional<Registry> cached = from_cache(*before, nullptr)) return std::move(*cached);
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
    if (std::optional<Registry> cached = from_cache(*after, &read.bytes)) {
      return std::move(*cached);
    }
  }
  auto registry = parse_registry(read.bytes);
  if (!registry) {
    if (registry.error_kind() == ErrorKind::kNewerVersion) return registry;
    return make_error("Failed to parse registry.json: " + registry.error(), ErrorKind::kDamaged);
  }
  if (steady) {
    // A writer's registry is not copied: only the bytes are remembered, and
    // the registry joins them when given back.
    if (take && source) *source = *after;
    remember_registry(path, *after, std::move(read.bytes),
                      take ? nullptr : std::make_shared<Registry>(*registry));
  }
  return registry;
}

}  // namespace

Result<Registry> load_registry(const std::filesystem::path& codex_home) {
  return read_registry(codex_home, /*take=*/false, nullptr);
}

namespace {

// Writes `registry` and remembers it for the next load: a copy of it, or the
// registry itself when `hand_over` (then `registry` is left moved-from).
Result<std::shared_ptr<const Registry>> write_registry(const std::filesystem::path& codex_home,
                                                       Registry& registry, bool hand_over,
                                                       const RegistryReader* alongside,
                                                       bool back_up = true) {
  registry.schema_version = kRegistrySchemaVersion;
  if (Status s = ensure_accounts_dir(codex_home); !s) return make_error(s.error());
  // Nothing below changes `registry` before the reader is joined: a future of
  // std::async waits for its task when it goes, so every way out joins it,
  // and a fault of the reader surfaces after the file work.
  std::future<void> reading;
  if (alongside != nullptr) {
    try {
      reading = std::async(std::launch::async, [alongside, &registry] { (*alongside)(registry); });
    } catch (const std::system_error&) {
      // No thread to be had: the reader runs here, and the save goes on.
      (*alongside)(registry);
    }
  }
  std::string text = registry_to_file_text(registry);
  const std::filesystem::path path = registry_path(codex_home);

  // Temporary files of writers that died before their rename.
  if (leftover_sweep_due(accounts_dir(codex_home))) remove_own_leftovers(accounts_dir(codex_home));
  // The file as this process last read or wrote it, when it still is: then
  // neither the comparison nor the backup reads megabytes once more.
  const std::optional<FileIdentity> before = file_identity(path);
  const std::shared_ptr<const std::string> known =
      before ? known_registry_bytes(path, *before) : nullptr;
  std::optional<KnownContent> known_content;
  if (known) known_content = KnownContent{*before, *known};
  bool unchanged = false;
  LinkedBackup backup;
  if (!back_up) {
    if (known) {
      unchanged = *known == text;
    } else {
      FileRead current = read_file(path);
      unchanged = current.status == ReadStatus::kOk && current.bytes == text;
    }
  } else if (Status s =
                 backup_file(codex_home, path, kRegistryName, text, registry_keeper(codex_home),
                             &unchanged, &backup, known_content ? &*known_content : nullptr);
             !s) {
    return make_error(s.error());
  }
  std::optional<FileIdentity> ours;
  const Status written =
      unchanged ? keep_private_mode(path) : replace_file_keeping_temp(path, text, &ours);
  if (!written) return make_error(written.error());
  backup.keep();
  if (reading.valid()) reading.get();
  Registry kept = hand_over ? std::move(registry) : Registry(registry);
  // The next load of this file need not parse, nor read, what was just
  // written: the file named now is still the inode written (a rename moves
  // only its change time), or the unchanged file that was trusted before.
  if (std::optional<FileIdentity> identity = file_identity(path)) {
    const bool written_here =
        unchanged ? known && *identity == *before : ours && same_content_state(*ours, *identity);
    return remember_registry(path, *identity, std::move(text),
                             std::make_shared<Registry>(std::move(kept)), written_here);
  }
  return std::make_shared<const Registry>(std::move(kept));
}

}  // namespace

Status save_registry(const std::filesystem::path& codex_home, Registry& registry) {
  auto saved = write_registry(codex_home, registry, /*hand_over=*/false, nullptr);
  if (!saved) return make_error(saved.error());
  return ok_status();
}

Status save_registry_after_staging(const std::filesystem::path& codex_home, Registry& registry) {
  auto saved = write_registry(codex_home, registry, /*hand_over=*/false, nullptr,
                              /*back_up=*/false);
  if (!saved) return make_error(saved.error());
  return ok_status();
}

Result<std::shared_ptr<const Registry>> save_registry_shared(
    const std::filesystem::path& codex_home, Registry&& registry, const RegistryReader& alongside) {
  return write_registry(codex_home, registry, /*hand_over=*/true, alongside ? &alongside : nullptr);
}

void keep_unchanged_registry(const std::filesystem::path& codex_home, LoadedRegistry&& loaded) {
  if (loaded.changed || !loaded.source) return;
  give_back_registry(registry_path(codex_home), *loaded.source, std::move(loaded.registry));
}

Result<LoadedRegistry> load_registry_with_recovery(const std::filesystem::path& codex_home) {
  std::optional<FileIdentity> source;
  auto loaded = read_registry(codex_home, /*take=*/true, &source);
  if (loaded) {
    LoadedRegistry result{std::move(loaded).value(), false, std::move(source)};
    result.changed = sync_registry_with_auth(codex_home, result.registry);
    return result;
  }
  if (loaded.error_kind() != ErrorKind::kDamaged) return std::move(loaded).take_error();
  const std::string error = loaded.error();

  if (Status s = back_up_damaged_registry(codex_home); !s) {
    return make_error(error + ". The damaged registry could not be backed up: " + s.error(),
                      ErrorKind::kDamaged);
  }

  for (const BackupCopy& copy : list_backup_copies(codex_home, kRegistryName)) {
    FileRead read = read_file(copy.path);
    if (read.status != ReadStatus::kOk) continue;
    auto parsed = parse_registry(read.bytes);
    if (!parsed) continue;
    LoadedRegistry result{std::move(parsed).value(), true, std::nullopt};
    sync_registry_with_auth(codex_home, result.registry);
    return result;
  }
  return make_error(error +
                        ". The damaged registry was backed up, but no valid registry backup was "
                        "available. The original account index was not replaced.",
                    ErrorKind::kDamaged);
}

}  // namespace trellick
