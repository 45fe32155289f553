// login_api and update_provider_account on real temporary Codex homes.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>

#include "core/codex_config/config_sync.h"
#include "core/commands/commands_fixture.h"
#include "core/fs/backups.h"
#include "core/providers/provider_rules.h"

namespace trellick::testing {
namespace {

// Helpers that wrap the two commands' argument shapes and read back the files the commands write.
class ProviderCommandsTest : public CommandsTest {
 protected:
  CommandCall login_api(Json opts) { return call("login_api", Json{{"opts", std::move(opts)}}); }
  CommandCall update(const std::string& key, Json opts) {
    return call("update_provider_account", Json{{"accountKey", key}, {"opts", std::move(opts)}});
  }
  std::string config_text() { return read_bytes(codex_home() / "config.toml"); }
  // The exact text a snapshot or live auth file holds for a file containing only this key.
  static std::string key_file(const std::string& api_key) {
    return auth_to_file_text(Json{{"OPENAI_API_KEY", api_key}});
  }
};

TEST_F(ProviderCommandsTest, LoginApiAddsAndActivatesTheAccount) {
  // The URL, key and name are padded with spaces and the host is in upper case, to show what
  // login_api trims and normalizes.
  CommandCall result = login_api({{"baseUrl", " https://GW.example.com:8443/v1/ "},
                                  {"apiKey", "  sk-secret\t"},
                                  {"name", " ACME Gateway "},
                                  {"providerKind", "openai-compatible"}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  // The account key comes from the lowercased host and port plus the trimmed key. The non-default
  // port 8443 is kept in the key.
  const std::string key = provider_account_key("gw.example.com:8443", "sk-secret");
  Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 1u);
  const Account& account = saved.accounts[0];
  EXPECT_EQ(account.account_key, key);
  EXPECT_EQ(account.auth_mode, "provider");
  // The email field holds "host:port", and account_name holds a fingerprint of the key, never the
  // key itself.
  EXPECT_EQ(account.email, "gw.example.com:8443");
  EXPECT_EQ(account.alias, "ACME Gateway");
  EXPECT_EQ(account.account_name, api_key_fingerprint("sk-secret"));
  EXPECT_TRUE(account.created_at.has_value());
  EXPECT_TRUE(account.chatgpt_account_id.empty());
  ASSERT_TRUE(account.provider);
  // " ACME Gateway " becomes the id "acmegateway": trimmed, lowercased and with the space dropped.
  EXPECT_EQ(account.provider->id, "acmegateway");
  // With no model or effort typed, the defaults are the default model string and "medium".
  EXPECT_EQ(account.provider->model, "gpt-5.6-sol");
  EXPECT_EQ(account.provider->model_reasoning_effort, "medium");
  EXPECT_TRUE(account.provider->extra.empty());
  // A successful login also makes the new account the active one.
  EXPECT_EQ(saved.active_account_key, key);

  // The snapshot and the live auth file get identical text, and both are readable and writable
  // only by the owner (mode 0600).
  EXPECT_EQ(read_bytes(snapshot_path(key)), key_file("sk-secret"));
  EXPECT_EQ(file_mode(snapshot_path(key)), 0600u);
  EXPECT_EQ(read_bytes(auth_path()), key_file("sk-secret"));
  EXPECT_EQ(file_mode(auth_path()), 0600u);
  EXPECT_NE(config_text().find(kProviderBlockStart), std::string::npos);
  EXPECT_NE(config_text().find(account.provider->base_url), std::string::npos);
  // The answer carries the registry exactly as it was saved.
  EXPECT_EQ(result.answer["registry"]["data"], registry_to_value(saved));
}

// The keys differ from row to row, so each login adds a new account. Each row reads
// accounts.back(), the newest one.
TEST_F(ProviderCommandsTest, LoginApiChoosesIdEmailModelAndEffort) {
  struct Case {
    const char* label;
    Json opts;
    std::string id, email, model;
    std::optional<std::string> effort;
  };
  const Case cases[] = {
      {"default port gives the bare host",
       {{"baseUrl", "https://api.example.org:443/v1"}, {"apiKey", "k1"}, {"name", "Mine"}},
       "mine",
       "api.example.org",
       "gpt-5.6-sol",
       "medium"},
      {"no name: slug of the host",
       {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "k2"}},
       "api-example-org",
       "api.example.org",
       "gpt-5.6-sol",
       "medium"},
      {"effort null: none",
       {{"baseUrl", "https://api.example.org/v1"},
        {"apiKey", "k3"},
        {"reasoningEffort", nullptr},
        {"model", "gpt-5.6-sol"}},
       "api-example-org",
       "api.example.org",
       "gpt-5.6-sol",
       std::nullopt},
      {"effort trimmed",
       {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "k4"}, {"reasoningEffort", " high "}},
       "api-example-org",
       "api.example.org",
       "gpt-5.6-sol",
       "high"},
      {"effort blank: none",
       {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "k5"}, {"reasoningEffort", "  "}},
       "api-example-org",
       "api.example.org",
       "gpt-5.6-sol",
       std::nullopt},
      {"custom family never keeps an effort",
       {{"baseUrl", "https://api.example.org/v1"},
        {"apiKey", "k6"},
        {"providerKind", "claude-responses"},
        {"model", " claude-sonnet-4 "},
        {"reasoningEffort", "high"}},
       "api-example-org",
       "api.example.org",
       "claude-sonnet-4",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CommandCall result = login_api(c.opts);
    ASSERT_EQ(result.answer["ok"], true) << result.text;
    Registry saved = read_registry();
    const Account& account = saved.accounts.back();
    EXPECT_EQ(saved.active_account_key, account.account_key);
    EXPECT_EQ(account.email, c.email);
    ASSERT_TRUE(account.provider);
    EXPECT_EQ(account.provider->id, c.id);
    EXPECT_EQ(account.provider->model, c.model);
    EXPECT_EQ(account.provider->model_reasoning_effort, c.effort);
  }
}

// Each row is refused with a plain error answer. Afterwards nothing has been written.
TEST_F(ProviderCommandsTest, LoginApiRefusals) {
  struct Case {
    Json opts;
    const char* error;
  };
  const Case cases[] = {
      {{{"baseUrl", "  "}, {"apiKey", "k"}}, "Endpoint URL and API key are required."},
      {{{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "\u3000 "}},
       "Endpoint URL and API key are required."},
      {Json::object(), "Endpoint URL and API key are required."},
      {{{"baseUrl", "ftp://api.example.org"}, {"apiKey", "k"}},
       "Enter a full endpoint URL such as https://api.example.com/v1"},
      {{{"baseUrl", "https://api.anthropic.com/v1"}, {"apiKey", "k"}},
       "Native Anthropic Messages endpoints are not supported by Codex. Use a "
       "Responses-compatible Claude gateway endpoint."},
      {{{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "k"}, {"name", "!!! ***"}},
       "The provider name contains no usable characters."},
      {{{"baseUrl", "https://api.example.org/v1"},
        {"apiKey", "k"},
        {"providerKind", "custom-responses"}},
       "Model is required for Claude and custom Responses providers."},
      {{{"baseUrl", "https://api.example.org/v1"},
        {"apiKey", "k"},
        {"providerKind", "claude-responses"},
        {"model", " "}},
       "Model is required for Claude and custom Responses providers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts.dump());
    EXPECT_EQ(login_api(c.opts).answer, Json({{"ok", false}, {"error", c.error}}));
  }
  EXPECT_FALSE(std::filesystem::exists(registry_file()));
  EXPECT_FALSE(std::filesystem::exists(auth_path()));
  // Only the storage lock's own file may exist.
  EXPECT_EQ(accounts_files(""), std::vector<std::string>({".storage.lock"}));
}

TEST_F(ProviderCommandsTest, RequiredFieldsAreCheckedBeforeTheLock) {
  // The test thread holds the lock for the whole test. Each call below must still finish within
  // ten seconds, which only happens when its check answers before the command asks for the lock.
  StorageLock::Guard guard = state.storage.acquire();
  auto pending = std::async(std::launch::async, [&] {
    return login_api({{"baseUrl", " "}, {"apiKey", "k"}}).answer;
  });
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get()["error"], "Endpoint URL and API key are required.");
  auto update_pending = std::async(std::launch::async, [&] {
    // There are no opts at all, so the update is refused before any account lookup or lock.
    return call("update_provider_account", Json{{"accountKey", "x"}}).answer;
  });
  ASSERT_EQ(update_pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(update_pending.get()["error"], "API provider update options are required.");
}

// The same URL and key give the same account key. A second login therefore replaces the account
// instead of adding one.
TEST_F(ProviderCommandsTest, LoginApiTwiceKeepsOneAccount) {
  const Json opts = {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-same"}};
  ASSERT_EQ(login_api(opts).answer["ok"], true);
  ASSERT_EQ(login_api(opts).answer["ok"], true);
  Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 1u);
  EXPECT_EQ(saved.active_account_key, saved.accounts[0].account_key);
}

// What the accounts folder holds as backup copies of `name`: file name to bytes.
std::map<std::string, std::string> backup_copies(const TempHome& home, const std::string& name) {
  // Keys each backup copy by file name, so new copies can be found by comparing the name sets from
  // before and after a change.
  std::map<std::string, std::string> copies;
  for (const std::string& file : names_in(home.accounts())) {
    if (is_backup_copy_name(file, name)) copies[file] = read_bytes(home.accounts() / file);
  }
  return copies;
}

// The live files and the registry, as bytes ("" for a missing file).
struct LiveFiles {
  std::string registry, auth, config;
  // The defaulted comparison covers all three files, so a change to any one of them fails the
  // check.
  bool operator==(const LiveFiles&) const = default;
};

TEST_F(ProviderCommandsTest, AChangeThatFailsLeavesRegistryAuthAndConfigAsTheyWere) {
  const auto live = [&] {
    const auto bytes = [](const std::filesystem::path& path) {
      // A missing file reads as "". A file appearing where none was therefore counts as a change.
      return std::filesystem::exists(path) ? read_bytes(path) : std::string();
    };
    return LiveFiles{bytes(registry_file()), bytes(auth_path()),
                     bytes(codex_home() / "config.toml")};
  };
  const Json first = {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-first"}};
  const std::string first_key = provider_account_key("api.example.org", "sk-first");
  // Codex reads config.toml as UTF-8; the config step refuses to edit it.
  const auto break_config = [&] {
    // Called after the prepare step's own login, so setup succeeds and only the change under test
    // meets the invalid byte.
    write_bytes(codex_home() / "config.toml", "model = \"\xff\"\n");
  };
  // Ends in a space, so it is matched as a prefix of the error text.
  const std::string not_utf8 =
      "config.toml in the Codex home is not valid UTF-8 text, so it was left ";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<CommandCall()> change;
    std::string error;            // the answer's text, or its start when it ends in a space
    std::string absent_snapshot;  // a snapshot the change must not leave behind
    std::string kept_snapshot;    // a snapshot that must keep its bytes
  };
  const Case cases[] = {
      {"the very first add, its catalog name too long for the file system", [] {},
       [&] {
         // A 300-character name makes the derived file name too long, so this first add fails with
         // the system's error text.
         return login_api({{"baseUrl", "https://api.example.org/v1"},
                           {"apiKey", "sk-long"},
                           {"name", std::string(300, 'n')},
                           {"model", "house-model-1"},
                           {"providerKind", "custom-responses"}});
       },
       "File name too long (os error 36)", provider_account_key("api.example.org", "sk-long"), ""},
      {"an add beside an active account",
       [&] {
         ASSERT_EQ(login_api(first).answer["ok"], true);
         break_config();
       },
       [&] {
         return login_api({{"baseUrl", "https://other.example.net/v1"}, {"apiKey", "sk-second"}});
       },
       not_utf8, provider_account_key("other.example.net", "sk-second"), first_key},
      {"the active account added again",
       [&] {
         ASSERT_EQ(login_api(first).answer["ok"], true);
         // Gives the active account's snapshot an extra member. A failed re-add that rewrote the
         // snapshot would then show up as changed bytes.
         write_bytes(snapshot_path(first_key),
                     auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-first"}, {"kept", true}}));
         break_config();
       },
       [&] { return login_api(first); }, not_utf8, "", first_key},
      {"a new key on the active account",
       [&] {
         ASSERT_EQ(login_api(first).answer["ok"], true);
         break_config();
       },
       [&] {
         return update(first_key, {{"apiKey", "sk-renewed"}});
       },
       not_utf8, provider_account_key("api.example.org", "sk-renewed"), first_key},
      {"a new model on the active account",
       [&] {
         ASSERT_EQ(login_api(first).answer["ok"], true);
         break_config();
       },
       [&] {
         return update(first_key, {{"model", "gpt-5.6-sol-mini"}});
       },
       not_utf8, "", first_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from an empty home with only the accounts folder, so no row sees an earlier
    // row's files.
    std::filesystem::remove_all(home.path());
    std::filesystem::create_directories(home.accounts());
    c.prepare();
    // Captured after prepare, so the setup's own writes are part of the expected state.
    const LiveFiles before = live();
    const std::string kept =
        c.kept_snapshot.empty() ? std::string() : read_bytes(snapshot_path(c.kept_snapshot));
    const CommandCall answer = c.change();
    EXPECT_EQ(answer.answer["ok"], false) << answer.text;
    const std::string error = answer.answer.value("error", "");
    // A trailing space marks a prefix check, and any other text must match exactly.
    if (c.error.back() == ' ') {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(live(), before);
    if (!c.absent_snapshot.empty()) {
      EXPECT_FALSE(std::filesystem::exists(snapshot_path(c.absent_snapshot)));
    }
    if (!c.kept_snapshot.empty()) {
      EXPECT_EQ(read_bytes(snapshot_path(c.kept_snapshot)), kept);
    }
  }
}

// Backups made during a change must copy only what the user had before it, never a state written
// partway through the change.
TEST_F(ProviderCommandsTest, BackupsAreOnlyOfStatesTheUserHad) {
  const Json first = {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-first"}};
  const std::string first_key = provider_account_key("api.example.org", "sk-first");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<CommandCall()> change;
  };
  const Case cases[] = {
      {"the very first add", [] {}, [&] { return login_api(first); }},
      {"an add beside a listed account",
       [&] {
         Registry listed;
         listed.accounts.push_back(chatgpt_account("user-a", "acct-a"));
         write_registry(listed);
       },
       [&] { return login_api(first); }},
      {"a new key on the active account", [&] { ASSERT_EQ(login_api(first).answer["ok"], true); },
       [&] {
         return update(first_key, {{"apiKey", "sk-renewed"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path());
    std::filesystem::create_directories(home.accounts());
    c.prepare();
    const bool had_registry = std::filesystem::exists(registry_file());
    const std::string user_registry = had_registry ? read_bytes(registry_file()) : "";
    // Records the existing backup names, so only copies made by this change are compared.
    const auto registry_before = backup_copies(home, "registry.json");
    const size_t others_before =
        backup_copies(home, "auth.json").size() + backup_copies(home, "config.toml").size();

    const CommandCall answer = c.change();
    ASSERT_EQ(answer.answer["ok"], true) << answer.text;
    // Of registry.json: one new copy, of the registry the user had, or none
    // at all when there was none; never the change's state in between.
    std::vector<std::string> added;
    // New copies are the names that were not present before the change.
    for (const auto& [name, bytes] : backup_copies(home, "registry.json")) {
      if (!registry_before.count(name)) added.push_back(bytes);
    }
    EXPECT_EQ(added,
              had_registry ? std::vector<std::string>{user_registry} : std::vector<std::string>{});
    // Only when there was no registry beforehand must no new backups of the auth and config files
    // appear either.
    if (!had_registry) {
      EXPECT_EQ(backup_copies(home, "auth.json").size() + backup_copies(home, "config.toml").size(),
                others_before);
    }
  }
}

class ProviderUpdateTest : public ProviderCommandsTest {
 protected:
  // Logs in twice. The old-key account sits at index 0 and the other account at index 1, and the
  // second login leaves the other account active with the old one as previous.
  void SetUp() override {
    ProviderCommandsTest::SetUp();
    ASSERT_EQ(
        login_api({{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-old"}}).answer["ok"],
        true);
    ASSERT_EQ(login_api({{"baseUrl", "https://other.example.net/v1"}, {"apiKey", "sk-other"}})
                  .answer["ok"],
              true);
    old_key = provider_account_key("api.example.org", "sk-old");
    other_key = provider_account_key("other.example.net", "sk-other");
  }
  std::string old_key, other_key;
};

TEST_F(ProviderUpdateTest, NewKeyOnTheActiveAccountRewritesAuthAndConfig) {
  // Switching makes the old account active and the other one previous, so the update below hits
  // the live files.
  ASSERT_EQ(call("switch_account", Json{{"accountKey", old_key}}).answer["ok"], true);
  // Members Codex added to the credentials survive the rewrite.
  write_bytes(auth_path(), auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-old"}, {"extra", 1}}));
  // Counts existing auth backups so that exactly one new copy can be required.
  const size_t backups_before = accounts_files("auth.json.bak.").size();

  CommandCall result = update(old_key, {{"apiKey", " sk-new "}, {"model", "gpt-5.6-sol-mini"}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  const std::string new_key = provider_account_key("api.example.org", "sk-new");
  Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 2u);
  // The account keeps its position, but its key changes with the new API key.
  EXPECT_EQ(saved.accounts[0].account_key, new_key);
  EXPECT_EQ(saved.accounts[0].account_name, api_key_fingerprint("sk-new"));
  EXPECT_EQ(saved.accounts[0].provider->model, "gpt-5.6-sol-mini");
  EXPECT_EQ(saved.active_account_key, new_key);
  EXPECT_EQ(saved.previous_active_account_key, other_key);

  // The extra member from the live file appears in both the new snapshot and the live file, with
  // the new key in place.
  const std::string expected = auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-new"}, {"extra", 1}});
  EXPECT_EQ(read_bytes(snapshot_path(new_key)), expected);
  EXPECT_EQ(read_bytes(auth_path()), expected);
  EXPECT_EQ(file_mode(auth_path()), 0600u);
  EXPECT_EQ(accounts_files("auth.json.bak.").size(), backups_before + 1);
  // The snapshot stored under the old account key is removed once the key changes.
  EXPECT_FALSE(std::filesystem::exists(snapshot_path(old_key)));
  EXPECT_NE(config_text().find("gpt-5.6-sol-mini"), std::string::npos) << config_text();
}

TEST_F(ProviderUpdateTest, ModelOnlyKeepsKeyAndAccount) {
  // Blank key: the stored one is used and the account key stays.
  const std::string before_name = *read_registry().accounts[1].account_name;
  CommandCall result = update(other_key, {{"apiKey", "  "}, {"model", ""}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  Registry saved = read_registry();
  EXPECT_EQ(saved.accounts[1].account_key, other_key);
  EXPECT_EQ(saved.accounts[1].account_name, before_name);
  // An empty model resets the account to the default model.
  EXPECT_EQ(saved.accounts[1].provider->model, "gpt-5.6-sol");
  EXPECT_EQ(read_bytes(snapshot_path(other_key)), key_file("sk-other"));
}

// The updated account is only the previous one, so the live auth and config files must stay as
// they are. The registry's reference to it must follow the new key, though.
TEST_F(ProviderUpdateTest, NewKeyOnThePreviousAccountLeavesLiveFilesAlone) {
  // other is active, old is previous.
  const std::string auth_before = read_bytes(auth_path());
  const std::string config_before = config_text();
  CommandCall result = update(old_key, {{"apiKey", "sk-new"}});
  ASSERT_EQ(result.answer["ok"], true) << result.text;
  const std::string new_key = provider_account_key("api.example.org", "sk-new");
  Registry saved = read_registry();
  EXPECT_EQ(saved.previous_active_account_key, new_key);
  EXPECT_EQ(saved.active_account_key, other_key);
  // No model was given, so the stored model stays.
  EXPECT_EQ(saved.accounts[0].provider->model, "gpt-5.6-sol");
  EXPECT_EQ(read_bytes(auth_path()), auth_before);
  EXPECT_EQ(config_text(), config_before);
  EXPECT_EQ(read_bytes(snapshot_path(new_key)), key_file("sk-new"));
  EXPECT_FALSE(std::filesystem::exists(snapshot_path(old_key)));
}

TEST_F(ProviderUpdateTest, RefusalsWriteNothing) {
  Registry registry = read_registry();
  registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  write_registry(registry);
  // A provider account whose stored credentials lost their key.
  const std::string bare_key = "provider::bare.example::0";
  registry.accounts.push_back(provider_account(bare_key, "x", "https://bare.example/v1"));
  write_registry(registry);
  // The snapshot of this account holds a key of spaces only, which the update treats as missing.
  write_bytes(snapshot_path(bare_key), "{\n  \"OPENAI_API_KEY\": \"  \"\n}\n");

  struct Case {
    std::string key;
    Json opts;
    const char* error;
  };
  const Case cases[] = {
      {old_key, {{"apiKey", "sk-other"}, {"model", "m"}}, nullptr},  // filled below
      {"user-a::acct-a", {{"model", "m"}}, "API provider account not found."},
      {"nobody", {{"model", "m"}}, "API provider account not found."},
      {old_key + " ", {{"model", "m"}}, "API provider account not found."},
      {bare_key, {{"model", "m"}}, "The stored API key is missing. Enter a replacement API key."},
  };
  // The same endpoint and key as another account.
  ASSERT_EQ(
      login_api({{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-taken"}}).answer["ok"],
      true);
  // Read after the extra login, which itself changes the registry and the live auth file. The
  // refusals must leave these exact bytes.
  const std::string registry_with_taken = read_bytes(registry_file());
  const std::string auth_with_taken = read_bytes(auth_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Json opts = c.opts;
    const char* error = c.error;
    if (error == nullptr) {
      // The first row takes the key now held by another account on the same endpoint, which is
      // refused as a duplicate.
      opts["apiKey"] = "sk-taken";
      error = "Another API provider account already uses this endpoint and API key.";
    }
    EXPECT_EQ(update(c.key, opts).answer, Json({{"ok", false}, {"error", error}}));
  }
  EXPECT_EQ(read_bytes(registry_file()), registry_with_taken);
  EXPECT_EQ(read_bytes(auth_path()), auth_with_taken);
  // The row refused as a duplicate left the old account's snapshot untouched.
  EXPECT_EQ(read_bytes(snapshot_path(old_key)), key_file("sk-old"));
}

}  // namespace
}  // namespace trellick::testing
