#pragma once
// Operations that change the registry in memory, and activation on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/file_swap.h"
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
// owner's snapshot file name is the incoming account's. `*seen` (when given)
// gets the bytes it read (nothing when auth.json could not be read).
// Errors: the write's.
Status keep_live_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                             const std::string& incoming_key,
                             std::optional<std::string>* seen = nullptr);

// The credentials about to become live.
struct IncomingCredentials {
  std::string account_key;
  std::string_view bytes;
  // The account's own stored snapshot (a switch, a removal's replacement):
  // live credentials of that same account in other bytes are then newer.
  bool from_snapshot = false;
  // What keep_live_credentials saw in auth.json; a displaced file in other
  // bytes was written after that look.
  std::optional<std::string> seen;
};
// What an activation did to auth.json, for a caller that saves the registry
// after it: when that save fails, undo() puts back the file the activation
// displaced, as its writers left it (never bytes remembered before Codex's
// last refresh), so auth.json names the account the registry still names.
// Dropped, the change stands.
class LiveAuthChange {
 public:
  LiveAuthChange() = default;
  LiveAuthChange(const LiveAuthChange&) = delete;
  LiveAuthChange& operator=(const LiveAuthChange&) = delete;
  // Errors: the exchange's or rename's; nothing to undo is success.
  Status undo();

 private:
  friend Status install_credentials(const std::filesystem::path&, const Registry&,
                                    const IncomingCredentials&, const std::optional<Provider>&,
                                    bool, LiveAuthChange*);
  std::optional<FileSwap> swap_;
  // A backup copy that is the displaced file itself under a second name: it
  // must not stay a name of auth.json once that file is live again.
  std::optional<std::filesystem::path> linked_copy_;
};

// Swaps `incoming.bytes` into auth.json (swap_live_auth) and syncs config.toml
// for `provider`, so that the two agree or neither changed: every config step
// that can fail runs before auth.json is written, and auth.json is put back
// when the config write itself fails. The credentials the swap displaced,
// when they differ from `incoming.seen`, go where keep_live_credentials would
// put them; when they are newer credentials of the incoming account itself
// (`from_snapshot`), they are put back live instead of the snapshot's older
// bytes; when they are the incoming ChatGPT account's own and the incoming
// bytes are not its snapshot (a new sign-in), the new ones are newer and
// its snapshot is left to the caller. With `back_up_auth` the replaced
// credentials become an auth.json backup copy (its failure puts them back
// too). `change`, when given, gets what undoes the swap.
Status install_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                           const IncomingCredentials& incoming,
                           const std::optional<Provider>& provider, bool back_up_auth,
                           LiveAuthChange* change = nullptr);
// keep_live_credentials, then the snapshot of `account_key` as it is then
// through install_credentials. As a switch (`as_switch`) a missing
// last_refresh of the snapshot is repaired first and auth.json is backed up;
// otherwise the snapshot is copied as it is. Errors: a read or write error,
// or install_credentials's.
Status install_stored_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                                  const std::string& account_key,
                                  const std::optional<Provider>& provider, bool as_switch,
                                  LiveAuthChange* change = nullptr);
// Makes the account's snapshot live as a switch (install_stored_credentials)
// and marks it active. On an error auth.json and config.toml are as they
// were. Does not save the registry; `change` (when given) undoes the
// auth.json swap after a failed save.
Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key, LiveAuthChange* change = nullptr);

}  // namespace trellick
