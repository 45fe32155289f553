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
// own. Before that file is replaced by another account's credentials, its
// current bytes go back to the outgoing account's snapshot, or the refreshed
// tokens would be lost and the snapshot left with a spent refresh token.
Status keep_outgoing_credentials(const std::filesystem::path& codex_home, const Registry& registry,
                                 const std::string& incoming_key) {
  if (!registry.active_account_key || *registry.active_account_key == incoming_key) {
    return ok_status();
  }
  const std::string& outgoing_key = *registry.active_account_key;
  if (!find_account_index(registry.accounts, outgoing_key)) return ok_status();

  FileRead live = read_file(live_auth_path(codex_home));
  if (live.status != ReadStatus::kOk) return ok_status();
  Result<Json> parsed = parse_json(live.bytes);
  if (!parsed) return ok_status();
  if (!auth_has_identity(*parsed, outgoing_key)) return ok_status();

  std::filesystem::path outgoing_path = account_auth_path(codex_home, outgoing_key);
  // Two keys may share a snapshot file name; never let the outgoing copy
  // overwrite the credentials about to be activated.
  if (outgoing_path == account_auth_path(codex_home, incoming_key)) return ok_status();
  FileRead stored = read_file(outgoing_path);
  if (stored.status == ReadStatus::kOk && stored.bytes == live.bytes) return ok_status();
  return write_private_file(outgoing_path, live.bytes);
}

Status activate_account(const std::filesystem::path& codex_home, Registry& registry,
                        const std::string& account_key) {
  std::optional<size_t> index = find_account_index(registry.accounts, account_key);
  if (!index) return make_error("Account not found in registry.");

  std::filesystem::path snapshot_path = account_auth_path(codex_home, account_key);
  if (!path_exists(snapshot_path)) {
    return make_error("Stored auth snapshot for this account is missing.");
  }
  Result<std::string> bytes = read_bytes(snapshot_path);
  if (!bytes) return std::move(bytes).take_error();

  // A snapshot that is not JSON is still Codex's business: copy it as it is.
  Result<Json> parsed = parse_json(*bytes);
  if (parsed && ensure_last_refresh(*parsed)) {
    std::string repaired = auth_to_file_text(*parsed);
    Status written = write_private_file(snapshot_path, repaired);
    if (!written) return written;
    *bytes = std::move(repaired);
  }

  Status kept = keep_outgoing_credentials(codex_home, registry, account_key);
  if (!kept) return kept;

  std::filesystem::path live_path = live_auth_path(codex_home);
  Status backed_up = backup_file(codex_home, live_path, "auth.json", *bytes);
  if (!backed_up) return backed_up;
  Status written = write_private_file(live_path, *bytes);
  if (!written) return written;

  set_active_account(registry, account_key, false);
  return sync_codex_config(codex_home, registry.accounts[*index].provider);
}

}  // namespace trellick
