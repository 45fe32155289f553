#include "core/transfer/export_document.h"

#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/util/time_format.h"

namespace trellick {

namespace {

// The registry as a single-account export shows it: the one account, the
// active key only when it is that account, never a previous key. Everything
// else (schema, activation time, interval, unrecognised keys) as loaded.
Registry reduced_registry(const Registry& loaded, const std::vector<Account>& selected,
                          const std::optional<std::string>& account_key) {
  Registry reduced;
  reduced.schema_version = loaded.schema_version;
  reduced.active_account_activated_at_ms = loaded.active_account_activated_at_ms;
  reduced.interval_seconds = loaded.interval_seconds;
  reduced.extra = loaded.extra;
  reduced.accounts = selected;
  if (!account_key) {
    reduced.active_account_key = loaded.active_account_key;
    reduced.previous_active_account_key = loaded.previous_active_account_key;
  } else if (loaded.active_account_key == *account_key) {
    reduced.active_account_key = *account_key;
  }
  return reduced;
}

// An account's credentials for the export. For the active account the live
// auth.json is newest, but only while it is still that account's: Codex may
// have signed in as someone else since, and those tokens must not travel
// under this account's key.
std::optional<Json> exported_auth(const std::filesystem::path& codex_home, const Registry& registry,
                                  const std::string& account_key) {
  std::optional<Json> snapshot = read_json_file(account_auth_path(codex_home, account_key));
  if (registry.active_account_key != account_key) return snapshot;
  std::optional<Json> live = read_live_auth(codex_home);
  if (!live) return snapshot;
  const bool lives_here =
      auth_has_identity(*live, account_key) ||
      (snapshot && !identity_from_auth(*snapshot) && same_credentials_owner(*live, *snapshot));
  return lives_here ? live : snapshot;
}

}  // namespace

std::string export_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = since_epoch - seconds;
  if (nanos.count() < 0) {  // before 1970 the fraction still counts forwards
    seconds -= std::chrono::seconds(1);
    nanos += std::chrono::seconds(1);
  }
  return rfc3339_utc(seconds.count(), static_cast<uint32_t>(nanos.count()));
}

Result<ExportPayload> build_export_payload(const std::filesystem::path& codex_home,
                                           const std::optional<std::string>& account_key,
                                           std::chrono::system_clock::time_point now) {
  Result<Registry> loaded = load_registry(codex_home);
  if (!loaded) return std::move(loaded).take_error();
  const Registry& registry = loaded.value();

  std::vector<Account> selected;
  if (!account_key) {
    if (registry.accounts.empty()) return make_error("No accounts to export.");
    selected = registry.accounts;
  } else {
    std::optional<size_t> index = find_account_index(registry.accounts, *account_key);
    if (!index) return make_error("Account not found.");
    selected.push_back(registry.accounts[*index]);
  }

  ExportPayload payload;
  Json auths = Json::object();
  for (const Account& account : selected) {
    std::optional<Json> auth = exported_auth(codex_home, registry, account.account_key);
    if (auth) {
      auths[account.account_key] = std::move(*auth);
    } else {
      payload.missing.push_back(account.email.empty() ? account.account_key : account.email);
    }
  }
  payload.exported = auths.size();
  payload.scope = account_key ? "single" : "all";

  Json document = Json::object();
  document["type"] = kExportDocumentType;
  document["version"] = kExportDocumentVersion;
  document["exported_at"] = export_timestamp(now);
  document["registry"] = registry_to_value(reduced_registry(registry, selected, account_key));
  document["auths"] = std::move(auths);
  payload.document = std::move(document);
  return payload;
}

std::string export_document_text(const Json& document) {
  return dump_file_text(document);
}

}  // namespace trellick
