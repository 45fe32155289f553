#pragma once
// One account's ChatGPT usage windows: the usage request, one token refresh
// on 401 and one retry, and the normalised snapshot.

#include <string>

#include "core/http/http_client.h"
#include "core/state/app_state.h"
#include "core/usage/token_refresh.h"
#include "core/usage/usage_types.h"

namespace trellick {

// "<backend>/backend-api/wham/usage"; a base that already ends in
// "/backend-api" is not given the segment twice.
std::string usage_endpoint_url(const std::string& chatgpt_backend);

// GET of the usage endpoint with the Bearer token and "ChatGPT-Account-Id";
// a redirect is not followed (a 3xx is answered as "returned HTTP 3xx").
HttpResponse fetch_usage(HttpClient& client, const UsageFetchOptions& options,
                         const std::string& access_token, const std::string& account_id);

// Never touches the registry and takes no lock across a request; after a
// refresh the new tokens are saved (token_refresh.h). Failure texts and the
// `expired` flag are those the page shows, e.g. "Usage request failed:
// timed out" or "Session expired — sign in again with Add Account. (...)".
// A refresh that could not be made (token endpoint out of reach, failing
// itself, or the save failing) is "Could not refresh the session — try
// again later. (...)" and not expired; only a refusal is.
UsageResult fetch_account_usage(AppState& state, const std::string& account_key,
                                const UsageFetchOptions& options);
// The same with the registry the caller loaded (a check of many accounts
// reads registry.json once, not once per account).
UsageResult fetch_account_usage(AppState& state, const Registry& registry,
                                const std::string& account_key, const UsageFetchOptions& options);
// With the endpoints of state.settings and 30-second time limits.
UsageResult fetch_account_usage(AppState& state, const std::string& account_key);

}  // namespace trellick
