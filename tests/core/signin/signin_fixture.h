/*
 * Gives the sign-in tests a fixture that points an AppState at a fresh temporary Codex home whose
 * accounts directory already exists, plus helpers that build identity tokens and token-exchange
 * results. Tests call seed_chatgpt to add a ChatGPT account to an in-memory Registry and write its
 * per-account auth snapshot. They then use live and snapshot to find the files they check.
 */
#pragma once
// A temporary Codex home with an AppState, and the identity tokens an OAuth
// issuer hands out, for the sign-in tests.

#include <gtest/gtest.h>

#include <string>

#include "core/app/registry_watcher.h"
#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/settings/auth_claims.h"
#include "core/signin/token_exchange.h"
#include "core/state/app_state.h"
#include "support/temp_home.h"

namespace trellick::testing {

// An identity token naming user::account, with an e-mail and a plan.
inline std::string identity_token(const std::string& user, const std::string& account,
                                  const std::string& email = "New.User@Example.com",
                                  const std::string& plan = "Pro") {
  // The ids and plan go under the auth claim and the e-mail under the profile claim, so a test can
  // vary each on its own.
  return make_jwt(
      {{kAuthClaimName,
        {{"chatgpt_user_id", user}, {"chatgpt_account_id", account}, {"chatgpt_plan_type", plan}}},
       {kProfileClaimName, {{"email", email}}}});
}

inline ExchangedTokens issued_tokens(const std::string& user, const std::string& account,
                                     const std::string& refresh = "refresh-new") {
  // The access token is built from the account, so account "a1" gives "access-a1"; the identity
  // token keeps the default e-mail and plan.
  return ExchangedTokens{identity_token(user, account), "access-" + account, refresh};
}

class SignInHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing codex_home at the temporary directory keeps every read and write of the code under
    // test inside it.
    state.codex_home = home.path();
    ASSERT_TRUE(ensure_accounts_dir(home.path()).ok());
  }

  // A ChatGPT account with its snapshot; the live auth.json too when active.
  Account seed_chatgpt(Registry& registry, const std::string& user, const std::string& account,
                       const std::string& access) {
    // The key joins user and account with "::", so "u1" and "a1" give "u1::a1"; the same key names
    // the snapshot file.
    Account record = new_account(user + "::" + account, "chatgpt", std::nullopt);
    record.chatgpt_user_id = user;
    record.chatgpt_account_id = account;
    record.email = user + "@example.com";
    record.created_at = 1700000000;
    // The seeded identity token carries plan "plus" and the record's own e-mail, unlike
    // identity_token's defaults, so a seeded account's token can be told apart from a newly issued
    // one.
    Json auth = {{"auth_mode", "chatgpt"},
                 {"OPENAI_API_KEY", nullptr},
                 {"last_refresh", "2026-01-02T03:04:05+00:00"},
                 {"tokens",
                  {{"id_token", identity_token(user, account, record.email, "plus")},
                   {"access_token", access},
                   {"refresh_token", "refresh-" + access},
                   {"account_id", account}}}};
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in functions returning void.
    EXPECT_TRUE(write_private_file(account_auth_path(home.path(), record.account_key),
                                   auth_to_file_text(auth))
                    .ok());
    // The account is only appended in memory; nothing here saves the registry file.
    registry.accounts.push_back(record);
    return record;
  }

  std::filesystem::path live() const { return live_auth_path(home.path()); }
  std::filesystem::path snapshot(const std::string& key) const {
    return account_auth_path(home.path(), key);
  }

  TempHome home;
  AppState state;
};

}  // namespace trellick::testing
