#include "core/transfer/import_document.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/file_rollback.h"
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

// What the page shows of a skipped entry: its place in the document, the
// alias or e-mail it gives (as far as it gives one) and why.
Json skipped_entry(const Json& entry, size_t position, SkipReason reason) {
  std::string label;
  if (entry.is_object()) {
    label = json_string(entry, "alias").value_or("");
    if (label.empty()) label = json_string(entry, "email").value_or("");
  }
  return Json{{"position", position},
              {"label", std::move(label)},
              {"reason", std::string(skip_reason_code(reason))}};
}

// The local account's own stored credentials: its snapshot, or auth.json
// when it is the active account and has none.
std::optional<Json> local_credentials(const std::filesystem::path& codex_home,
                                      const Registry& registry, const std::string& key) {
  if (std::optional<Json> stored = read_json_file(account_auth_path(codex_home, key))) {
    return stored;
  }
  if (registry.active_account_key == key) return read_live_auth(codex_home);
  return std::nullopt;
}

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
  Json skipped_entries = Json::array();
  size_t position = 0;
  for (const Json& entry : *entries) {
    ++position;
    const auto skip = [&](SkipReason reason) {
      skipped_entries.push_back(skipped_entry(entry, position, reason));
    };
    std::optional<std::string> key =
        entry.is_object() ? json_string(entry, "account_key") : std::optional<std::string>();
    if (!key) {
      skip(SkipReason::kUnreadable);
      continue;
    }
    const Json* auth = json_member(auths, *key);
    if (auth == nullptr || !auth->is_object()) {
      skip(SkipReason::kNoCredentials);
      continue;
    }
    Result<Account> imported = account_from_value(entry);
    if (!imported) {
      skip(SkipReason::kUnreadable);
      continue;
    }
    if (!imported_identity_holds(*imported, *auth)) {
      skip(SkipReason::kIdentity);
      continue;
    }
    const std::optional<size_t> local = find_account_index(registry.accounts, *key);
    if (local) {
      const std::optional<SkipReason> conflict =
          listed_entry_conflict(registry.accounts[*local],
                                local_credentials(codex_home, registry, *key), *imported, *auth);
      if (conflict) {
        skip(*conflict);
        continue;
      }
    }
    if (!claims.claim(*key)) {
      skip(SkipReason::kSnapshotName);
      continue;
    }

    Json credentials = *auth;
    normalise_imported_entry(*imported, credentials, local ? &registry.accounts[*local] : nullptr);
    ensure_last_refresh(credentials);
    const std::string text = auth_to_file_text(credentials);
    const std::filesystem::path snapshot = account_auth_path(codex_home, *key);
    // The snapshot and auth.json of the active account change together or
    // not at all: one left behind would be copied back by the next switch.
    FileRollback rollback;
    rollback.remember(snapshot, FileRollback::Kind::kOwn);
    Status written = write_private_file(snapshot, text);
    if (!written)
      return failed_outcome("Failed to write auth for " + *key + ": " + written.error());
    if (registry.active_account_key == *key) {
      // The active account stays active; Codex reads its new credentials.
      if (!write_live_auth(codex_home, text)) {
        skip(SkipReason::kAuthWrite);
        continue;
      }
    }
    rollback.commit();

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
  answer["skipped"] = skipped_entries.size();
  answer["skippedEntries"] = std::move(skipped_entries);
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
