/*
 * Test fixture that gives each usage test a fresh home directory, plus an AppState and
 * UsageFetchOptions aimed at one mock HTTP server, with helpers that seed the account registry and
 * per-account auth snapshots. Requests to /oauth/token go to the handler set by on_token, and
 * every other path goes to the handler set by on_usage. A test installs handlers, adds accounts,
 * runs the code under test, then inspects files with read_text or read_json and counts requests
 * per path.
 */
#pragma once
// A Codex home in a temporary directory with ChatGPT accounts, and one
// loopback server that plays both the usage endpoint and the token endpoint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "core/app/registry_watcher.h"
#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/settings/auth_claims.h"
#include "core/state/app_state.h"
#include "core/usage/token_refresh.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "support/mock_http_server.h"
#include "support/temp_home.h"

namespace trellick::usage_test {

using testing::MockHttpServer;
using testing::MockRequest;
using testing::MockResponse;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an exception.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Json read_json(const std::filesystem::path& path) {
  auto parsed = parse_json(read_text(path));
  // Text that does not parse, including the empty text of a missing file, becomes a default Json,
  // so a test can compare members without handling an error.
  return parsed ? parsed.value() : Json();
}

// Account keys join user and account with "::", e.g. key_of("u1", "a1") gives "u1::a1".
inline std::string key_of(const std::string& user, const std::string& account) {
  return user + "::" + account;
}

// A ChatGPT StoredAuth whose identity token names user::account.
inline Json chatgpt_auth(const std::string& user, const std::string& account,
                         const std::string& access, const std::optional<std::string>& refresh) {
  Json claims = Json::object();
  claims[kAuthClaimName] = {
      {"chatgpt_account_id", account}, {"chatgpt_user_id", user}, {"chatgpt_plan_type", "plus"}};
  // The token has three dot-separated parts: a header declaring no algorithm, the claims as
  // unpadded base64url, and the literal "sig", so only the middle part carries meaning.
  const std::string id_token = base64url_encode_unpadded(R"({"alg":"none"})") + "." +
                               base64url_encode_unpadded(claims.dump()) + ".sig";
  Json tokens = {{"id_token", id_token}, {"access_token", access}, {"account_id", account}};
  // With no refresh value, the tokens object has no refresh_token member at all, rather than a
  // null one.
  if (refresh) tokens["refresh_token"] = *refresh;
  return Json{{"auth_mode", "chatgpt"},
              {"OPENAI_API_KEY", nullptr},
              {"tokens", tokens},
              {"last_refresh", "2024-01-01T00:00:00+00:00"},
              {"codex_extra", {{"kept", true}}}};
}

// With the default 18000 seconds, the normalised window is 300 minutes.
inline std::string window_body(double used = 42) {
  return Json{{"rate_limit",
               {{"primary_window",
                 {{"used_percent", used}, {"limit_window_seconds", 18000}, {"reset_at", 1700}}}}}}
      .dump();
}

class UsageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trellick-usage-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a writable array
    // and home_ is read from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    state_.codex_home = home_;
    auto client = make_http_client();
    ASSERT_TRUE(client.ok());
    state_.http_client = client.value();
    server_ = std::make_unique<MockHttpServer>([this](const MockRequest& request) {
      // The handler is copied under the lock and called after the lock is released. A test may
      // therefore swap handlers while the server thread is serving, and a handler that itself
      // calls on_usage or on_token does not deadlock on mutex_.
      std::function<MockResponse(const MockRequest&)> handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = request.path == "/oauth/token" ? token_ : usage_;
      }
      // A route with no handler installed answers 404 instead of failing the test directly.
      return handler ? handler(request) : MockResponse::text(404, "no route");
    });
    // Backend and issuer share one URL, so only the request path tells the two endpoints apart.
    options_.chatgpt_backend = server_->url();
    options_.oauth_issuer = server_->url();
    options_.oauth_client_id = "app_TESTCLIENT00000000000000";
    options_.usage_timeout = std::chrono::milliseconds(5000);
    options_.refresh_timeout = std::chrono::milliseconds(5000);
  }

  void TearDown() override {
    // The server is destroyed before the directory is removed, because its handler captures this
    // fixture; the error_code overload keeps a failed removal from throwing during teardown.
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void on_usage(std::function<MockResponse(const MockRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    usage_ = std::move(handler);
  }
  void on_token(std::function<MockResponse(const MockRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(handler);
  }

  // Counts the recorded requests whose path equals the given one exactly.
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const MockRequest& r : server_->requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  size_t usage_requests() const { return count("/backend-api/wham/usage"); }
  size_t token_requests() const { return count("/oauth/token"); }

  // Adds a ChatGPT account with its snapshot; returns its key.
  std::string add_account(const std::string& user, const std::string& account,
                          const std::string& access = "old-access",
                          const std::optional<std::string>& refresh = "old-refresh") {
    const std::string key = key_of(user, account);
    Result<Registry> registry = load_registry(home_);
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
    // returning void, and this one returns the key.
    EXPECT_TRUE(registry.ok());
    // Nothing checks for an existing key, so adding the same user and account twice leaves two
    // registry entries.
    registry->accounts.push_back(new_account(key, "chatgpt", std::nullopt));
    EXPECT_TRUE(save_registry(home_, *registry).ok());
    // The snapshot is written only after the registry is saved, through write_private_file at the
    // account's own auth path.
    write_snapshot(key, chatgpt_auth(user, account, access, refresh));
    return key;
  }

  void write_snapshot(const std::string& key, const Json& auth) {
    EXPECT_TRUE(write_private_file(account_auth_path(home_, key), auth_to_file_text(auth)).ok());
  }

  // Marks the account active and copies its snapshot to auth.json.
  void make_active(const std::string& key) {
    Result<Registry> registry = load_registry(home_);
    // Here ASSERT can be used because the helper returns void, so any failure ends the test at
    // once.
    ASSERT_TRUE(registry.ok());
    ASSERT_TRUE(activate_account(home_, *registry, key).ok());
    ASSERT_TRUE(save_registry(home_, *registry).ok());
  }

  std::filesystem::path snapshot(const std::string& key) const {
    return account_auth_path(home_, key);
  }
  std::filesystem::path live() const { return live_auth_path(home_); }

  std::filesystem::path home_;
  AppState state_;
  UsageFetchOptions options_;
  std::unique_ptr<MockHttpServer> server_;
  // Guards only usage_ and token_, which the server thread reads while the test thread may replace
  // them.
  std::mutex mutex_;
  std::function<MockResponse(const MockRequest&)> usage_;
  std::function<MockResponse(const MockRequest&)> token_;
};

}  // namespace trellick::usage_test
