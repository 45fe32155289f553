/*
 * Runs fetch_account_usage end to end against the mock ChatGPT usage and OAuth token endpoints
 * from UsageFixture, and checks the two URL builders. A fetch reads the account's stored auth
 * snapshot and calls the usage endpoint. On a 401 with a stored refresh token, it posts a refresh,
 * saves the new tokens into the snapshot and retries once. The table-driven test pins, for each
 * status or body, the error text, the expired flag, how many usage and token requests were sent
 * and whether the snapshot was rewritten. Other tests check the exact requests, which snapshot
 * fields survive a refresh, bad stored credentials, registry load errors, and timeouts or
 * unreachable hosts.
 */
#include "core/usage/usage_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/fs/private_files.h"
#include "core/usage/usage_fixture.h"
#include "core/util/version.h"

namespace trellick::usage_test {
namespace {

using namespace std::chrono_literals;

// A full token answer. Tests that refresh expect new-access and new-refresh to reach the snapshot.
const char* const kNewTokens =
    R"({"access_token":"new-access","refresh_token":"new-refresh","id_token":"new-id"})";

// Answers 401 to the old token and `retry` to anything else.
std::function<MockResponse(const MockRequest&)> usage_rejecting_old(MockResponse retry) {
  // retry is captured by value, so the returned handler keeps its own copy after this function
  // returns. Snapshots start with old-access, so the first usage request gets the 401 and the
  // retry gets retry.
  return [retry](const MockRequest& r) {
    if (r.header("authorization") == "Bearer old-access") return MockResponse::json(401, "{}");
    return retry;
  };
}

// One row of the flow table: the handlers for both endpoints, the refresh token to store (nullopt
// stores none), the expected result, and the request counts the row adds.
struct FlowCase {
  const char* name;
  std::function<MockResponse(const MockRequest&)> usage;
  std::function<MockResponse(const MockRequest&)> token;
  std::optional<std::string> refresh_token;
  bool ok;
  const char* error;
  bool expired;
  size_t usage_requests;
  size_t token_requests;
  // Whether the snapshot's bytes differ after the fetch, which happens only when a refresh was
  // saved.
  bool tokens_rewritten;
};

class UsageFetchFlow : public UsageFixture {};

TEST_F(UsageFetchFlow, StatusesRefreshAndRetry) {
  const auto token_ok = [](const MockRequest&) { return MockResponse::json(200, kNewTokens); };
  // Where a followed redirect would deliver the credentials; it must see nothing.
  MockHttpServer elsewhere([](const MockRequest&) { return MockResponse::json(200, kNewTokens); });
  // Answers with the given status and a Location pointing at elsewhere. A client that followed it
  // would send its request there, and the count checked at the end would show it.
  const auto redirect = [&elsewhere](int status, const std::string& path) {
    return [status, path, url = elsewhere.url()](const MockRequest&) {
      MockResponse r = MockResponse::text(status, "");
      r.headers.emplace_back("Location", url + path);
      return r;
    };
  };
  // Answers every refresh with the given status and an empty JSON object.
  const auto token_status = [](int status) {
    return [status](const MockRequest&) { return MockResponse::json(status, "{}"); };
  };
  // For example, in "401, refresh, retry 401" the usage endpoint rejects old-access, one refresh
  // is saved, and the retry with new-access is rejected too. That gives 2 usage and 1 token
  // requests, a rewritten snapshot and expired true. A refresh answered 400 or 401 means expired;
  // 503 or a redirect means try again later.
  const FlowCase cases[] = {
      {"200 at once", [](const MockRequest&) { return MockResponse::json(200, window_body()); },
       token_ok, "old-refresh", true, "", false, 1, 0, false},
      {"403 is not refreshed", [](const MockRequest&) { return MockResponse::json(403, "{}"); },
       token_ok, "old-refresh", false, "Usage API returned HTTP 403", false, 1, 0, false},
      {"500 first", [](const MockRequest&) { return MockResponse::text(500, "oops"); }, token_ok,
       "old-refresh", false, "Usage API returned HTTP 500", false, 1, 0, false},
      {"401 without refresh token", usage_rejecting_old(MockResponse::json(200, window_body())),
       token_ok, std::nullopt, false,
       "Session expired — sign in again with Add Account. (no refresh token stored)", true, 1, 0,
       false},
      {"empty refresh token", usage_rejecting_old(MockResponse::json(200, window_body())), token_ok,
       "", false, "Session expired — sign in again with Add Account. (no refresh token stored)",
       true, 1, 0, false},
      {"401, refresh, retry succeeds", usage_rejecting_old(MockResponse::json(200, window_body())),
       token_ok, "old-refresh", true, "", false, 2, 1, true},
      {"401, refresh, retry 401", usage_rejecting_old(MockResponse::json(401, "{}")), token_ok,
       "old-refresh", false, "Usage API rejected the refreshed session (HTTP 401).", true, 2, 1,
       true},
      {"401, refresh, retry 403", usage_rejecting_old(MockResponse::json(403, "{}")), token_ok,
       "old-refresh", false, "Usage API rejected the refreshed session (HTTP 403).", true, 2, 1,
       true},
      {"401, refresh, retry 500", usage_rejecting_old(MockResponse::json(500, "{}")), token_ok,
       "old-refresh", false, "Usage API returned HTTP 500", false, 2, 1, true},
      {"refresh answers 400", usage_rejecting_old(MockResponse::json(200, window_body())),
       [](const MockRequest&) { return MockResponse::json(400, R"({"error":"invalid_grant"})"); },
       "old-refresh", false,
       "Session expired — sign in again with Add Account. (token refresh returned HTTP 400)", true,
       1, 1, false},
      {"refresh body not JSON", usage_rejecting_old(MockResponse::json(200, window_body())),
       [](const MockRequest&) { return MockResponse::text(200, "<html>"); }, "old-refresh", false,
       "Session expired — sign in again with Add Account. (token refresh response was not JSON)",
       true, 1, 1, false},
      {"refresh without access token", usage_rejecting_old(MockResponse::json(200, window_body())),
       [](const MockRequest&) { return MockResponse::json(200, R"({"access_token":5})"); },
       "old-refresh", false,
       "Session expired — sign in again with Add Account. (token refresh response had no access "
       "token)",
       true, 1, 1, false},
      {"usage redirected elsewhere", redirect(302, "/backend-api/wham/usage"), token_ok,
       "old-refresh", false, "Usage API returned HTTP 302", false, 1, 0, false},
      {"refresh redirected elsewhere (307)",
       usage_rejecting_old(MockResponse::json(200, window_body())), redirect(307, "/oauth/token"),
       "old-refresh", false,
       "Could not refresh the session — try again later. (token refresh returned HTTP 307)", false,
       1, 1, false},
      {"refresh redirected to tokens elsewhere (302)",
       usage_rejecting_old(MockResponse::json(200, window_body())), redirect(302, "/oauth/token"),
       "old-refresh", false,
       "Could not refresh the session — try again later. (token refresh returned HTTP 302)", false,
       1, 1, false},
      {"refresh endpoint fails itself (503)",
       usage_rejecting_old(MockResponse::json(200, window_body())), token_status(503),
       "old-refresh", false,
       "Could not refresh the session — try again later. (token refresh returned HTTP 503)", false,
       1, 1, false},
      {"refresh refused (401)", usage_rejecting_old(MockResponse::json(200, window_body())),
       token_status(401), "old-refresh", false,
       "Session expired — sign in again with Add Account. (token refresh returned HTTP 401)", true,
       1, 1, false},
      {"2xx body not JSON", [](const MockRequest&) { return MockResponse::text(200, "nope"); },
       token_ok, "old-refresh", false, "Usage API returned an unparseable response.", false, 1, 0,
       false},
      {"2xx without windows", [](const MockRequest&) { return MockResponse::json(200, "{}"); },
       token_ok, "old-refresh", false, "Usage API response contained no rate limit data.", false, 1,
       0, false},
  };
  // Each row gets its own user name, and so its own account and snapshot.
  int n = 0;
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = add_account("user-" + std::to_string(++n), "acct");
    // The row's refresh token replaces the one add_account stored. nullopt and an empty string
    // both end as "no refresh token stored".
    write_snapshot(
        key, chatgpt_auth("user-" + std::to_string(n), "acct", "old-access", c.refresh_token));
    const std::string before = read_text(snapshot(key));
    // The server's counters add up over the whole loop, so each row checks deltas.
    const size_t usage_before = usage_requests(), token_before = token_requests();
    on_usage(c.usage);
    on_token(c.token);

    const UsageResult result = fetch_account_usage(state_, key, options_);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error.value_or(""), c.error);
    EXPECT_EQ(result.expired, c.expired);
    // Usage is present exactly when the fetch succeeded.
    EXPECT_EQ(result.usage.has_value(), c.ok);
    EXPECT_EQ(usage_requests() - usage_before, c.usage_requests);
    EXPECT_EQ(token_requests() - token_before, c.token_requests);
    const std::string after = read_text(snapshot(key));
    // A retry that fails with 500 still counts as rewritten, because the refresh before it was
    // saved.
    EXPECT_EQ(after != before, c.tokens_rewritten);
    if (c.tokens_rewritten) {
      // A refresh that was saved stays written even when the retry failed.
      const Json stored = read_json(snapshot(key));
      EXPECT_EQ(stored["tokens"]["access_token"], "new-access");
      EXPECT_EQ(stored["tokens"]["refresh_token"], "new-refresh");
      // Snapshot fields outside the tokens, such as codex_extra, survive the rewrite.
      EXPECT_EQ(stored["codex_extra"], Json({{"kept", true}}));
    }
  }
  // No row followed a redirect to the other server.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(UsageFetchFlow, SendsTheDocumentedRequests) {
  const std::string key = add_account("u", "acct-9");
  on_usage(usage_rejecting_old(MockResponse::json(200, window_body())));
  on_token([](const MockRequest&) { return MockResponse::json(200, kNewTokens); });
  ASSERT_TRUE(fetch_account_usage(state_, key, options_).ok);

  const auto requests = server_->requests();
  // Exactly three requests: the rejected usage call, the refresh and the retry.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer old-access");
  EXPECT_EQ(requests[0].header("chatgpt-account-id"), "acct-9");
  EXPECT_EQ(requests[0].header("user-agent"), kUserAgent);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/oauth/token");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  // The body is compared byte for byte, so key order, spacing and the scope string all count.
  EXPECT_EQ(requests[1].body,
            R"({"client_id":"app_TESTCLIENT00000000000000","grant_type":"refresh_token",)"
            R"("refresh_token":"old-refresh","scope":"openid profile email"})");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer new-access");
  EXPECT_EQ(requests[2].header("chatgpt-account-id"), "acct-9");
}

TEST_F(UsageFetchFlow, RefreshKeepsWhatTheTokenResponseLacks) {
  const std::string key = add_account("u", "a");
  const Json before = read_json(snapshot(key));
  on_usage(usage_rejecting_old(MockResponse::json(200, window_body())));
  // The refresh answer holds only an empty access token.
  on_token([](const MockRequest&) { return MockResponse::json(200, R"({"access_token":""})"); });
  // An empty access token is accepted; the retry then sends it as it is.
  const UsageResult result = fetch_account_usage(state_, key, options_);
  EXPECT_TRUE(result.ok) << result.error.value_or("");

  const Json after = read_json(snapshot(key));
  EXPECT_EQ(after["tokens"]["access_token"], "");
  // Tokens the answer leaves out keep their stored values.
  EXPECT_EQ(after["tokens"]["refresh_token"], before["tokens"]["refresh_token"]);
  EXPECT_EQ(after["tokens"]["id_token"], before["tokens"]["id_token"]);
  const std::string refreshed = after["last_refresh"].get<std::string>();
  // last_refresh is replaced by the refresh time, written with a +00:00 offset.
  EXPECT_NE(refreshed, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(refreshed.substr(refreshed.size() - 6), "+00:00");
  const std::string text = read_text(snapshot(key));
  // The file holds exactly the text dump_file_text gives for the parsed content.
  EXPECT_EQ(text, dump_file_text(after));
  struct stat info {};
  ASSERT_EQ(::stat(snapshot(key).c_str(), &info), 0);
  // The rewritten snapshot keeps owner-only permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UsageFetchFlow, StoredCredentialProblems) {
  struct Case {
    const char* name;
    std::optional<Json> stored;  // nothing: no snapshot at all
    const char* error;
    bool expired;
  };
  // Without account_id the stored auth is rejected with the same missing-token message, and the
  // account counts as expired.
  Json no_account_id = chatgpt_auth("u", "a", "tok", "r");
  no_account_id["tokens"].erase("account_id");
  Json empty_access = chatgpt_auth("u", "a", "", "r");
  // OPENAI_API_KEY as a string, even an empty one, marks an API-key account. As null, it does not.
  Json api_key_empty = {{"OPENAI_API_KEY", ""}};
  Json api_key_null = chatgpt_auth("u", "a", "", "r");
  api_key_null["OPENAI_API_KEY"] = nullptr;
  const Case cases[] = {
      {"no snapshot", std::nullopt,
       "Cannot read stored auth for this account: auth snapshot not found", true},
      {"API key, empty", api_key_empty, "API-key account — usage is not available.", false},
      {"API key", Json{{"OPENAI_API_KEY", "sk-test"}}, "API-key account — usage is not available.",
       false},
      {"null API key is not an API-key account", api_key_null,
       "Stored auth is missing an access token.", true},
      {"no account id", no_account_id, "Stored auth is missing an access token.", true},
      {"empty access token", empty_access, "Stored auth is missing an access token.", true},
      {"not an object", Json::array(), "Stored auth is missing an access token.", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These keys are never added to the registry; only their snapshots are written, and the "no
    // snapshot" row writes none.
    const std::string key = "plain-key-" + std::to_string(++n);
    if (c.stored) write_snapshot(key, *c.stored);
    const UsageResult result = fetch_account_usage(state_, key, options_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.value_or(""), c.error);
    EXPECT_EQ(result.expired, c.expired);
  }
  // Every stored-credential problem stops the fetch before any usage request.
  EXPECT_EQ(usage_requests(), 0u);

  // A snapshot that is not JSON reads as missing.
  ASSERT_TRUE(write_private_file(snapshot("broken"), "{not json").ok());
  EXPECT_EQ(fetch_account_usage(state_, "broken", options_).error.value_or(""),
            "Cannot read stored auth for this account: auth snapshot not found");
}

TEST_F(UsageFetchFlow, RegistryLoadErrorIsAnswered) {
  ASSERT_TRUE(write_private_file(registry_path(home_), "{oops").ok());
  // Reading the registry fails, so its parse error is answered and is not counted as an expiry.
  const UsageResult result = fetch_account_usage(state_, "k", options_);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.expired);
  EXPECT_EQ(result.error.value_or("").rfind("Failed to parse registry.json: ", 0), 0u);
}

TEST_F(UsageFetchFlow, TimeoutsAndTransportFailures) {
  const std::string key = add_account("u", "a");
  // Held answers never come while the client waits: only its limits end it.
  on_usage([](const MockRequest&) {
    MockResponse r = MockResponse::json(200, window_body());
    r.held = true;
    return r;
  });
  // The held answer never arrives, so the 200ms limit ends the request.
  options_.usage_timeout = 200ms;
  UsageResult result = fetch_account_usage(state_, key, options_);
  EXPECT_EQ(result.error.value_or(""), "Usage request failed: timed out");
  EXPECT_FALSE(result.expired);

  // A refresh that times out gives the client's own text as the reason; an
  // endpoint out of reach says nothing about the session, so it is not expired.
  on_usage(usage_rejecting_old(MockResponse::json(200, window_body())));
  on_token([](const MockRequest&) {
    MockResponse r = MockResponse::json(200, kNewTokens);
    r.held = true;
    return r;
  });
  // The usage limit goes back up so that only the refresh limit can end the second phase.
  options_.usage_timeout = 5000ms;
  options_.refresh_timeout = 200ms;
  result = fetch_account_usage(state_, key, options_);
  EXPECT_FALSE(result.expired);
  EXPECT_EQ(
      result.error.value_or("").rfind("Could not refresh the session — try again later. (", 0), 0u);
  // "imed out" matches the client's text whether it starts with a capital or a small t.
  EXPECT_NE(result.error.value_or("").find("imed out"), std::string::npos)
      << result.error.value_or("");

  const std::string issuer = options_.oauth_issuer;
  // A loopback port with nothing listening makes the refresh fail to connect, which is also not an
  // expiry.
  options_.oauth_issuer = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  result = fetch_account_usage(state_, key, options_);
  EXPECT_FALSE(result.expired);
  EXPECT_EQ(
      result.error.value_or("").rfind("Could not refresh the session — try again later. (", 0), 0u)
      << result.error.value_or("");
  // The issuer is restored so that in the last phase only the usage backend is out of reach.
  options_.oauth_issuer = issuer;

  // Nothing answers on loopback port 1, so the error must be a connection failure, not a timeout.
  options_.chatgpt_backend = "http://127.0.0.1:1";
  result = fetch_account_usage(state_, key, options_);
  EXPECT_EQ(result.error.value_or("").rfind("Usage request failed: ", 0), 0u);
  EXPECT_NE(result.error.value_or(""), "Usage request failed: timed out");
  EXPECT_FALSE(result.expired);
}

TEST(UsageEndpoint, BuildsTheUsageUrl) {
  // A base with a trailing slash, or one already ending in /backend-api, gives the same URL, with
  // no segment doubled.
  EXPECT_EQ(usage_endpoint_url("https://chatgpt.example"),
            "https://chatgpt.example/backend-api/wham/usage");
  EXPECT_EQ(usage_endpoint_url("https://chatgpt.example/"),
            "https://chatgpt.example/backend-api/wham/usage");
  EXPECT_EQ(usage_endpoint_url("https://chatgpt.example/backend-api"),
            "https://chatgpt.example/backend-api/wham/usage");
  EXPECT_EQ(token_endpoint_url("https://auth.example/"), "https://auth.example/oauth/token");
}

}  // namespace
}  // namespace trellick::usage_test
