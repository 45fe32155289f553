// Storing the account a sign-in brought back: files, registry and config.

#include "core/signin/signed_in_account.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/codex_config/config_sync.h"
#include "core/signin/signin_fixture.h"

namespace trellick::testing {
namespace {

// Tests use the fixture's home, state, live(), snapshot(), issued_tokens, seed_chatgpt and
// block_storage_lock.
class SignedInAccountTest : public SignInHome {};

// Lists the entries of one directory, not recursively, whose names start with `prefix`; rfind at
// position 0 tests only the start. An empty prefix matches every entry. The order follows
// directory iteration, so callers only count.
std::vector<std::string> names_starting(const std::filesystem::path& dir,
                                        const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST_F(SignedInAccountTest, NewAccountIsActiveWithTheSameBytesInAuthJsonAndItsSnapshot) {
  // A provider account is active: config.toml holds its managed blocks.
  Registry registry;
  Account provider_account =
      new_account("provider::acme", "provider",
                  Provider{"acme", "https://api.acme.example/v1", "gpt-5.6-sol", "high", {}});
  registry.accounts.push_back(provider_account);
  // Setup: the provider account gets a snapshot, config.toml a line of the user's own, and the
  // account is activated and saved. The check confirms a managed block is present, so its later
  // removal means something.
  ASSERT_TRUE(
      write_private_file(snapshot("provider::acme"), "{\n  \"OPENAI_API_KEY\": \"sk\"\n}\n").ok());
  write_bytes(home.path() / "config.toml", "approval_policy = \"never\"\n");
  ASSERT_TRUE(activate_account(home.path(), registry, "provider::acme").ok());
  ASSERT_TRUE(save_registry(home.path(), registry).ok());
  ASSERT_NE(read_bytes(home.path() / "config.toml").find("trellick provider"), std::string::npos);

  // The empty third argument reappears as the empty refresh_token in the tokens checked below.
  Result<Registry> stored = store_signed_in_account(state, issued_tokens("user-n", "acct-n", ""));
  ASSERT_TRUE(stored.ok()) << stored.error();

  // The key joins the user id and the account id with "::".
  const std::string key = "user-n::acct-n";
  EXPECT_EQ(stored->active_account_key, key);
  EXPECT_EQ(stored->previous_active_account_key, "provider::acme");
  // The new account is appended after the provider account, at index 1.
  ASSERT_EQ(stored->accounts.size(), 2u);
  const Account& added = stored->accounts[1];
  EXPECT_EQ(added.account_key, key);
  EXPECT_EQ(added.chatgpt_user_id, "user-n");
  EXPECT_EQ(added.chatgpt_account_id, "acct-n");
  EXPECT_EQ(added.email, "new.user@example.com");
  EXPECT_EQ(added.plan, "pro");
  EXPECT_EQ(added.auth_mode, "chatgpt");
  EXPECT_FALSE(added.provider.has_value());
  EXPECT_TRUE(added.created_at.has_value());
  EXPECT_TRUE(added.last_used_at.has_value());

  // The live file and the new snapshot must hold the same bytes, both readable and writable by the
  // owner only.
  const std::string bytes = read_bytes(live());
  EXPECT_EQ(read_bytes(snapshot(key)), bytes);
  EXPECT_EQ(file_mode(live()), 0600u);
  EXPECT_EQ(file_mode(snapshot(key)), 0600u);
  const Json auth = Json::parse(bytes);
  // Re-dumping the parsed file must give back the same bytes, so the file was written in exactly
  // dump_file_text's format.
  EXPECT_EQ(bytes, dump_file_text(auth));  // sorted keys, two spaces, final line feed
  EXPECT_EQ(auth["auth_mode"], "chatgpt");
  EXPECT_TRUE(auth["OPENAI_API_KEY"].is_null());
  EXPECT_EQ(auth["tokens"], Json({{"id_token", identity_token("user-n", "acct-n")},
                                  {"access_token", "access-acct-n"},
                                  {"refresh_token", ""},
                                  {"account_id", "acct-n"}}));
  // Requires a UTC time of the form 2-digit fields with optional 3 to 9 fractional digits and an
  // explicit +00:00 offset, not Z.
  EXPECT_TRUE(std::regex_match(auth["last_refresh"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3,9})?\+00:00)")))
      << auth["last_refresh"];

  // The provider's credentials were kept as a backup before the overwrite,
  // the managed blocks are gone, the user's own line stays.
  EXPECT_EQ(names_starting(home.accounts(), "auth.json.bak.").size(), 1u);
  // Only the user's line is left, byte for byte.
  EXPECT_EQ(read_bytes(home.path() / "config.toml"), "approval_policy = \"never\"\n");
  Result<Registry> saved = load_registry(home.path());
  ASSERT_TRUE(saved.ok());
  // The registry reloaded from disk must serialise the same as the one returned.
  EXPECT_EQ(registry_to_file_text(*saved), registry_to_file_text(*stored));
}

// The outgoing account's snapshot must take the live file's current bytes, not the older tokens
// the registry wrote at activation.
TEST_F(SignedInAccountTest, OutgoingAccountKeepsTheTokensCodexRefreshedInAuthJson) {
  Registry registry;
  seed_chatgpt(registry, "user-a", "acct-a", "access-a-old");
  ASSERT_TRUE(activate_account(home.path(), registry, "user-a::acct-a").ok());
  ASSERT_TRUE(save_registry(home.path(), registry).ok());
  // Codex refreshed the active account's tokens in auth.json meanwhile.
  Json refreshed = Json::parse(read_bytes(live()));
  refreshed["tokens"]["access_token"] = "access-a-refreshed-by-codex";
  refreshed["tokens"]["refresh_token"] = "refresh-a-rotated";
  // Written through auth_to_file_text so the snapshot can be compared byte for byte.
  const std::string refreshed_bytes = auth_to_file_text(refreshed);
  write_bytes(live(), refreshed_bytes);

  Result<Registry> stored = store_signed_in_account(state, issued_tokens("user-b", "acct-b"));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->active_account_key, "user-b::acct-b");
  EXPECT_EQ(read_bytes(snapshot("user-a::acct-a")), refreshed_bytes);
  EXPECT_EQ(read_bytes(live()), read_bytes(snapshot("user-b::acct-b")));
}

// Signing in as a stored account updates its entry in place at index 0. The alias and usage are
// kept, email and plan come from the new token, it becomes active, and the account that was active
// is recorded as previous.
TEST_F(SignedInAccountTest, SigningInAgainUpdatesTheStoredAccountAndKeepsItsAliasAndUsage) {
  Registry registry;
  Account again = seed_chatgpt(registry, "user-a", "acct-a", "access-a");
  registry.accounts[0].alias = "Work";
  registry.accounts[0].last_usage = Json{{"plan_type", "plus"}};
  registry.accounts[0].last_usage_at = 1700000100;
  seed_chatgpt(registry, "user-b", "acct-b", "access-b");
  ASSERT_TRUE(activate_account(home.path(), registry, "user-b::acct-b").ok());
  ASSERT_TRUE(save_registry(home.path(), registry).ok());

  Result<Registry> stored = store_signed_in_account(state, issued_tokens("user-a", "acct-a"));
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->accounts.size(), 2u);
  const Account& updated = stored->accounts[0];
  EXPECT_EQ(updated.account_key, again.account_key);
  EXPECT_EQ(updated.alias, "Work");
  EXPECT_EQ(updated.last_usage, (Json{{"plan_type", "plus"}}));
  EXPECT_EQ(updated.last_usage_at, 1700000100);
  EXPECT_EQ(updated.email, "new.user@example.com");
  EXPECT_EQ(updated.plan, "pro");
  EXPECT_EQ(stored->active_account_key, again.account_key);
  EXPECT_EQ(stored->previous_active_account_key, "user-b::acct-b");
  // The snapshot now holds the newly issued access token, replacing "access-a".
  EXPECT_EQ(Json::parse(read_bytes(snapshot(again.account_key)))["tokens"]["access_token"],
            "access-acct-a");
}

// Two refusals: a token whose claims carry only "sub", then a blocked storage lock. Neither writes
// auth.json or the registry.
TEST_F(SignedInAccountTest, RefusalsWriteNothing) {
  const ExchangedTokens no_identity{make_jwt({{"sub", "someone"}}), "access", "refresh"};
  Result<Registry> refused = store_signed_in_account(state, no_identity);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Sign-in completed but the returned identity token was missing account details.");

  // The store must return exactly the error text that block_storage_lock hands back.
  const std::string unusable = block_storage_lock(home.path());
  Result<Registry> locked_out = store_signed_in_account(state, issued_tokens("user-n", "acct-n"));
  ASSERT_FALSE(locked_out.ok());
  EXPECT_EQ(locked_out.error(), unusable);

  EXPECT_FALSE(std::filesystem::exists(live()));
  EXPECT_FALSE(std::filesystem::exists(registry_path(home.path())));
  // The accounts folder may hold at most one entry, whatever block_storage_lock put there.
  EXPECT_TRUE(names_starting(home.accounts(), "").size() <= 1u);  // only what blocks the lock
}

}  // namespace
}  // namespace trellick::testing
