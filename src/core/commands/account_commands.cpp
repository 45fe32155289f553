#include "core/commands/account_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "core/answers/answers.h"
#include "core/codex_config/config_sync.h"
#include "core/commands/command_handlers.h"
#include "core/credentials/auth_store.h"
#include "core/fs/file_read.h"
#include "core/fs/file_rollback.h"
#include "core/fs/os_error.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/state/storage_lock.h"

namespace trellick {

namespace {

int account_score(const Account& account, int64_t now_secs) {
  if (!account.last_usage || !account.last_usage->is_object()) return -1;
  const Json& usage = *account.last_usage;
  std::optional<int> primary, secondary;
  if (const Json* window = json_member(usage, "primary")) {
    primary = window_remaining_percent(*window, now_secs);
  }
  if (const Json* window = json_member(usage, "secondary")) {
    secondary = window_remaining_percent(*window, now_secs);
  }
  if (primary && secondary) return std::min(*primary, *secondary);
  if (primary) return *primary;
  if (secondary) return *secondary;
  return -1;
}

// True when the live auth.json still holds the removed account's credentials:
// the same bytes as its snapshot, its ChatGPT identity, or the API key its
// snapshot holds (another tool may have re-serialised the file).
bool live_auth_holds_removed_account(const FileRead& live, const FileRead& snapshot,
                                     const std::string& account_key) {
  if (live.status != ReadStatus::kOk) return false;
  if (snapshot.status == ReadStatus::kOk && snapshot.bytes == live.bytes) return true;
  Result<Json> parsed = parse_json(live.bytes);
  if (!parsed) return false;
  if (auth_has_identity(parsed.value(), account_key)) return true;
  if (snapshot.status != ReadStatus::kOk) return false;
  Result<Json> stored = parse_json(snapshot.bytes);
  return stored && same_credentials_owner(parsed.value(), stored.value());
}

Answer switch_locked(AppState& state, const std::string& account_key) {
  Result<LoadedRegistry> loaded = load_registry_with_recovery(state.codex_home);
  if (!loaded) return error_response(loaded.error());
  Registry& registry = loaded->registry;
  // A save that fails (a full disk) must not leave Codex on an account that
  // registry.json and the window do not name: auth.json and config.toml go
  // back, and the failure stays the answer.
  FileRollback config;
  config.remember(codex_config_path(state.codex_home), FileRollback::Kind::kUser);
  LiveAuthChange change;
  Status activated = activate_account(state.codex_home, registry, account_key, &change);
  if (!activated) return error_response(activated.error());
  config.wrote(codex_config_path(state.codex_home));
  std::optional<Answer> answer;
  auto saved =
      save_registry_shared(state.codex_home, std::move(registry),
                           [&answer](const Registry& r) { answer = registry_ok_response(r); });
  if (!saved) {
    (void)change.undo();
    return error_response(saved.error());
  }
  config.commit();
  // The watcher's report of this save carries what the page is answered.
  remember_answered_registry(state.codex_home, *saved, *answer);
  return std::move(*answer);
}

// Makes the replacement active after the active account is removed.
Status activate_replacement(const std::filesystem::path& codex_home, Registry& registry,
                            const Account& replacement) {
  const std::filesystem::path snapshot = account_auth_path(codex_home, replacement.account_key);
  const std::optional<Provider> provider = replacement.provider;
  if (entry_exists(snapshot)) {
    // A plain copy: no backup and no last_refresh repair.
    if (Status installed =
            install_stored_credentials(codex_home, registry, replacement.account_key, provider,
                                       /*as_switch=*/false);
        !installed) {
      return installed;
    }
  } else if (Status synced = sync_codex_config(codex_home, provider); !synced) {
    return synced;
  }
  set_active_account(registry, replacement.account_key, /*keep_previous=*/true);
  return ok_status();
}

Answer remove_locked(AppState& state, const std::string& account_key) {
  const std::filesystem::path& home = state.codex_home;
  Result<LoadedRegistry> loaded = load_registry_with_recovery(home);
  if (!loaded) return error_response(loaded.error());
  Registry& registry = loaded->registry;
  std::optional<size_t> index = find_account_index(registry.accounts, account_key);
  if (!index) return error_response("Account not found in registry.");

  const std::filesystem::path snapshot_path = account_auth_path(home, account_key);
  // Kept to tell whether auth.json still holds these credentials.
  const FileRead snapshot = read_file(snapshot_path);
  // The snapshot goes only after the registry is saved; what unlink would
  // refuse for certain (a directory in its place) is refused before any change.
  if (struct stat st{}; ::lstat(snapshot_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return error_response("Failed to remove account credentials: " + os_error_text(EISDIR));
  }
  const bool last_account = registry.accounts.size() == 1;
  if (last_account) {
    // Only credentials that were this account's go with it; an auth.json the
    // registry never held (written by Codex or by hand) stays. It goes first:
    // a crash after it leaves the account listed with its snapshot, never a
    // provider key live without its provider block.
    if (live_auth_holds_removed_account(read_live_auth_bytes(home), snapshot, account_key)) {
      Status gone = remove_file_if_exists(live_auth_path(home));
      if (!gone) return error_response("Failed to remove active credentials: " + gone.error());
    }
  }

  if (registry.active_account_key && *registry.active_account_key == account_key) {
    const bool had_provider = registry.accounts[*index].provider.has_value();
    const Account* replacement =
        pick_replacement_account(registry.accounts, account_key, now_unix_secs());
    if (replacement != nullptr) {
      const Account chosen = *replacement;
      Status activated = activate_replacement(home, registry, chosen);
      if (!activated) return error_response(activated.error());
    } else {
      registry.active_account_key.reset();
      registry.active_account_activated_at_ms.reset();
      if (had_provider) {
        Status synced = sync_codex_config(home, std::nullopt);
        if (!synced) return error_response(synced.error());
      }
    }
  }
  if (registry.previous_active_account_key &&
      *registry.previous_active_account_key == account_key) {
    registry.previous_active_account_key.reset();
  }
  registry.accounts.erase(registry.accounts.begin() + static_cast<std::ptrdiff_t>(*index));

  // The registry goes first: a crash after it leaves a snapshot nobody lists,
  // never an account listed without its credentials.
  std::optional<Answer> answer;
  auto saved = save_registry_shared(home, std::move(registry), [&answer](const Registry& r) {
    answer = registry_ok_response(r);
  });
  if (!saved) return error_response(saved.error());
  Status removed = remove_file_if_exists(snapshot_path);
  if (!removed) return error_response("Failed to remove account credentials: " + removed.error());
  return std::move(*answer);
}

}  // namespace

std::optional<int> window_remaining_percent(const Json& window, int64_t now_secs) {
  if (!window.is_object()) return std::nullopt;
  const Json* used = json_member(window, "used_percent");
  if (used == nullptr || !used->is_number()) return std::nullopt;
  if (const Json* resets_at = json_member(window, "resets_at")) {
    std::optional<int64_t> reset = json_as_int(*resets_at);
    if (reset && now_secs >= *reset) return 100;
  }
  const double remaining = std::floor(100.0 - used->get<double>());
  if (!(remaining > 0.0)) return 0;
  if (remaining >= 100.0) return 100;
  return static_cast<int>(remaining);
}

const Account* pick_replacement_account(const std::vector<Account>& accounts,
                                        std::string_view removed_key, int64_t now_secs) {
  const Account* best = nullptr;
  int best_score = 0;
  int64_t best_tie = 0;
  for (const Account& candidate : accounts) {
    if (candidate.account_key == removed_key) continue;
    const int score = account_score(candidate, now_secs);
    const int64_t tie = candidate.last_usage_at.value_or(-1);
    if (best == nullptr || score > best_score || (score == best_score && tie >= best_tie)) {
      best = &candidate;
      best_score = score;
      best_tie = tie;
    }
  }
  return best;
}

Answer cmd_switch_account(AppState& state, const std::string& account_key) {
  return with_storage_lock(state, [&] { return switch_locked(state, account_key); });
}

Answer cmd_remove_account(AppState& state, const std::string& account_key) {
  return with_storage_lock(state, [&] { return remove_locked(state, account_key); });
}

}  // namespace trellick
