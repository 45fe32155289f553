#include "core/transfer/import_document.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/private_files.h"
#include "core/model/registry_model.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/transfer/export_document.h"
#include "core/transfer/import_identity.h"
#include "core/transfer/sub2api.h"
#include "core/transfer/transfer_outcome.h"

namespace trellick {

namespace {

// Which account each snapshot name belongs to. Two keys can share a file
// key (the plain key "YTo6Yg" and the encoded "a::b"), so an imported entry
// may only write a snapshot name that is free or already its own.
class SnapshotClaims {
 public:
  SnapshotClaims(const std::filesystem::path& codex_home, const Registry& local)
      : codex_home_(codex_home) {
    for (const Account& account : local.accounts) {
      owners_.emplace(account_file_key(account.account_key), account.account_key);
    }
  }

  // True when `account_key` may write its snapshot; the name is then claimed
  // for it, so a later entry with another key cannot take it.
  bool claim(const std::string& account_key) {
    const std::string file_key = account_file_key(account_key);
    auto owner = owners_.find(file_key);
    if (owner != owners_.end() && owner->second != account_key) return false;

    const std::filesystem::path path = account_auth_path(codex_home_, account_key);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      // A link, a directory or a device is never written through or over.
      if (!S_ISREG(info.st_mode)) return false;
      // A file no local account lists may still hold someone's sign-in.
      if (owner == owners_.end()) {
        std::optional<Json> existing = read_json_file(path);
        std::optional<AccountIdentity> identity =
            existing ? identity_from_auth(*existing) : std::nullopt;
        if (identity && identity->account_key != account_key) return false;
      }
    }
    owners_.emplace(file_key, account_key);
    return true;
  }

 private:
  std::filesystem::path codex_home_;
  std::map<std::string, std::string> owners_;  // file key to account key
};

}  // namespace

Json import_own_format(const std::filesystem::path& codex_home, const Json& document,
                       ImportMode mode) {
  const Json* registry_value = json_member(document, "registry");
  const Json* entries = registry_value ? json_member(*registry_value, "accounts") : nullptr;
  if (json_string(document, "type") != std::optional<std::string>(kExportDocumentType) ||
      entries == nullptr || !entries->is_array()) {
    return failed_outcome("This file is not a trellick account export.");
  }
  if (is_newer_document_version(document)) {
    return failed_outcome("This export was created by a newer app version.");
  }
  if (entries->empty()) return failed_outcome("The export file contains no accounts.");

  Result<LoadedRegistry> loaded = load_registry_with_recovery(codex_home);
  if (!loaded) return failed_outcome("Failed to load registry: " + loaded.error());
  Registry& registry = loaded->registry;

  const Json* auths_member = json_member(document, "auths");
  const Json auths =
      auths_member != nullptr && auths_member->is_object() ? *auths_member : Json::object();

  // The snapshot writes below create the directory otherwise, with the
  // process's default mode instead of 0700; a failure shows at the write.
  (void)ensure_accounts_dir(codex_home);

  SnapshotClaims claims(codex_home, registry);
  size_t added = 0;
  size_t updated = 0;
  size_t skipped = 0;
  for (const Json& entry : *entries) {
    std::optional<std::string> key =
        entry.is_object() ? json_string(entry, "account_key") : std::optional<std::string>();
    const Json* auth = key ? json_member(auths, *key) : nullptr;
    const bool has_credentials = auth != nullptr && auth->is_object();
    Result<Account> imported =
        has_credentials ? account_from_value(entry) : Result<Account>(make_error("no credentials"));
    const std::optional<size_t> local =
        imported ? find_account_index(registry.accounts, *key) : std::nullopt;
    if (!imported || !imported_identity_holds(*imported, *auth) ||
        (local && !same_auth_mode(registry.accounts[*local], *imported)) || !claims.claim(*key)) {
      ++skipped;
      continue;
    }

    Json credentials = *auth;
    ensure_last_refresh(credentials);
    const std::string text = auth_to_file_text(credentials);
    Status written = write_private_file(account_auth_path(codex_home, *key), text);
    if (!written)
      return failed_outcome("Failed to write auth for " + *key + ": " + written.error());
    if (registry.active_account_key == *key) {
      // The active account stays active; Codex reads its new credentials.
      (void)write_live_auth(codex_home, text);
    }

    if (local) {
      if (mode == ImportMode::kMerge) {
        merge_imported_account(registry.accounts[*local], std::move(imported.value()));
      } else {
        registry.accounts[*local] = std::move(imported.value());
      }
      ++updated;
    } else {
      registry.accounts.push_back(std::move(imported.value()));
      ++added;
    }
  }
  if (added == 0 && updated == 0) {
    return failed_outcome("No account in the file had usable auth data.");
  }
  if (Status saved = save_registry(codex_home, registry); !saved) {
    return failed_outcome("Failed to save registry: " + saved.error());
  }

  Json answer = Json::object();
  answer["ok"] = true;
  answer["added"] = added;
  answer["updated"] = updated;
  answer["skipped"] = skipped;
  answer["registryData"] = registry_to_value(registry);
  return answer;
}

Json import_export_document(const std::filesystem::path& codex_home, const Json& document) {
  if (!is_sub2api_document(document)) {
    return import_own_format(codex_home, document, ImportMode::kReplace);
  }
  Result<Json> converted = convert_sub2api_document(document);
  if (!converted) return failed_outcome(converted.error());
  return import_own_format(codex_home, converted.value(), ImportMode::kMerge);
}

}  // namespace trellick
