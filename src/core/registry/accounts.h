#pragma once
// Operations that change the registry in memory, and activation on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/registry_model.h"
#include "core/util/result.h"

namespace trellick {

int64_t now_unix_secs();
int64_t now_unix_ms();

Account new_account(std::string account_key, std::string auth_mode,
                    std::optional<Provider> provider);
std::optional<size_t> find_account_index(const std::vector<Account>& accounts,
                                         std::string_view account_key);
int64_t account_last_activity(const Account& account);
void upsert_account(Registry& registry, Account incoming);
void merge_imported_account(Account& stored, Account imported);
void set_active_account(Registry& registry, const std::string& account_key, bool keep_previous);
// Adopts the identity of the live auth.json; true when the registry changed.
// An account added from auth.json gets those bytes as its auth snapshot at
// once; the snapshot of an account already known is never touched here.
bool sync_registry_with_auth(const std::filesystem::path& codex_home, Registry& registry);
// At start-up: when the live auth.json holds the API key of a provider
// account (the same key as its snapshot) that the registry does not call
// active, that account becomes active, as sync_registry_with_auth does for a
// ChatGPT identity. A switch killed after writing auth.json but before saving
// the registry then still ends with auth.json, config.toml and the registry
// agreeing. True when the registry changed.
bool adopt_live_provider_account(const std::filesystem::path& codex_home, Registry& registry);
// Call before auth.json is replaced (by the credentials of `incoming_key`):
// when the live auth.json carries the ChatGPT identity of an account of the
// registry (the outgoing or the incoming one alike), its bytes, which Codex
// may have refreshed, are written to that account's snapshot. Nothing happens
// when auth.json is missing, not JSON, of no known identity, or when the
// owner's snapshot file name is the incoming account's. Errors: the write's.
Status keep_live_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                             const std::string& incoming_key);
// Writes `bytes` to auth.json (after its backup when `back_up_auth`) and
// syncs config.toml for `provider`, so that the two agree or neither changed:
// every config step that can fail runs before auth.json is written, and
// auth.json is put back when the config write itself fails.
Status install_credentials(const std::filesystem::path& codex_home, std::string_view bytes,
                           const std::optional<Provider>& provider, bool back_up_auth);
// Copies the account's snapshot to auth.json, syncs config.toml and marks
// it active, after keep_live_credentials. On an error auth.json and
// config.toml are as they were. Does not save the registry.
Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key);

}  // namespace trellick
