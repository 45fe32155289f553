#include "core/transfer/import_identity.h"

#include <optional>
#include <string>

#include "core/credentials/auth_store.h"
#include "core/providers/provider_rules.h"
#include "core/util/text.h"

namespace trellick {
namespace {

std::string auth_mode_of(const Account& account) {
  return account.auth_mode.value_or("chatgpt");
}

bool provider_key_holds(const Account& entry, const Json& credentials) {
  if (!entry.provider) return false;
  const std::optional<std::string> base_url = normalize_base_url(entry.provider->base_url);
  if (!base_url) return false;
  const std::optional<std::string> host = endpoint_host(*base_url);
  const std::optional<std::string> key = json_string(credentials, "OPENAI_API_KEY");
  if (!host || !key) return false;
  const std::string trimmed = trim_unicode(*key);
  return !trimmed.empty() && provider_account_key(*host, trimmed) == entry.account_key;
}

}  // namespace

bool imported_identity_holds(const Account& entry, const Json& credentials) {
  const std::string mode = auth_mode_of(entry);
  // A provider block is what activation points Codex at, whatever the mode
  // says, so its endpoint must be the one the key was made from.
  if (entry.provider || mode == "provider") return provider_key_holds(entry, credentials);
  if (mode != "chatgpt") return false;
  return auth_has_identity(credentials, entry.account_key);
}

bool same_auth_mode(const Account& local, const Account& entry) {
  return auth_mode_of(local) == auth_mode_of(entry);
}

}  // namespace trellick
