/*
 * Fetches one account's usage windows. read_account_credentials picks the tokens and fetch_usage
 * sends the GET. A 401 leads to one refresh under the account's refresh mutex, then one retry with
 * the new access token. refresh_or_adopt rereads the credentials under that mutex, so a fetch that
 * waited behind another refresh reuses its token instead of spending the refresh token again.
 * `expired` is true for missing credentials, a refused refresh, or a 401/403 on the retry.
 */
#include "core/usage/usage_fetch.h"

#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"

namespace trellick {
namespace {

constexpr const char* kNoStoredAuth =
    "Cannot read stored auth for this account: auth snapshot not found";
// Also returned when the account id is missing, not only the access token.
constexpr const char* kNoAccessToken = "Stored auth is missing an access token.";

std::string status_text(long status) {
  return std::to_string(status);
}

// Nothing when a status arrived; the failure text otherwise.
std::optional<std::string> transport_failure(const HttpResponse& response) {
  // Only kTimeout and kNoResponse are reported here; for any other failure value this returns
  // nothing and the caller goes on to read the status.
  if (response.failure == HttpFailure::kTimeout) return "Usage request failed: timed out";
  if (response.failure == HttpFailure::kNoResponse)
    return "Usage request failed: " + response.error;
  return std::nullopt;
}

bool is_2xx(long status) {
  return status >= 200 && status <= 299;
}

UsageResult read_usage_body(const HttpResponse& response) {
  // A failure still set here, one that transport_failure let through, makes the body unusable, so
  // it is reported as unparseable rather than parsed.
  if (response.failure != HttpFailure::kNone) {
    return usage_error("Usage API returned an unparseable response.", false);
  }
  Result<Json> body = parse_json(response.body);
  if (!body) return usage_error("Usage API returned an unparseable response.", false);
  Result<UsageSnapshot> snapshot = usage_snapshot_from_response(*body);
  if (!snapshot) return usage_error(snapshot.error(), false);
  UsageResult result;
  result.ok = true;
  result.usage = std::move(snapshot.value());
  return result;
}

// Runs with the account's refresh mutex held. When another fetch refreshed
// the account while this one waited, its new token is used as it stands.
RefreshStatus refresh_or_adopt(AppState& state, const UsageFetchOptions& options,
                               const std::string& account_key, const std::string& used_token,
                               StoredCredentials& creds) {
  // The registry is reloaded under the mutex because the active account or auth.json may have
  // changed while this fetch waited; if the load or the read fails, the credentials read before
  // the 401 are refreshed as they are.
  Result<Registry> registry = load_registry(state.codex_home);
  if (registry) {
    if (auto fresh = read_account_credentials(state.codex_home, *registry, account_key)) {
      const std::optional<std::string> token = auth_token(fresh->auth, "access_token");
      // creds takes the fresh read even when a refresh follows, so the refresh sends the newest
      // stored refresh token. An empty or unchanged access token means nobody refreshed meanwhile;
      // a different one is adopted with no request, and the caller retries with it.
      creds = std::move(*fresh);
      if (token && !token->empty() && *token != used_token) return RefreshStatus{};
    }
  }
  return refresh_access_token(state, options, account_key, creds);
}

}  // namespace

// Trailing slashes go first, so "host/backend-api/" trims to "host" and then gains
// "/backend-api/wham/usage" exactly once.
std::string usage_endpoint_url(const std::string& chatgpt_backend) {
  std::string base = chatgpt_backend;
  while (!base.empty() && base.back() == '/') base.pop_back();
  constexpr std::string_view kSegment = "/backend-api";
  if (base.size() >= kSegment.size() &&
      base.compare(base.size() - kSegment.size(), kSegment.size(), kSegment) == 0) {
    base.resize(base.size() - kSegment.size());
  }
  return base + "/backend-api/wham/usage";
}

HttpResponse fetch_usage(HttpClient& client, const UsageFetchOptions& options,
                         const std::string& access_token, const std::string& account_id) {
  HttpRequest request;
  request.method = "GET";
  request.url = usage_endpoint_url(options.chatgpt_backend);
  request.headers = {{"Authorization", "Bearer " + access_token},
                     {"ChatGPT-Account-Id", account_id}};
  request.timeout = options.usage_timeout;
  // The account id and token are for the backend named here, nowhere else.
  request.follow_redirects = false;
  return client.send(request);
}

UsageResult fetch_account_usage(AppState& state, const std::string& account_key) {
  return fetch_account_usage(state, account_key, usage_fetch_options(state.settings));
}

UsageResult fetch_account_usage(AppState& state, const std::string& account_key,
                                const UsageFetchOptions& options) {
  Result<Registry> registry = load_registry(state.codex_home);
  if (!registry) return usage_error(registry.error(), false);
  return fetch_account_usage(state, *registry, account_key, options);
}

UsageResult fetch_account_usage(AppState& state, const Registry& registry,
                                const std::string& account_key, const UsageFetchOptions& options) {
  // A missing or unreadable credentials file counts as expired.
  std::optional<StoredCredentials> creds =
      read_account_credentials(state.codex_home, registry, account_key);
  if (!creds) return usage_error(kNoStoredAuth, true);
  // Checked before the tokens, so an API-key account is never reported as expired.
  if (json_string(creds->auth, "OPENAI_API_KEY")) {
    return usage_error("API-key account — usage is not available.", false);
  }
  const std::optional<std::string> account_id = auth_token(creds->auth, "account_id");
  if (!account_id || account_id->empty()) return usage_error(kNoAccessToken, true);
  const std::optional<std::string> access_token = auth_token(creds->auth, "access_token");
  if (!access_token || access_token->empty()) return usage_error(kNoAccessToken, true);

  HttpClient& client = *state.http_client;
  // Only a 401 goes on to a refresh; every other non-2xx status ends the fetch, not expired.
  const HttpResponse first = fetch_usage(client, options, *access_token, *account_id);
  if (auto failed = transport_failure(first)) return usage_error(*failed, false);
  if (is_2xx(first.status)) return read_usage_body(first);
  if (first.status != 401) {
    return usage_error("Usage API returned HTTP " + status_text(first.status), false);
  }

  RefreshStatus refreshed;
  {
    // Held only across refresh_or_adopt; the usage requests before and after it run without the
    // mutex.
    const std::shared_ptr<std::mutex> refresh_mutex = account_refresh_mutex(account_key);
    std::lock_guard<std::mutex> hold(*refresh_mutex);
    refreshed = refresh_or_adopt(state, options, account_key, *access_token, *creds);
  }
  if (!refreshed.status && refreshed.expired) {
    return usage_error(
        "Session expired — sign in again with Add Account. (" + refreshed.status.error() + ")",
        true);
  }
  if (!refreshed.status) {
    // Nothing says the sign-in is dead; asking for a new one would mislead.
    return usage_error(
        "Could not refresh the session — try again later. (" + refreshed.status.error() + ")",
        false);
  }

  // The refresh updated creds in place, or adoption replaced it, so the retry reads its token from
  // creds.
  const std::string new_token = auth_token(creds->auth, "access_token").value_or("");
  const HttpResponse retry = fetch_usage(client, options, new_token, *account_id);
  if (auto failed = transport_failure(retry)) return usage_error(*failed, false);
  if (is_2xx(retry.status)) return read_usage_body(retry);
  // A 401 or 403 here means even the new token is refused, so it counts as expired; a 403 on the
  // first request does not.
  if (retry.status == 401 || retry.status == 403) {
    return usage_error(
        "Usage API rejected the refreshed session (HTTP " + status_text(retry.status) + ").", true);
  }
  return usage_error("Usage API returned HTTP " + status_text(retry.status), false);
}

}  // namespace trellick
