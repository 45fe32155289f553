// Making an account active on disk: its snapshot becomes auth.json, the
// registry marks it active and config.toml follows its provider.

#include <cerrno>
#include <chrono>

#include "core/codex_config/config_sync.h"
#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/backups.h"
#include "core/fs/file_read.h"
#include "core/fs/open_writers.h"
#include "core/fs/os_error.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/util/json.h"

namespace trellick {
namespace {

Result<std::string> read_bytes(const std::filesystem::path& path) {
  FileRead read = read_file(path);
  if (read.status == ReadStatus::kOk) return std::move(read.bytes);
  if (read.status == ReadStatus::kNotFound) return make_error(os_error_text(ENOENT));
  return make_error(read.error);
}

// The ChatGPT identity of live credentials, when they are JSON and carry one.
std::optional<AccountIdentity> live_identity(std::string_view bytes) {
  Result<Json> parsed = parse_json(bytes);
  if (!parsed) return std::nullopt;
  return identity_from_auth(*parsed);
}

// auth.json as its last in-place save left it: a save caught half done (a
// writer that opened the file after the wait) is waited for and read again.
// Codex saving again and again can be caught half done at every look; taken
// for no credentials, that would put a snapshot's older tokens live, so the
// looks go on while the file is empty or changes, for as long as a writer
// is waited for. A file that stays as it is, not JSON, is taken as it is.
FileRead read_saved(const std::filesystem::path& path,
                    FileRead (*read)(const std::filesystem::path&)) {
  const auto deadline = std::chrono::steady_clock::now() + kLastWriterWait;
  FileRead live;
  std::string before;
  for (int look = 0;; ++look) {
    await_writers_of(path);
    live = read(path);
    if (live.status != ReadStatus::kOk || parse_json(live.bytes)) break;
    const bool saving = live.bytes.empty() || live.bytes != before;
    if (look >= 3 && (!saving || std::chrono::steady_clock::now() >= deadline)) break;
    before = live.bytes;
  }
  return live;
}

// Writes live credentials of `identity` to its account's snapshot.
Status keep_for_owner(const std::filesystem::path& codex_home, const Registry& registry,
                      const std::string& incoming_key, std::string_view live,
                      const std::optional<AccountIdentity>& identity) {
  if (!identity) return ok_status();
  const std::string& owner = identity->account_key;
  if (!find_account_index(registry.accounts, owner)) return ok_status();

  const std::filesystem::path owner_path = account_auth_path(codex_home, owner);
  // Two keys may share a snapshot file name; never let the live copy of one
  // overwrite the credentials of the other that is about to be activated.
  if (owner != incoming_key && owner_path == account_auth_path(codex_home, incoming_key)) {
    return ok_status();
  }
  FileRead stored = read_file(owner_path);
  if (stored.status == ReadStatus::kOk && stored.bytes == live) return ok_status();
  return write_private_file(owner_path, live);
}

// Whether auth.json, a regular file of the user's own (not a link into the
// accounts directory, which must be replaced), carries the ChatGPT identity
// `account_key` now; it is then made private (0600).
bool own_credentials_live(const std::filesystem::path& codex_home, const std::string& account_key) {
  Result<UserFileTarget> target =
      user_file_target(live_auth_path(codex_home), accounts_dir(codex_home));
  if (!target || target->replaces_link) return false;
  FileRead live = read_saved(target->path, &read_file);
  if (live.status != ReadStatus::kOk) return false;
  const std::optional<AccountIdentity> identity = live_identity(live.bytes);
  if (!identity || identity->account_key != account_key) return false;
  return set_private_mode(target->path).ok();
}

}  // namespace

// Codex refreshes the tokens of the signed-in account inside auth.json on its
// own, whichever account the registry calls active. Before that file is
// replaced, its current bytes go to the snapshot of the account whose
// identity they carry, or the refreshed tokens would be lost and the snapshot
// left with a spent refresh token.
Status keep_live_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                             const std::string& incoming_key, std::optional<std::string>* seen) {
  if (seen != nullptr) seen->reset();
  FileRead live = read_saved(live_auth_path(codex_home), &read_user_file);
  if (live.status != ReadStatus::kOk) return ok_status();
  if (seen != nullptr) *seen = live.bytes;
  return keep_for_owner(codex_home, registry, incoming_key, live.bytes, live_identity(live.bytes));
}

Status LiveAuthChange::undo() {
  if (!swap_) return ok_status();
  if (linked_copy_) (void)remove_file_if_exists(*linked_copy_);
  linked_copy_.reset();
  Status undone = swap_->undo();
  swap_.reset();
  return undone;
}

Status install_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                           const IncomingCredentials& incoming,
                           const std::optional<Provider>& provider, bool back_up_auth,
                           LiveAuthChange* change) {
  // Everything that can still fail in the config step is decided first.
  Result<ConfigPlan> plan = plan_codex_config(codex_home, provider);
  if (!plan) return std::move(plan).take_error();

  // Making the account that is live active again: auth.json held exactly
  // its snapshot's bytes, and while it still carries its identity its tokens
  // are as new as those or newer (Codex may be refreshing them right now).
  // Putting the snapshot's bytes back would hand Codex a spent token.
  if (incoming.from_snapshot && incoming.seen == incoming.bytes &&
      own_credentials_live(codex_home, incoming.account_key)) {
    return apply_codex_config(codex_home, *plan);
  }

  // The swap hands back what auth.json held at the instant it was replaced:
  // a refresh Codex wrote after the caller's look is never overwritten unseen.
  Result<FileSwap> swap = swap_live_auth(codex_home, incoming.bytes);
  if (!swap) return std::move(swap).take_error();
  const std::optional<DisplacedFile>& displaced = swap->displaced();
  bool replaced = displaced.has_value();
  if (displaced && displaced->bytes != incoming.seen) {
    const std::optional<AccountIdentity> identity = live_identity(displaced->bytes);
    // The incoming account's own tokens, refreshed by Codex since the look:
    // newer than its snapshot, so they go back live at once (before Codex
    // can read the older ones) and the snapshot takes them.
    if (incoming.from_snapshot && identity && identity->account_key == incoming.account_key &&
        displaced->bytes != incoming.bytes) {
      if (Status undone = swap->undo(); !undone) return undone;
      replaced = false;
    }
    // A new sign-in's tokens are newer than any its account had live.
    const bool own_older =
        !incoming.from_snapshot && identity && identity->account_key == incoming.account_key;
    Status kept = own_older ? ok_status()
                            : keep_for_owner(codex_home, registry, incoming.account_key,
                                             displaced->bytes, identity);
    if (!kept) {
      if (replaced) (void)swap->undo();
      return kept;
    }
  }
  std::optional<std::filesystem::path> linked_copy;
  if (back_up_auth && replaced) {
    std::filesystem::path linked;
    if (Status backed_up =
            backup_displaced(codex_home, *displaced, "auth.json", incoming.bytes, &linked);
        !backed_up) {
      (void)swap->undo();
      return backed_up;
    }
    if (!linked.empty()) linked_copy = std::move(linked);
  }

  Status applied = apply_codex_config(codex_home, *plan);
  if (!applied && replaced) {
    // Put auth.json back, so that it still agrees with config.toml and with
    // the registry, which the caller does not save after an error.
    if (linked_copy) (void)remove_file_if_exists(*linked_copy);
    (void)swap->undo();
  }
  // A save whose open of auth.json began just before the swap lands in the
  // displaced file only now: its tokens go to their owner too.
  if (applied && replaced && swap->settle_again()) {
    const std::optional<AccountIdentity> identity = live_identity(swap->displaced()->bytes);
    if (!identity || identity->account_key != incoming.account_key) {
      (void)keep_for_owner(codex_home, registry, incoming.account_key, swap->displaced()->bytes,
                           identity);
    }
  }
  if (applied && replaced && change != nullptr) {
    change->swap_.emplace(std::move(swap).value());
    change->linked_copy_ = std::move(linked_copy);
  }
  return applied;
}

Status install_stored_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                                  const std::string& account_key,
                                  const std::optional<Provider>& provider, bool as_switch,
                                  LiveAuthChange* change) {
  IncomingCredentials incoming;
  incoming.account_key = account_key;
  incoming.from_snapshot = true;
  if (Status kept = keep_live_credentials(codex_home, registry, account_key, &incoming.seen);
      !kept) {
    return kept;
  }
  // The live file may just have become this account's newest credentials.
  const std::filesystem::path snapshot_path = account_auth_path(codex_home, account_key);
  Result<std::string> bytes = read_bytes(snapshot_path);
  if (!bytes) return std::move(bytes).take_error();

  // A snapshot that is not JSON is still Codex's business: copy it as it is.
  if (Result<Json> parsed = parse_json(*bytes);
      as_switch && parsed && ensure_last_refresh(*parsed)) {
    std::string repaired = auth_to_file_text(*parsed);
    Status written = write_private_file(snapshot_path, repaired);
    if (!written) return written;
    *bytes = std::move(repaired);
  }
  incoming.bytes = *bytes;
  return install_credentials(codex_home, registry, incoming, provider, /*back_up_auth=*/as_switch,
                             change);
}

Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key, LiveAuthChange* change) {
  std::optional<size_t> index = find_account_index(registry.accounts, account_key);
  if (!index) return make_error("Account not found in registry.");

  std::filesystem::path snapshot_path = account_auth_path(codex_home, account_key);
  if (!entry_exists(snapshot_path)) {
    return make_error("Stored auth snapshot for this account is missing.");
  }
  if (Result<std::string> bytes = read_bytes(snapshot_path); !bytes) {
    return std::move(bytes).take_error();
  }

  const std::optional<Provider> provider = registry.accounts[*index].provider;
  Status installed = install_stored_credentials(codex_home, registry, account_key, provider,
                                                /*as_switch=*/true, change);
  if (!installed) return installed;
  set_active_account(registry, account_key, false);
  return ok_status();
}

}  // namespace trellick
