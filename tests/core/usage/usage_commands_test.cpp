/*
 * Runs refresh_account_usage, check_accounts and apply_usage_updates against the mock usage server
 * from UsageFixture, then reads the registry back to see what each one stored. The fixture's SetUp
 * makes every usage request succeed with window_body, and each test swaps that handler where it
 * needs failures, held answers or a registry edit made while a request is in flight. Two helpers
 * write credential-less accounts of other auth modes straight into the registry and read one
 * account back as JSON. The tests cover the shape of the JSON answers, fetching no more than four
 * accounts at a time, worker threads that cannot start, accounts removed during a fetch, and
 * failures of the storage lock or of the registry parse.
 */
#include "core/usage/usage_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fs/private_files.h"
#include "core/model/registry_model.h"
#include "core/usage/usage_fixture.h"
#include "support/refused_threads.h"

namespace trellick::usage_test {
namespace {

using namespace std::chrono_literals;

class UsageCommands : public UsageFixture {
 protected:
  void SetUp() override {
    UsageFixture::SetUp();
    on_usage([](const MockRequest&) { return MockResponse::json(200, window_body()); });
  }

  // Appends an account built by new_account for the given auth mode, with no credentials, and
  // saves the registry. The tests below show check_accounts giving such provider and apikey
  // accounts no status and no usage.
  void add_provider_account(const std::string& key, const char* mode) {
    Result<Registry> registry = load_registry(home_);
    ASSERT_TRUE(registry.ok());
    Account account = new_account(key, mode, std::nullopt);
    registry->accounts.push_back(account);
    ASSERT_TRUE(save_registry(home_, *registry).ok());
  }

  // Returns the stored account as JSON, or a null Json when the key is no longer in the registry.
  Json account_value(const std::string& key) {
    Result<Registry> registry = load_registry(home_);
    EXPECT_TRUE(registry.ok());
    const auto index = find_account_index(registry->accounts, key);
    return index ? account_to_value(registry->accounts[*index]) : Json();
  }
};

TEST_F(UsageCommands, RefreshAccountUsageStoresTheSnapshot) {
  const std::string a = add_account("ua", "aa");
  const int64_t before = now_unix_secs();
  // A successful answer has exactly three keys: ok, expired and the registry envelope. The
  // envelope's data matches the registry reloaded after the store.
  const Json answer = refresh_account_usage(state_, a, options_).value();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["expired"], false);
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer["registry"]["ok"], true);

  const Json stored = account_value(a);
  // The stored usage lists every window field, with null for those window_body leaves out.
  EXPECT_EQ(dump_compact(stored["last_usage"]),
            R"({"credits":null,"plan_type":null,"primary":{"resets_at":1700,"used_percent":42.0,)"
            R"("window_minutes":300},"secondary":null})");
  // last_usage_at is taken when the usage is stored, so it cannot be earlier than the time read
  // before the call.
  EXPECT_GE(stored["last_usage_at"].get<int64_t>(), before);
  EXPECT_EQ(answer["registry"]["data"], registry_to_value(*load_registry(home_)));
}

TEST_F(UsageCommands, RefreshAccountUsageFailures) {
  // The account has no refresh token, so the 401 below cannot be recovered by a refresh.
  const std::string a = add_account("ua", "aa", "old-access", std::nullopt);
  on_usage([](const MockRequest&) { return MockResponse::json(401, "{}"); });
  const std::string registry_before = read_text(registry_path(home_));
  Json answer = refresh_account_usage(state_, a, options_).value();
  EXPECT_EQ(
      dump_compact(answer),
      R"x({"error":"Session expired — sign in again with Add Account. (no refresh token stored)","expired":true,"ok":false})x");
  // A failed fetch leaves the registry file byte for byte as it was.
  EXPECT_EQ(read_text(registry_path(home_)), registry_before);

  on_usage([](const MockRequest&) { return MockResponse::json(200, window_body()); });
  // The fetch now succeeds, but the store cannot take the blocked lock. That answer carries only
  // ok and the lock's error text, with no expired key.
  const std::string unusable = testing::block_storage_lock(home_);
  answer = refresh_account_usage(state_, a, options_).value();
  EXPECT_EQ(answer, Json({{"ok", false}, {"error", unusable}}));
  EXPECT_EQ(read_text(registry_path(home_)), registry_before);
}

TEST_F(UsageCommands, RefreshOfARemovedAccountIsNotRecreated) {
  const std::string a = add_account("ua", "aa");
  const std::string b = add_account("ub", "bb");
  // The handler removes the first account, which is a, while a's own usage request is in flight.
  on_usage([&](const MockRequest&) {
    Result<Registry> registry = load_registry(home_);
    registry->accounts.erase(registry->accounts.begin());
    EXPECT_TRUE(save_registry(home_, *registry).ok());
    return MockResponse::json(200, window_body());
  });
  // The fetch still reports ok, but storing its usage must not add a back to the registry.
  const Json answer = refresh_account_usage(state_, a, options_).value();
  EXPECT_EQ(answer["ok"], true);
  const Json accounts = answer["registry"]["data"]["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["account_key"], b);
  // b was never fetched, so its usage stays empty.
  EXPECT_TRUE(account_value(b)["last_usage"].is_null());
}

TEST_F(UsageCommands, CheckAccountsFetchesAtMostFourAtOnce) {
  std::vector<std::string> keys;
  // Six ChatGPT accounts come first, so the provider and apikey accounts land at indexes 6 and 7.
  for (int i = 0; i < 6; ++i) keys.push_back(add_account("u" + std::to_string(i), "a"));
  add_provider_account("provider::x", "provider");
  add_provider_account("apikey::y", "apikey");
  {
    // An account without auth_mode counts as a ChatGPT account.
    Result<Registry> registry = load_registry(home_);
    // Index 5 is keys[5]. It is still fetched and given a status, which is why statuses has six
    // entries.
    registry->accounts[5].auth_mode.reset();
    ASSERT_TRUE(save_registry(home_, *registry).ok());
  }
  // Every answer waits until four requests wait at once: a check that asks
  // one at a time never gets there (and fails at the gate's limit), one that
  // asks more than four at once is seen by max_in_flight.
  on_usage([](const MockRequest&) {
    MockResponse r = MockResponse::json(200, window_body());
    r.held = true;
    return r;
  });
  // The gate opens only once four requests are held at the same time.
  server_->open_gate_when_held(4);

  const Json answer = check_accounts(state_, options_).value();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  // With six accounts, four in flight together shows both that fetches overlap and that they stop
  // at four.
  EXPECT_EQ(server_->max_in_flight(), 4);
  EXPECT_EQ(usage_requests(), 6u);
  ASSERT_EQ(answer["statuses"].size(), 6u);
  for (const std::string& key : keys) {
    EXPECT_EQ(dump_compact(answer["statuses"][key]), R"({"error":null,"expired":false,"ok":true})");
  }
  EXPECT_FALSE(answer["statuses"].contains("provider::x"));
  EXPECT_EQ(answer["registry"]["ok"], true);

  // One storing time for every account updated by the one check.
  const Json first_at = account_value(keys[0])["last_usage_at"];
  ASSERT_TRUE(first_at.is_number_integer());
  for (const std::string& key : keys) EXPECT_EQ(account_value(key)["last_usage_at"], first_at);
  EXPECT_TRUE(account_value("provider::x")["last_usage_at"].is_null());
}

// Workers that cannot start (the process at its thread limit) leave their
// share to the others and to the calling thread: every account is checked,
// and the process goes on.
TEST_F(UsageCommands, CheckAccountsWithWorkersThatCannotStartChecksEveryAccount) {
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(add_account("u" + std::to_string(i), "a"));
  on_usage([](const MockRequest&) { return MockResponse::json(200, window_body()); });
  // allowed is how many worker threads may start before a start is refused. With 0, the calling
  // thread alone must fetch all six accounts.
  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(allowed) + " workers start");
    const size_t requests_before = usage_requests();
    Json answer;
    {
      testing::RefusedThreads refused(allowed);
      answer = check_accounts(state_, options_).value();
      // Exactly one start is refused in each run, whatever the allowance.
      EXPECT_EQ(refused.refused(), 1);
    }
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    // Request counts add up across runs, so the delta shows each account fetched once in this run.
    EXPECT_EQ(usage_requests() - requests_before, keys.size());
    for (const std::string& key : keys) EXPECT_EQ(answer["statuses"][key]["ok"], true) << key;
  }
}

TEST_F(UsageCommands, CheckAccountsReportsFailuresAndKeepsOldUsage) {
  const std::string good = add_account("ug", "g");
  const std::string dead = add_account("ud", "d", "old-access", std::nullopt);
  {
    Result<Registry> registry = load_registry(home_);
    // accounts[1] is the dead account. Giving it old usage lets the test see that a failure keeps
    // it.
    registry->accounts[1].last_usage = Json{{"kept", 1}};
    registry->accounts[1].last_usage_at = 5;
    ASSERT_TRUE(save_registry(home_, *registry).ok());
  }
  on_usage([&](const MockRequest& r) {
    // The dead account is told apart by its chatgpt-account-id header. With no refresh token
    // stored, its 401 ends as expired.
    if (r.header("chatgpt-account-id") == "d") return MockResponse::json(401, "{}");
    return MockResponse::json(200, window_body());
  });
  const Json answer = check_accounts(state_, options_).value();
  EXPECT_EQ(answer["statuses"][good]["ok"], true);
  EXPECT_EQ(
      dump_compact(answer["statuses"][dead]),
      R"x({"error":"Session expired — sign in again with Add Account. (no refresh token stored)","expired":true,"ok":false})x");
  // The failed fetch leaves both last_usage and last_usage_at as they were stored.
  EXPECT_EQ(account_value(dead)["last_usage"], Json({{"kept", 1}}));
  EXPECT_EQ(account_value(dead)["last_usage_at"], 5);
}

TEST_F(UsageCommands, CheckAccountsWithoutChatgptAccountsWritesNothing) {
  add_provider_account("provider::x", "provider");
  const std::string before = read_text(registry_path(home_));
  // A modification time long past: any write, in place or by a rename over
  // the file, gives the file the present one.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  // The modification time is set to 1000000000 seconds, so any later write would move it.
  ASSERT_EQ(::utimensat(AT_FDCWD, registry_path(home_).c_str(), long_ago, 0), 0);
  struct stat st_before {};
  ::stat(registry_path(home_).c_str(), &st_before);

  const Json answer = check_accounts(state_, options_).value();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["statuses"], Json::object());
  EXPECT_EQ(answer["registry"]["ok"], true);
  EXPECT_EQ(read_text(registry_path(home_)), before);
  struct stat st_after {};
  ::stat(registry_path(home_).c_str(), &st_after);
  // Comparing the inode catches a write made by renaming a new file over the registry. The mtime
  // checks catch a write made in place.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(st_after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, 0);
  // With no ChatGPT account there is nothing to fetch.
  EXPECT_EQ(usage_requests(), 0u);
}

TEST_F(UsageCommands, CheckAccountsDoesNotRecreateAnAccountRemovedMeanwhile) {
  const std::string a = add_account("ua", "aa");
  const std::string b = add_account("ub", "bb");
  on_usage([&](const MockRequest& r) {
    // a is removed during its own usage request. The request itself still answers 200.
    if (r.header("chatgpt-account-id") == "aa") {
      Result<Registry> registry = load_registry(home_);
      auto index = find_account_index(registry->accounts, a);
      if (index) registry->accounts.erase(registry->accounts.begin() + *index);
      EXPECT_TRUE(save_registry(home_, *registry).ok());
    }
    return MockResponse::json(200, window_body());
  });
  const Json answer = check_accounts(state_, options_).value();
  EXPECT_EQ(answer["ok"], true);
  // a's status is still ok, but the registry must not regain a, and b keeps the usage it just got.
  EXPECT_EQ(answer["statuses"][a]["ok"], true);
  const Registry stored = *load_registry(home_);
  ASSERT_EQ(stored.accounts.size(), 1u);
  EXPECT_EQ(stored.accounts[0].account_key, b);
  EXPECT_TRUE(stored.accounts[0].last_usage.has_value());
}

TEST_F(UsageCommands, CheckAccountsLockAndLoadFailures) {
  add_account("ua", "aa");
  const std::string unusable = testing::block_storage_lock(home_);
  // With the lock blocked, the answer is ok false plus the lock's error text.
  EXPECT_EQ(check_accounts(state_, options_).value(), Json({{"ok", false}, {"error", unusable}}));
  // The lock file is removed so the next check gets as far as loading the registry.
  std::filesystem::remove(home_ / "accounts" / ".storage.lock");

  // The registry is rewritten as text that is not valid JSON.
  ASSERT_TRUE(write_private_file(registry_path(home_), "{broken").ok());
  const Json answer = check_accounts(state_, options_).value();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"].get<std::string>().rfind("Failed to parse registry.json: ", 0), 0u);
  // A load failure answers with exactly two keys: no statuses and no registry.
  EXPECT_EQ(answer.size(), 2u);
}

TEST_F(UsageCommands, ApplyUsageUpdatesIgnoresUnknownKeysWithoutWriting) {
  add_account("ua", "aa");
  const std::string before = read_text(registry_path(home_));
  // An update for a key no account has is dropped, and with nothing left to change the file is not
  // rewritten.
  Result<Registry> stored = apply_usage_updates(home_, {{"nobody", Json::object()}});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(read_text(registry_path(home_)), before);
}

}  // namespace
}  // namespace trellick::usage_test
