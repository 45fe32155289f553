/*
 * Decides whether an imported account entry may be written. imported_identity_holds checks that
 * the entry's credentials carry the identity its key claims, by mode: API key, provider or
 * ChatGPT. listed_entry_conflict refuses an entry that would change a listed local account's kind,
 * endpoint or API key. normalise_imported_entry then settles the base URL and the stored key
 * before the snapshot is written. A missing auth mode counts as "chatgpt" in every check here.
 */
#include "core/transfer/import_identity.h"

#include <optional>
#include <string>

#include "core/credentials/auth_store.h"
#include "core/providers/model_family.h"
#include "core/providers/provider_rules.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// An account that states no mode is treated as a ChatGPT sign-in.
std::string auth_mode_of(const Account& account) {
  return account.auth_mode.value_or("chatgpt");
}

bool is_provider_entry(const Account& entry) {
  // A provider block is what activation points Codex at, whatever the mode
  // says, unless the mode is an older registry's "apikey".
  return auth_mode_of(entry) != "apikey" && (entry.provider || auth_mode_of(entry) == "provider");
}

// Unicode whitespace around the key is dropped. A key that is absent or only whitespace counts as
// none, so "  " fails every API-key check below.
std::optional<std::string> trimmed_api_key(const Json& credentials) {
  const std::optional<std::string> key = json_string(credentials, "OPENAI_API_KEY");
  if (!key) return std::nullopt;
  std::string trimmed = trim_unicode(*key);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// No token of an API-key entry may name a ChatGPT sign-in: auth.json would
// hand Codex that sign-in under this card.
bool names_no_sign_in(const Json& credentials, std::string_view account_key) {
  // Any ChatGPT identity in the credentials rejects the entry at once. After that, each id or
  // access token that is present must pass token_names_only for this key.
  if (identity_from_auth(credentials)) return false;
  for (const char* name : {"id_token", "access_token"}) {
    const std::optional<std::string> token = auth_token(credentials, name);
    if (token && !token_names_only(*token, account_key)) return false;
  }
  return true;
}

// Holds only when the base URL normalises, yields a host, and provider_account_key of that host
// and the trimmed key reproduces the entry's key exactly. Credentials paired with another key's
// entry therefore fail.
bool provider_key_holds(const Account& entry, const Json& credentials) {
  if (!entry.provider) return false;
  const std::optional<std::string> base_url = normalize_base_url(entry.provider->base_url);
  if (!base_url) return false;
  const std::optional<std::string> host = endpoint_host(*base_url);
  const std::optional<std::string> key = trimmed_api_key(credentials);
  if (!host || !key) return false;
  return provider_account_key(*host, *key) == entry.account_key;
}

std::optional<std::string> endpoint_of(const Account& account) {
  if (!account.provider) return std::nullopt;
  const std::optional<std::string> base_url = normalize_base_url(account.provider->base_url);
  return base_url ? endpoint_identity(*base_url) : std::nullopt;
}

}  // namespace

std::string_view skip_reason_code(SkipReason reason) {
  switch (reason) {
    case SkipReason::kUnreadable:
      return "unreadable";
    case SkipReason::kNoCredentials:
      return "no_credentials";
    case SkipReason::kIdentity:
      return "identity";
    case SkipReason::kKind:
      return "kind";
    case SkipReason::kEndpoint:
      return "endpoint";
    case SkipReason::kApiKey:
      return "api_key";
    case SkipReason::kSnapshotName:
      return "snapshot_name";
    case SkipReason::kAuthWrite:
      return "auth_write";
  }
  // Reached only for a value outside the listed enumerators.
  return "unreadable";
}

bool imported_identity_holds(const Account& entry, const Json& credentials) {
  const std::string mode = auth_mode_of(entry);
  if (mode == "apikey") {
    // An API-key entry may have no provider, but a provider it does have must carry a base URL
    // that normalises.
    if (entry.provider && !normalize_base_url(entry.provider->base_url)) return false;
    return trimmed_api_key(credentials) && names_no_sign_in(credentials, entry.account_key);
  }
  if (is_provider_entry(entry)) {
    return provider_key_holds(entry, credentials) &&
           names_no_sign_in(credentials, entry.account_key);
  }
  // Any mode other than apikey, provider or chatgpt is refused.
  if (mode != "chatgpt") return false;
  return auth_names_only(credentials, entry.account_key);
}

std::optional<SkipReason> listed_entry_conflict(const Account& local,
                                                const std::optional<Json>& local_credentials,
                                                const Account& entry, const Json& credentials) {
  if (!same_auth_mode(local, entry)) return SkipReason::kKind;
  // For ChatGPT-auth entries only the kind has to match; endpoint and key checks apply to
  // key-based accounts alone.
  if (account_uses_chatgpt_auth(entry)) return std::nullopt;
  // Where the key goes is the local account's: an entry may not move it.
  if (endpoint_of(local) != endpoint_of(entry) ||
      static_cast<bool>(local.provider) != static_cast<bool>(entry.provider)) {
    return SkipReason::kEndpoint;
  }
  if (auth_mode_of(entry) == "apikey") {
    const std::optional<std::string> own =
        local_credentials ? trimmed_api_key(*local_credentials) : std::nullopt;
    // The entry must bring the very key the local account already holds, compared after trimming.
    // A local account without readable credentials refuses every such entry.
    if (!own || trimmed_api_key(credentials) != own) return SkipReason::kApiKey;
  }
  return std::nullopt;
}

bool same_auth_mode(const Account& local, const Account& entry) {
  return account_uses_chatgpt_auth(local) == account_uses_chatgpt_auth(entry);
}

void normalise_imported_entry(Account& entry, Json& credentials, const Account* local) {
  if (entry.provider) {
    // The local base URL wins over the imported one, so an update never moves where the key goes.
    // A new entry gets its URL normalised, or keeps it as given when it does not normalise.
    if (local != nullptr && local->provider) {
      entry.provider->base_url = local->provider->base_url;
    } else if (std::optional<std::string> base_url = normalize_base_url(entry.provider->base_url)) {
      entry.provider->base_url = *base_url;
    }
  }
  if (!account_uses_chatgpt_auth(entry)) {
    // The written file keeps the trimmed key, so " abc \n" is stored as "abc".
    if (std::optional<std::string> key = trimmed_api_key(credentials)) {
      credentials["OPENAI_API_KEY"] = *key;
    }
  }
}

}  // namespace trellick
