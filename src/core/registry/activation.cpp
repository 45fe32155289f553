// Making an account active on disk: its snapshot becomes auth.json, the
// registry marks it active and config.toml follows its provider.

#include <cerrno>

#include "core/codex_config/config_sync.h"
#include "core/credentials/auth_store.h"
#include "core/fs/backups.h"
#include "core/fs/file_read.h"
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

}  // namespace

// Codex refreshes the tokens of the signed-in account inside auth.json on its
// own, whichever account the registry calls active. Before that file is
// replaced, its current bytes go to the snapshot of the account whose
// identity they carry, or the refreshed tokens would be lost and the snapshot
// left with a spent refresh token.
Status keep_live_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                             const std::string& incoming_key) {
  FileRead live = read_live_auth_bytes(codex_home);
  if (live.status != ReadStatus::kOk) return ok_status();
  Result<Json> parsed = parse_json(live.bytes);
  if (!parsed) return ok_status();
  const std::optional<AccountIdentity> identity = identity_from_auth(*parsed);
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
  if (stored.status == ReadStatus::kOk && stored.bytes == live.bytes) return ok_status();
  return write_private_file(owner_path, live.bytes);
}

Status install_credentials(const std::filesystem::path& codex_home, std::string_view bytes,
                           const std::optional<Provider>& provider, bool back_up_auth) {
  // Everything that can still fail in the config step is decided first.
  Result<ConfigPlan> plan = plan_codex_config(codex_home, provider);
  if (!plan) return std::move(plan).take_error();

  const FileRead before = read_live_auth_bytes(codex_home);
  if (before.status == ReadStatus::kFailed) return make_error(before.error);
  if (back_up_auth) {
    Status backed_up = backup_file(codex_home, live_auth_path(codex_home), "auth.json", bytes, {},
                                   nullptr, BackupMethod::kLinkBeforeRename);
    if (!backed_up) return backed_up;
  }
  if (Status written = write_live_auth(codex_home, bytes); !written) return written;

  Status applied = apply_codex_config(codex_home, *plan);
  if (applied) return applied;
  // Put auth.json back, so that it still agrees with config.toml and with
  // the registry, which the caller does not save after an error.
  if (before.status == ReadStatus::kOk) {
    (void)write_live_auth(codex_home, before.bytes);
  } else {
    (void)remove_file_if_exists(live_auth_path(codex_home));
  }
  return applied;
}

Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key) {
  std::optional<size_t> index = find_account_index(registry.accounts, account_key);
  if (!index) return make_error("Account not found in registry.");

  std::filesystem::path snapshot_path = account_auth_path(codex_home, account_key);
  if (!entry_exists(snapshot_path)) {
    return make_error("Stored auth snapshot for this account is missing.");
  }
  Result<std::string> bytes = read_bytes(snapshot_path);
  if (!bytes) return std::move(bytes).take_error();

  Status kept = keep_live_credentials(codex_home, registry, account_key);
  if (!kept) return kept;
  // The live file may just have become this account's newest credentials.
  bytes = read_bytes(snapshot_path);
  if (!bytes) return std::move(bytes).take_error();

  // A snapshot that is not JSON is still Codex's business: copy it as it is.
  Result<Json> parsed = parse_json(*bytes);
  if (parsed && ensure_last_refresh(*parsed)) {
    std::string repaired = auth_to_file_text(*parsed);
    Status written = write_private_file(snapshot_path, repaired);
    if (!written) return written;
    *bytes = std::move(repaired);
  }

  const std::optional<Provider> provider = registry.accounts[*index].provider;
  Status installed = install_credentials(codex_home, *bytes, provider, /*back_up_auth=*/true);
  if (!installed) return installed;
  set_active_account(registry, account_key, false);
  return ok_status();
}

}  // namespace trellick
