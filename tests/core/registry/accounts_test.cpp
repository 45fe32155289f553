/*
 * Checks the account registry operations: creating an account, finding one by key, working out its
 * last activity, merging incoming or imported records into stored ones, switching the active
 * account, and syncing the registry with the live auth.json under a temporary home. The pure
 * operations work on an in-memory Registry. sync_registry_with_auth and
 * load_registry_with_recovery also read auth.json and may write a per-account auth snapshot, but
 * they leave the registry file for the caller to save.
 */
#include "core/registry/accounts.h"

#include <gtest/gtest.h>

#include "core/credentials/auth_store.h"
#include "core/registry/registry_store.h"
#include "core/settings/auth_claims.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::file_mode;
using testing::make_jwt;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// Sets only the key, so every time, identity, plan and usage field starts empty.
Account account(const std::string& key) {
  Account a;
  a.account_key = key;
  return a;
}

// auth.json text of a ChatGPT sign-in for user `user` and account `acct`.
std::string chatgpt_auth_text(const std::string& user, const std::string& acct,
                              const std::string& email = "Me@Example.com") {
  // The email is given in mixed case and the plan as "Pro"; the sync tests expect both stored in
  // lowercase.
  Json claims = {
      {"email", email},
      {kAuthClaimName,
       {{"chatgpt_account_id", acct}, {"chatgpt_user_id", user}, {"chatgpt_plan_type", "Pro"}}}};
  Json auth = {
      {"auth_mode", "chatgpt"},
      {"OPENAI_API_KEY", nullptr},
      {"tokens", {{"id_token", make_jwt(claims)}, {"access_token", "a"}, {"refresh_token", "r"}}},
      {"last_refresh", "2025-01-01T00:00:00+00:00"}};
  // auth_to_file_text produces the exact bytes that snapshots are later compared against, so tests
  // write this text rather than a plain dump.
  return auth_to_file_text(auth);
}

TEST(NewAccount, HasOnlyKeyModeProviderAndCreationTime) {
  // new_account sets only the key, auth mode, provider and a creation time, which must fall
  // between the two clock reads around the call.
  int64_t before = now_unix_secs();
  Account a = new_account("k", "provider", Provider{"openai", "https://x", "", std::nullopt, {}});
  EXPECT_EQ(a.account_key, "k");
  EXPECT_EQ(a.auth_mode, "provider");
  ASSERT_TRUE(a.created_at.has_value());
  EXPECT_GE(*a.created_at, before);
  EXPECT_LE(*a.created_at, now_unix_secs());
  EXPECT_TRUE(a.email.empty() && a.alias.empty() && !a.plan && !a.last_used_at && !a.last_usage);
  EXPECT_EQ(a.provider->id, "openai");
  int64_t ms = now_unix_ms();
  // The millisecond clock divided by 1000 must agree with the second clock to within one second.
  EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(now_unix_secs()), 1.0);
}

TEST(FindAccount, FirstByteExactMatch) {
  // Lookup is exact, case-sensitive and returns the first match. "b" appears at indexes 1 and 2
  // and gives 1, while "B" matches only index 3.
  std::vector<Account> list = {account("a"), account("b"), account("b"), account("B")};
  EXPECT_EQ(find_account_index(list, "b"), 1u);
  EXPECT_EQ(find_account_index(list, "B"), 3u);
  EXPECT_EQ(find_account_index(list, "c"), std::nullopt);
}

// With no times set the result is 0. Otherwise it is the largest time present, even a negative
// one: -10 alone gives -10, and then 30 beats both 20 and -10.
TEST(AccountLastActivity, LargestPresentTime) {
  Account a = account("a");
  EXPECT_EQ(account_last_activity(a), 0);
  a.created_at = -10;
  EXPECT_EQ(account_last_activity(a), -10);
  a.last_usage_at = 30;
  a.last_used_at = 20;
  EXPECT_EQ(account_last_activity(a), 30);
}

TEST(UpsertAccount, Table) {
  // The stored record carries last use 200 and usage time 150 but no created_at; each case below
  // compares the incoming record's times against these.
  Account stored = account("k");
  stored.chatgpt_account_id = "stored-id";
  stored.last_used_at = 200;
  stored.plan = "plus";
  stored.last_usage = Json{{"u", 1}};
  stored.last_usage_at = 150;
  stored.extra["s"] = 1;

  {
    // An unknown key is appended after the existing accounts, not inserted.
    SCOPED_TRACE("new key appends");
    Registry r;
    r.accounts = {stored};
    upsert_account(r, account("other"));
    ASSERT_EQ(r.accounts.size(), 2u);
    EXPECT_EQ(r.accounts[1].account_key, "other");
  }
  {
    // Incoming created_at 100 is older than the stored times, so the stored ids, times and plan
    // win. Only fields the stored record lacks are filled: here alias, name, auth mode and
    // provider. Stored extra keys survive.
    SCOPED_TRACE("older incoming only fills");
    Registry r;
    r.accounts = {stored};
    Account incoming = account("k");
    incoming.chatgpt_account_id = "incoming-id";
    incoming.created_at = 100;
    incoming.alias = "work";
    incoming.account_name = "name";
    incoming.plan = "pro";
    incoming.auth_mode = "chatgpt";
    incoming.provider = Provider{"p", "u", "", std::nullopt, {}};
    upsert_account(r, incoming);
    const Account& a = r.accounts[0];
    EXPECT_EQ(a.chatgpt_account_id, "stored-id");
    EXPECT_EQ(a.last_used_at, 200);
    EXPECT_FALSE(a.created_at.has_value());
    EXPECT_EQ(a.alias, "work");
    EXPECT_EQ(a.account_name, "name");
    EXPECT_EQ(a.plan, "plus");
    EXPECT_EQ(a.auth_mode, "chatgpt");
    EXPECT_EQ(a.provider->id, "p");
    EXPECT_EQ(a.extra.count("s"), 1u);
  }
  {
    // With no times on either side, the incoming record replaces the stored one and stored extra
    // keys are dropped. A stored alias still survives an incoming empty alias.
    SCOPED_TRACE("no times at all: incoming replaces");
    Registry r;
    Account s = account("k");
    s.alias = "kept alias";
    s.chatgpt_account_id = "old";
    s.extra["s"] = 1;
    r.accounts = {s};
    Account incoming = account("k");
    incoming.chatgpt_account_id = "new";
    upsert_account(r, incoming);
    EXPECT_EQ(r.accounts[0].chatgpt_account_id, "new");
    EXPECT_EQ(r.accounts[0].alias, "kept alias");
    EXPECT_TRUE(r.accounts[0].extra.empty());
  }
  {
    // Incoming created_at 1000 is newer, so the incoming record's fields replace the stored ones,
    // even clearing plan and last_used_at. The incoming record has no last_usage, so the stored
    // usage stays together with its own time 150 instead of taking 999.
    SCOPED_TRACE("newer incoming without usage keeps stored usage and its time");
    Registry r;
    r.accounts = {stored};
    Account incoming = account("k");
    incoming.created_at = 1000;
    incoming.last_usage_at = 999;
    incoming.alias = "";
    upsert_account(r, incoming);
    const Account& a = r.accounts[0];
    EXPECT_EQ(a.last_usage, (Json{{"u", 1}}));
    EXPECT_EQ(a.last_usage_at, 150);
    EXPECT_EQ(a.created_at, 1000);
    EXPECT_FALSE(a.plan.has_value());  // from the incoming record
    EXPECT_FALSE(a.last_used_at.has_value());
  }
}

// merge_imported_account copies the account ids and email from the import. It keeps the stored
// key, name and last use, and clears auth mode and provider. It takes alias and plan only when the
// import carries them, as the second merge shows.
TEST(MergeImportedAccount, TakesIdentityKeepsHistory) {
  Account stored = account("k");
  stored.alias = "mine";
  stored.plan = "plus";
  stored.account_name = "n";
  stored.last_used_at = 5;
  stored.auth_mode = "chatgpt";
  stored.provider = Provider{"p", "u", "", std::nullopt, {}};
  Account imported = account("other-key");
  imported.chatgpt_account_id = "ia";
  imported.chatgpt_user_id = "iu";
  imported.email = "i@x";
  imported.account_name = "ignored";
  merge_imported_account(stored, imported);
  EXPECT_EQ(stored.account_key, "k");
  EXPECT_EQ(stored.chatgpt_account_id, "ia");
  EXPECT_EQ(stored.email, "i@x");
  EXPECT_EQ(stored.alias, "mine");
  EXPECT_EQ(stored.plan, "plus");
  EXPECT_FALSE(stored.auth_mode.has_value());
  EXPECT_FALSE(stored.provider.has_value());
  EXPECT_EQ(stored.account_name, "n");
  EXPECT_EQ(stored.last_used_at, 5);

  Account imported2 = account("x");
  imported2.alias = "theirs";
  imported2.plan = "pro";
  merge_imported_account(stored, imported2);
  EXPECT_EQ(stored.alias, "theirs");
  EXPECT_EQ(stored.plan, "pro");
}

TEST(SetActiveAccount, Table) {
  Registry base;
  base.accounts = {account("a"), account("b")};
  base.active_account_key = "a";
  base.active_account_activated_at_ms = 1;
  {
    // Activating the key that is already active leaves the activation time and last use untouched.
    SCOPED_TRACE("same key changes nothing");
    Registry r = base;
    set_active_account(r, "a", false);
    EXPECT_EQ(r.active_account_activated_at_ms, 1);
    EXPECT_FALSE(r.accounts[0].last_used_at.has_value());
  }
  {
    // A real switch moves the old key to previous and stamps a new activation time and the
    // target's last_used_at.
    SCOPED_TRACE("switch records previous and times");
    Registry r = base;
    set_active_account(r, "b", false);
    EXPECT_EQ(r.active_account_key, "b");
    EXPECT_EQ(r.previous_active_account_key, "a");
    EXPECT_GT(*r.active_account_activated_at_ms, 1);
    EXPECT_TRUE(r.accounts[1].last_used_at.has_value());
  }
  {
    // Account "a" would become previous, but it was erased from the list, so the previous slot
    // ends empty instead of keeping "old".
    SCOPED_TRACE("deleted previous gives none");
    Registry r = base;
    r.previous_active_account_key = "old";
    r.accounts.erase(r.accounts.begin());
    set_active_account(r, "b", false);
    EXPECT_FALSE(r.previous_active_account_key.has_value());
  }
  {
    // The third argument leaves the previous key as it was. The target key is not checked against
    // the accounts list.
    SCOPED_TRACE("keep previous leaves it alone; unknown key still becomes active");
    Registry r = base;
    r.previous_active_account_key = "zz";
    set_active_account(r, "nobody", true);
    EXPECT_EQ(r.previous_active_account_key, "zz");
    EXPECT_EQ(r.active_account_key, "nobody");
  }
}

// Sync reports no change when auth.json is missing, holds only an API key, is cut short, or names
// an account whose fields are already set. In the last case the registry stays byte-for-byte equal
// even though its stored email differs from the token's, so sync fills fields but does not
// overwrite them.
TEST(SyncRegistryWithAuth, UnchangedCases) {
  TempHome home;
  Registry r;
  EXPECT_FALSE(sync_registry_with_auth(home.path(), r));
  write_bytes(live_auth_path(home.path()), R"({"OPENAI_API_KEY": "sk-x"})");
  EXPECT_FALSE(sync_registry_with_auth(home.path(), r));
  // A 40-character prefix of the auth text does not parse, and it must not add an account.
  write_bytes(live_auth_path(home.path()), chatgpt_auth_text("u", "a").substr(0, 40));
  EXPECT_FALSE(sync_registry_with_auth(home.path(), r));
  EXPECT_TRUE(r.accounts.empty());

  write_bytes(live_auth_path(home.path()), chatgpt_auth_text("u", "a"));
  Account known = account("u::a");
  known.chatgpt_account_id = "a";
  known.chatgpt_user_id = "u";
  known.email = "other@x";
  known.plan = "plus";
  known.auth_mode = "chatgpt";
  r.accounts = {known};
  r.active_account_key = "u::a";
  Registry before = r;
  EXPECT_FALSE(sync_registry_with_auth(home.path(), r));
  EXPECT_EQ(registry_to_file_text(r), registry_to_file_text(before));
}

// The account key is "user::account" from the token claims. The known account with that key gets
// its empty fields filled and becomes active, with "x" as previous. Its existing snapshot is not
// overwritten with the live bytes.
TEST(SyncRegistryWithAuth, FillsEmptyFieldsOfAKnownAccountAndKeepsItsSnapshot) {
  TempHome home;
  write_bytes(live_auth_path(home.path()), chatgpt_auth_text("u", "a"));
  write_bytes(account_auth_path(home.path(), "u::a"), "old snapshot");
  Registry r;
  Account known = account("u::a");
  known.alias = "mine";
  r.accounts = {account("x"), known};
  r.active_account_key = "x";
  EXPECT_TRUE(sync_registry_with_auth(home.path(), r));
  const Account& a = r.accounts[1];
  EXPECT_EQ(a.chatgpt_account_id, "a");
  EXPECT_EQ(a.chatgpt_user_id, "u");
  EXPECT_EQ(a.email, "me@example.com");
  EXPECT_EQ(a.plan, "pro");
  EXPECT_EQ(a.auth_mode, "chatgpt");
  EXPECT_EQ(a.alias, "mine");
  EXPECT_EQ(r.active_account_key, "u::a");
  EXPECT_EQ(r.previous_active_account_key, "x");
  EXPECT_EQ(read_bytes(account_auth_path(home.path(), "u::a")), "old snapshot");
}

// When no account matches, loading adopts the live sign-in as a new account and marks the load
// changed. It becomes active with no previous account.
TEST(SyncRegistryWithAuth, AdoptedAccountGetsTheLiveBytesAsItsSnapshot) {
  TempHome home;
  const std::string live = chatgpt_auth_text("u", "a");
  write_bytes(live_auth_path(home.path()), live);
  auto loaded = load_registry_with_recovery(home.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->changed);
  ASSERT_EQ(loaded->registry.accounts.size(), 1u);
  const Account& a = loaded->registry.accounts[0];
  EXPECT_EQ(a.account_key, "u::a");
  EXPECT_EQ(a.email, "me@example.com");
  EXPECT_EQ(a.plan, "pro");
  EXPECT_EQ(a.auth_mode, "chatgpt");
  EXPECT_TRUE(a.created_at.has_value());
  EXPECT_EQ(loaded->registry.active_account_key, "u::a");
  EXPECT_FALSE(loaded->registry.previous_active_account_key.has_value());

  // The adopted account's snapshot is the live text unchanged. The file has mode 0600 and the
  // accounts directory 0700.
  const auto snapshot = account_auth_path(home.path(), "u::a");
  EXPECT_EQ(read_bytes(snapshot), live);
  EXPECT_EQ(file_mode(snapshot), 0600u);
  EXPECT_EQ(file_mode(home.accounts()), 0700u);
  // Only a snapshot was written; the registry waits for the caller's save.
  EXPECT_FALSE(std::filesystem::exists(registry_path(home.path())));
}

}  // namespace
}  // namespace trellick
