/*
 * Edits accounts in the in-memory registry and reconciles it with the live auth.json. new_account,
 * find_account_index and account_last_activity are the building blocks. upsert_account and
 * merge_imported_account decide which fields survive when a known key arrives again.
 * set_active_account is where the active key, the previous key and the activation and use times
 * change. sync_registry_with_auth and adopt_live_provider_account read auth.json and call
 * set_active_account, so the registry names whoever holds the live credentials. Neither saves the
 * registry.
 */
#include "core/registry/accounts.h"

#include <algorithm>
#include <chrono>

#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/fs/private_files.h"

namespace trellick {

namespace {

// Adopting an account from auth.json without its credentials would make
// switching away from it and back fail for want of a snapshot, so the live
// bytes become its snapshot at once. Failures leave the account without one,
// as before.
void store_adopted_snapshot(const std::filesystem::path& codex_home, std::string_view account_key,
                            std::string_view auth_bytes) {
  // Both failures are silent: a missing directory or a failed write still leaves the new account
  // in the registry, only without a snapshot.
  if (!ensure_accounts_dir(codex_home)) return;
  (void)write_private_file(account_auth_path(codex_home, account_key), auth_bytes);
}

}  // namespace

int64_t now_unix_secs() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Account new_account(std::string account_key, std::string auth_mode,
                    std::optional<Provider> provider) {
  Account account;
  account.account_key = std::move(account_key);
  account.auth_mode = std::move(auth_mode);
  account.provider = std::move(provider);
  account.created_at = now_unix_secs();
  return account;
}

std::optional<size_t> find_account_index(const std::vector<Account>& accounts,
                                         std::string_view account_key) {
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (accounts[i].account_key == account_key) return i;
  }
  return std::nullopt;
}

// The newest of the three optional times, or 0 when none is set; for example created 100,
// last_used unset and last_usage 250 give 250.
int64_t account_last_activity(const Account& account) {
  std::optional<int64_t> latest;
  for (const auto& t : {account.created_at, account.last_used_at, account.last_usage_at}) {
    if (t && (!latest || *t > *latest)) latest = t;
  }
  return latest.value_or(0);
}

// An unknown key is appended as it is. For a known key, the side with the later activity wins.
void upsert_account(Registry& registry, Account incoming) {
  auto index = find_account_index(registry.accounts, incoming.account_key);
  if (!index) {
    registry.accounts.push_back(std::move(incoming));
    return;
  }
  Account& stored = registry.accounts[*index];
  // The comparison is strict, so on a tie the incoming record wins. For example, incoming 100
  // against stored 200 keeps stored and only fills its empty fields. A provider from incoming
  // replaces the stored one regardless.
  if (account_last_activity(incoming) < account_last_activity(stored)) {
    if (stored.alias.empty() && !incoming.alias.empty()) stored.alias = std::move(incoming.alias);
    if (!stored.account_name) stored.account_name = std::move(incoming.account_name);
    if (!stored.plan) stored.plan = std::move(incoming.plan);
    if (!stored.auth_mode) stored.auth_mode = std::move(incoming.auth_mode);
    if (incoming.provider) stored.provider = std::move(incoming.provider);
    return;
  }
  // Incoming replaces stored but inherits alias, name and usage wherever its own are empty.
  if (incoming.alias.empty()) incoming.alias = std::move(stored.alias);
  if (!incoming.account_name) incoming.account_name = std::move(stored.account_name);
  // last_usage and last_usage_at move as a pair, so the time always belongs to the usage record it
  // sits beside.
  if (!incoming.last_usage) {
    incoming.last_usage = std::move(stored.last_usage);
    incoming.last_usage_at = stored.last_usage_at;
  }
  stored = std::move(incoming);
}

// Identity fields and auth mode always come from the import, even when empty. Alias and plan come
// from it only when it has them, and the provider is always cleared.
void merge_imported_account(Account& stored, Account imported) {
  stored.chatgpt_account_id = std::move(imported.chatgpt_account_id);
  stored.chatgpt_user_id = std::move(imported.chatgpt_user_id);
  stored.email = std::move(imported.email);
  stored.auth_mode = std::move(imported.auth_mode);
  if (!imported.alias.empty()) stored.alias = std::move(imported.alias);
  if (imported.plan) stored.plan = std::move(imported.plan);
  stored.provider.reset();
}

void set_active_account(Registry& registry, const std::string& account_key, bool keep_previous) {
  // Re-activating the active key returns at once, leaving the previous key and all timestamps
  // untouched.
  if (registry.active_account_key == account_key) return;
  if (!keep_previous) {
    const auto& current = registry.active_account_key;
    // The previous key is only recorded if it still names an account; a dangling active key is not
    // carried forward.
    if (current && find_account_index(registry.accounts, *current)) {
      registry.previous_active_account_key = current;
    } else {
      registry.previous_active_account_key.reset();
    }
  }
  registry.active_account_key = account_key;
  registry.active_account_activated_at_ms = now_unix_ms();
  // The active key is set even for an unknown key, but last_used_at can only be stamped on an
  // existing account.
  if (auto index = find_account_index(registry.accounts, account_key)) {
    registry.accounts[*index].last_used_at = now_unix_secs();
  }
}

bool sync_registry_with_auth(const std::filesystem::path& codex_home, Registry& registry) {
  FileRead read = read_live_auth_bytes(codex_home);
  // An unreadable auth.json, invalid JSON or missing identity all report no change.
  if (read.status != ReadStatus::kOk) return false;
  auto auth = parse_json(read.bytes);
  if (!auth) return false;
  auto identity = identity_from_auth(auth.value());
  if (!identity) return false;

  bool changed = false;
  if (auto index = find_account_index(registry.accounts, identity->account_key)) {
    Account& account = registry.accounts[*index];
    // A known account only has its empty fields filled; values already stored are never
    // overwritten.
    if (account.chatgpt_account_id.empty()) {
      account.chatgpt_account_id = identity->account_id;
      changed = true;
    }
    if (account.chatgpt_user_id.empty()) {
      account.chatgpt_user_id = identity->user_id;
      changed = true;
    }
    if (account.email.empty() && identity->email) {
      account.email = *identity->email;
      changed = true;
    }
    if (!account.plan && identity->plan) {
      account.plan = identity->plan;
      changed = true;
    }
    if (!account.auth_mode) {
      account.auth_mode = "chatgpt";
      changed = true;
    }
  } else {
    Account account = new_account(identity->account_key, "chatgpt", std::nullopt);
    account.chatgpt_account_id = identity->account_id;
    account.chatgpt_user_id = identity->user_id;
    account.email = identity->email.value_or("");
    account.plan = identity->plan;
    registry.accounts.push_back(std::move(account));
    store_adopted_snapshot(codex_home, identity->account_key, read.bytes);
    changed = true;
  }
  // Activation follows auth.json whether the account was just added or already known.
  if (registry.active_account_key != identity->account_key) {
    set_active_account(registry, identity->account_key, false);
    changed = true;
  }
  return changed;
}

bool adopt_live_provider_account(const std::filesystem::path& codex_home, Registry& registry) {
  const std::optional<Json> live = read_live_auth(codex_home);
  // Credentials that carry a ChatGPT identity are sync_registry_with_auth's concern, so only
  // identity-less ones are matched against provider snapshots.
  if (!live || identity_from_auth(*live)) return false;
  for (const Account& account : registry.accounts) {
    if (!account.provider) continue;
    const std::optional<Json> stored =
        read_json_file(account_auth_path(codex_home, account.account_key));
    if (!stored || !same_credentials_owner(*live, *stored)) continue;
    // The first matching account in registry order decides, even when it is already active.
    if (registry.active_account_key == account.account_key) return false;
    set_active_account(registry, account.account_key, false);
    return true;
  }
  return false;
}

}  // namespace trellick
