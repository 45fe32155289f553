#pragma once
// Where an account's ChatGPT credentials are read from, and the one token
// refresh a usage fetch may do, with the save of the refreshed tokens.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "core/model/registry_model.h"
#include "core/state/app_state.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// The outside endpoints and time limits of a usage fetch; built from the
// settings, shortened by tests.
struct UsageFetchOptions {
  std::string chatgpt_backend;
  std::string oauth_issuer;
  std::string oauth_client_id;
  std::chrono::milliseconds usage_timeout{30000};
  std::chrono::milliseconds refresh_timeout{30000};
};
UsageFetchOptions usage_fetch_options(const Settings& settings);

// "<issuer>/oauth/token"
std::string token_endpoint_url(const std::string& oauth_issuer);

struct StoredCredentials {
  Json auth;
  std::filesystem::path path;  // the file the credentials were read from
  bool live = false;           // read from <codex_home>/auth.json
  // The refresh token a refresh sent; set by refresh_access_token.
  std::string spent_refresh_token;
};

// The live auth.json when the registry's active account is `account_key` and
// auth.json carries that account's identity; otherwise the account's auth
// snapshot (never another account's tokens under this key). Nothing when the
// chosen file is missing, unreadable or not JSON.
std::optional<StoredCredentials> read_account_credentials(const std::filesystem::path& codex_home,
                                                          const Registry& registry,
                                                          const std::string& account_key);

// One refresh at a time per account key in this process: a second fetch of
// the same account waits here and then uses the first one's new token.
std::shared_ptr<std::mutex> account_refresh_mutex(const std::string& account_key);

// The end of one refresh: `status` ok when the tokens were refreshed and
// saved, else the reason. `expired` only when a new sign-in is the way out:
// no refresh token is stored, or the token endpoint refused it (a 4xx, or an
// answer without an access token). An endpoint that could not be reached or
// failed itself (transport, 3xx, 5xx, a body cut short) and a failed save
// leave the session as it was, so they are not expired.
struct RefreshStatus {
  Status status;
  bool expired = false;
};

// Sends the refresh grant with the stored refresh token, updates the tokens
// and last_refresh of `creds.auth` in place and saves them. The reasons: "no
// refresh token stored", the client's text, "token refresh returned HTTP
// {status}", "token refresh response was not JSON", "token refresh response
// had no access token", "the token service answered with the tokens of
// another account" (a returned token naming an identity other than
// `account_key`, counted as expired; nothing is written), or a save text.
// Returned tokens that name no identity at all are taken. The request
// follows no redirect: a
// 3xx is a status like any other, so the refresh token goes nowhere else.
RefreshStatus refresh_access_token(AppState& state, const UsageFetchOptions& options,
                                   const std::string& account_key, StoredCredentials& creds);

// Writes refreshed credentials under the storage lock, taken only for the
// write: auth.json whenever `account_key` is the active account now and
// auth.json carries its identity and still the spent refresh token (Codex
// may have rotated it meanwhile; its tokens then stay), whether the tokens
// were read from auth.json or from the snapshot; the snapshot only while the
// account is still in the registry (a removed account is never recreated).
// Errors:
// "failed to save refreshed tokens: {e}", "failed to save refreshed account
// snapshot: {e}".
Status save_refreshed_auth(AppState& state, const std::string& account_key,
                           const StoredCredentials& creds);

}  // namespace trellick
