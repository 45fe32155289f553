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
// Deep copies (unrecognised keys and free values included).
Account clone_account(const Account& account);
std::vector<Account> clone_account_list(const std::vector<Account>& accounts);
// Adopts the identity of the live auth.json; true when the registry changed.
// An account added from auth.json gets those bytes as its auth snapshot at
// once; the snapshot of an account already known is never touched here.
bool sync_registry_with_auth(const std::filesystem::path& codex_home, Registry& registry);
// Call before auth.json is replaced by the credentials of `incoming_key`:
// when the live auth.json carries the identity of the registry's active
// account and that is another account, its bytes (which Codex may have
// refreshed) are written to that account's snapshot. Nothing happens when
// auth.json is missing, not JSON, of another identity, or when both keys
// share one snapshot file. Errors: the write's text.
Status keep_outgoing_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                                 const std::string& incoming_key);
// Copies the account's snapshot to auth.json, marks it active and syncs
// config.toml. Does not save the registry.
Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key);

}  // namespace trellick
