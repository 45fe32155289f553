/*
 * Refreshes an account's OAuth access token and stores the new tokens. read_account_credentials
 * reads the live auth.json when the account is active and that file carries its identity, and
 * otherwise the account's snapshot. refresh_access_token posts a refresh grant, refuses tokens
 * that name anyone else, and merges the new tokens into the caller's credentials. It then calls
 * save_refreshed_auth, which takes the storage lock and runs save_locked. save_locked rereads the
 * registry, writes auth.json only when live_auth_taking_refresh allows it, and writes the snapshot
 * only while the account is still listed. account_refresh_mutex hands out one mutex per account
 * key.
 */
#include "core/usage/token_refresh.h"

#include <map>

#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/http/url_query.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/state/storage_lock.h"
#include "core/util/time_format.h"

namespace trellick {
namespace {

constexpr const char* kOtherAccountsTokens =
    "the token service answered with the tokens of another account";

// Whether the live auth.json is to receive the refreshed tokens: the account
// is the registry's active one now (a switch may have run while the refresh
// was on the wire, in either direction), auth.json carries its identity, and
// auth.json still holds the refresh token that was spent. When Codex rotated
// it meanwhile, its own newer tokens stay.
// Gives the live bytes so checked, or nothing.
std::optional<std::string> live_auth_taking_refresh(const std::filesystem::path& codex_home,
                                                    const Registry& registry,
                                                    const std::string& account_key,
                                                    const std::string& spent) {
  // The cheap registry check runs first; the file is read and parsed only for the active account.
  if (registry.active_account_key != account_key) return std::nullopt;
  FileRead read = read_live_auth_bytes(codex_home);
  if (read.status != ReadStatus::kOk) return std::nullopt;
  Result<Json> live = parse_json(read.bytes);
  if (!live || !auth_has_identity(*live, account_key)) return std::nullopt;
  // A missing refresh token compares as "", so a live file without one never takes the tokens once
  // a non-empty token was spent.
  if (auth_token(*live, "refresh_token").value_or(std::string()) != spent) return std::nullopt;
  // The checked bytes are handed back so that the swap can tell whether auth.json changed
  // afterwards.
  return std::move(read.bytes);
}

Status save_locked(AppState& state, const std::string& account_key,
                   const StoredCredentials& creds) {
  const std::filesystem::path& home = state.codex_home;
  // The registry is reread under the lock, so the active key and listing are current, not what
  // they were before the request.
  Result<Registry> registry = load_registry(home);
  if (!registry) return make_error("failed to save refreshed tokens: " + registry.error());
  const bool still_listed = find_account_index(registry->accounts, account_key).has_value();
  const std::string text = auth_to_file_text(creds.auth);
  const std::filesystem::path snapshot = account_auth_path(home, account_key);

  if (const std::optional<std::string> checked =
          live_auth_taking_refresh(home, *registry, account_key, creds.spent_refresh_token)) {
    // The swap reports the bytes it replaced; when they differ from the checked bytes, auth.json
    // changed between the check and the swap, and the swap is undone.
    Result<FileSwap> swap = swap_live_auth(home, text);
    if (!swap) return make_error("failed to save refreshed tokens: " + swap.error());
    // Codex rotated auth.json after the check: its newer tokens stay live.
    if (swap->displaced() && swap->displaced()->bytes != *checked) (void)swap->undo();
  } else if (!creds.live && !still_listed) {
    return ok_status();
  }
  // A removed account is never recreated by its own late refresh.
  if (still_listed) {
    Status written = write_private_file(snapshot, text);
    if (!written) {
      // The message depends on the source: a live-sourced refresh reports the snapshot, a
      // snapshot-sourced one reports the tokens.
      const char* what = creds.live ? "failed to save refreshed account snapshot: "
                                    : "failed to save refreshed tokens: ";
      return make_error(what + written.error());
    }
  }
  return ok_status();
}

}  // namespace

// Only these three settings are copied; every other field, refresh_timeout among them, keeps its
// UsageFetchOptions default.
UsageFetchOptions usage_fetch_options(const Settings& settings) {
  UsageFetchOptions options;
  options.chatgpt_backend = settings.chatgpt_backend;
  options.oauth_issuer = settings.oauth_issuer;
  options.oauth_client_id = settings.oauth_client_id;
  return options;
}

std::string token_endpoint_url(const std::string& oauth_issuer) {
  return join_url_path(oauth_issuer, "/oauth/token");
}

std::optional<StoredCredentials> read_account_credentials(const std::filesystem::path& codex_home,
                                                          const Registry& registry,
                                                          const std::string& account_key) {
  // A live auth.json that carries another identity is passed over for the snapshot.
  // spent_refresh_token starts empty in either case.
  if (registry.active_account_key == account_key) {
    const std::filesystem::path live_path = live_auth_path(codex_home);
    std::optional<Json> live = read_live_auth(codex_home);
    if (live && auth_has_identity(*live, account_key)) {
      return StoredCredentials{std::move(*live), live_path, true, {}};
    }
  }
  const std::filesystem::path snapshot = account_auth_path(codex_home, account_key);
  std::optional<Json> stored = read_json_file(snapshot);
  if (!stored) return std::nullopt;
  return StoredCredentials{std::move(*stored), snapshot, false, {}};
}

std::shared_ptr<std::mutex> account_refresh_mutex(const std::string& account_key) {
  // Entries are never removed, so a key always gets the same mutex for the life of the process;
  // map_mutex guards only the map.
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> lock(map_mutex);
  std::shared_ptr<std::mutex>& slot = mutexes[account_key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

RefreshStatus refresh_access_token(AppState& state, const UsageFetchOptions& options,
                                   const std::string& account_key, StoredCredentials& creds) {
  // refused sets the second member true and failed sets it false. Refused covers a missing token,
  // a 4xx, an unparsable body, no access token and foreign tokens. Failed covers no response, any
  // other non-2xx and an unreadable body.
  const auto refused = [](std::string reason) {
    return RefreshStatus{make_error(std::move(reason)), true};
  };
  const auto failed = [](std::string reason) {
    return RefreshStatus{make_error(std::move(reason)), false};
  };
  const std::optional<std::string> refresh_token = auth_token(creds.auth, "refresh_token");
  // An empty refresh token counts as none and is refused without a request.
  if (!refresh_token || refresh_token->empty()) return refused("no refresh token stored");

  Json grant = Json::object();
  grant["client_id"] = options.oauth_client_id;
  grant["grant_type"] = "refresh_token";
  grant["refresh_token"] = *refresh_token;
  grant["scope"] = "openid profile email";

  HttpRequest request;
  request.method = "POST";
  request.url = token_endpoint_url(options.oauth_issuer);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_compact(grant);
  request.timeout = options.refresh_timeout;
  // Redirects are not followed, so a 3xx lands in the non-2xx branch below as failed.
  request.follow_redirects = false;
  const HttpResponse response = state.http_client->send(request);
  if (response.failure == HttpFailure::kTimeout || response.failure == HttpFailure::kNoResponse) {
    return failed(response.error);
  }
  // Examples: 401 is refused, while 503 and 302 are failed.
  if (response.status < 200 || response.status > 299) {
    const std::string reason = "token refresh returned HTTP " + std::to_string(response.status);
    return response.status >= 400 && response.status <= 499 ? refused(reason) : failed(reason);
  }
  // After a 2xx, a body the client could not read is failed, whereas one that reads but does not
  // parse is refused.
  if (response.failure != HttpFailure::kNone) return failed("token refresh response was not JSON");
  Result<Json> body = parse_json(response.body);
  if (!body) return refused("token refresh response was not JSON");
  const std::optional<std::string> access_token = json_string(*body, "access_token");
  if (!access_token) return refused("token refresh response had no access token");

  // Tokens the service hands back for another sign-in (a snapshot holding a
  // refresh token that is not its own) must never land under this card.
  const std::optional<std::string> id_token = json_string(*body, "id_token");
  // The access token is always checked; the id token is checked only when the answer includes one.
  if (!token_names_only(*access_token, account_key) ||
      (id_token && !token_names_only(*id_token, account_key))) {
    return refused(kOtherAccountsTokens);
  }

  // The spent token is recorded only after the tokens pass, so save_locked compares auth.json
  // against the token this request used.
  creds.spent_refresh_token = *refresh_token;
  // Credentials that are not an object, or lack a "tokens" object, are rebuilt so the new tokens
  // can be set.
  if (!creds.auth.is_object()) creds.auth = Json::object();
  Json& tokens = creds.auth["tokens"];
  if (!tokens.is_object()) tokens = Json::object();
  tokens["access_token"] = *access_token;
  if (id_token) tokens["id_token"] = *id_token;
  // Without a rotated refresh token in the answer, the stored one stays.
  if (auto rotated = json_string(*body, "refresh_token")) tokens["refresh_token"] = *rotated;
  creds.auth["last_refresh"] = now_rfc3339_utc();
  // The save's status becomes the first member; the second is false even when the save fails.
  return RefreshStatus{save_refreshed_auth(state, account_key, creds), false};
}

Status save_refreshed_auth(AppState& state, const std::string& account_key,
                           const StoredCredentials& creds) {
  Status saved;
  // The lambda always succeeds, keeping the lock outcome apart from the save outcome: a lock
  // failure gets the prefix, otherwise the save's own status is returned.
  Status locked = with_storage_lock(state, [&]() -> Status {
    saved = save_locked(state, account_key, creds);
    return ok_status();
  });
  if (!locked) return make_error("failed to save refreshed tokens: " + locked.error());
  return saved;
}

}  // namespace trellick
