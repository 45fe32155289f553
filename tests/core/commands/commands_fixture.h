#pragma once
// A real temporary Codex home with an AppState on it, helpers to seed
// accounts with their auth snapshots, and a synchronous way to call a command
// through the dispatcher.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/registry_watcher.h"
#include "core/commands/dispatcher.h"
#include "core/credentials/auth_store.h"
#include "core/fs/private_files.h"
#include "core/http/http_client.h"
#include "core/model/registry_model.h"
#include "core/registry/registry_store.h"
#include "core/state/app_state.h"
#include "core/util/json.h"
#include "support/mock_http_server.h"
#include "support/temp_home.h"

namespace trellick::testing {

// Records every URL; answers a scripted failure when one is set.
class FakeOpener : public Opener {
 public:
  Status open_url(const std::string& url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!failure.empty()) return make_error(failure);
    opened_.push_back(url);
    return ok_status();
  }
  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_;
  }
  std::string failure;

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Answers dialogs from `answers` (first in, first out) and dismisses every
// dialog once none is left; remembers what was asked.
class FakeDialogs : public Dialogs {
 public:
  std::optional<std::string> pick_file(const DialogRequest& request) override {
    std::lock_guard<std::mutex> hold(mutex_);
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<DialogRequest> requests;
  std::deque<std::optional<std::string>> answers;

 private:
  std::mutex mutex_;
};

// No outside service is reachable from unit tests: every request fails as if
// nothing answered.
class UnreachableHttpClient : public HttpClient {
 public:
  HttpResponse send(const HttpRequest&) override {
    HttpResponse response;
    response.failure = HttpFailure::kNoResponse;
    response.error = "Couldn't connect to server";
    return response;
  }
};

// A ChatGPT StoredAuth whose identity token names user and account.
inline Json chatgpt_auth(const std::string& user, const std::string& account,
                         const std::string& email = "someone@example.com",
                         const std::string& access = "access-token") {
  Json claims = {{"email", email},
                 {"https://api.openai.com/auth",
                  {{"chatgpt_user_id", user},
                   {"chatgpt_account_id", account},
                   {"chatgpt_plan_type", "plus"}}}};
  return Json{{"auth_mode", "chatgpt"},
              {"OPENAI_API_KEY", nullptr},
              {"last_refresh", "2026-01-02T03:04:05+00:00"},
              {"tokens",
               {{"id_token", make_jwt(claims)},
                {"access_token", access},
                {"refresh_token", "refresh-" + account},
                {"account_id", account}}}};
}

// The registry record of that ChatGPT account (no snapshot written).
inline Account chatgpt_record(const std::string& user, const std::string& account) {
  Account record;
  record.account_key = user + "::" + account;
  record.chatgpt_user_id = user;
  record.chatgpt_account_id = account;
  record.email = user + "@example.com";
  record.auth_mode = "chatgpt";
  record.created_at = 1700000000;
  return record;
}

struct CommandCall {
  bool rejected = false;
  std::string text;
  Json answer;  // the parsed text when not rejected
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.codex_home = home.path();
    state.opener = opener;
    state.dialogs = dialogs;
    state.http_client = std::make_shared<UnreachableHttpClient>();
    state.settings.share_api_base = "http://127.0.0.1:9";
    state.settings.announcements_endpoint = "http://127.0.0.1:9/v1/announcements";
    // A login_start of the generic command tests gives up at once on a port
    // of its own instead of waiting for a browser on the real one.
    state.settings.login_port = closed_loopback_port();
    state.settings.login_timeout = std::chrono::milliseconds(1);
    std::filesystem::create_directories(home.accounts());
  }

  // The real HTTP client in place of the unreachable one, for tests that
  // talk to loopback mock services.
  void use_real_http_client() {
    auto client = make_http_client();
    ASSERT_TRUE(client.ok()) << client.error();
    state.http_client = client.value();
  }

  const std::filesystem::path& codex_home() const { return home.path(); }
  std::filesystem::path auth_path() const { return live_auth_path(home.path()); }
  std::filesystem::path snapshot_path(const std::string& key) const {
    return account_auth_path(home.path(), key);
  }
  std::filesystem::path registry_file() const { return registry_path(home.path()); }

  // Calls a command and waits for its reply (asynchronous ones included).
  CommandCall call(const std::string& name, std::optional<Json> args = Json::object(),
                   std::optional<std::string> raw = std::nullopt) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    std::future<CommandReply> future = promise->get_future();
    dispatch_command(
        state, name, std::move(args), [promise](CommandReply reply) { promise->set_value(reply); },
        std::move(raw));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    CommandReply reply = future.get();
    CommandCall out{reply.rejected, reply.text, Json()};
    if (!reply.rejected) {
      Result<Json> parsed = parse_json(reply.text);
      EXPECT_TRUE(parsed.ok()) << reply.text;
      if (parsed) out.answer = parsed.value();
    }
    return out;
  }

  // Writes a ChatGPT account's snapshot and returns its record.
  Account chatgpt_account(const std::string& user, const std::string& account,
                          bool with_snapshot = true) {
    Account record = chatgpt_record(user, account);
    if (with_snapshot) {
      EXPECT_TRUE(write_private_file(snapshot_path(record.account_key),
                                     auth_to_file_text(chatgpt_auth(user, account, record.email)))
                      .ok());
    }
    return record;
  }

  Account provider_account(const std::string& key, const std::string& api_key,
                           const std::string& base_url = "https://api.example.org/v1") {
    Account record;
    record.account_key = key;
    record.auth_mode = "provider";
    record.email = "api.example.org";
    record.created_at = 1700000000;
    Provider provider;
    provider.id = "example";
    provider.base_url = base_url;
    provider.model = "gpt-5.6-sol";
    provider.model_reasoning_effort = "medium";
    record.provider = provider;
    EXPECT_TRUE(
        write_private_file(snapshot_path(key), auth_to_file_text(Json{{"OPENAI_API_KEY", api_key}}))
            .ok());
    return record;
  }

  void write_registry(Registry registry) { ASSERT_TRUE(save_registry(home.path(), registry).ok()); }

  Registry read_registry() {
    Result<Registry> loaded = load_registry(home.path());
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    return loaded.ok() ? loaded.value() : Registry{};
  }

  // Names of the files in the accounts directory that start with `prefix`.
  std::vector<std::string> accounts_files(const std::string& prefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home.accounts(), ec)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home;
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  AppState state;
};

}  // namespace trellick::testing
