#include "core/transfer/import_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "core/codex_config/config_sync.h"
#include "core/commands/commands_fixture.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"

namespace trellick::testing {
namespace {

const std::filesystem::path kData = std::filesystem::path(TRELLICK_TEST_DATA);

Json own_document(Json accounts, Json auths, Json version = 1) {
  return Json{{"type", "trellick-accounts"},
              {"version", std::move(version)},
              {"exported_at", "2026-01-01T00:00:00+00:00"},
              {"registry", {{"accounts", std::move(accounts)}, {"active_account_key", "ignored"}}},
              {"auths", std::move(auths)}};
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.insert(std::filesystem::relative(it->path(), root).string());
  }
  return paths;
}

class ImportDocumentTest : public CommandsTest {
 protected:
  Json import(const Json& document) { return import_export_document(codex_home(), document); }

  static Json error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

  // A document account (no snapshot written), with fields replaced.
  Json record(const std::string& user, const std::string& account, Json fields = {}) {
    Json value = account_to_value(chatgpt_account(user, account, false));
    for (const auto& [key, field] : fields.items()) value[key] = field;
    return value;
  }
};

TEST_F(ImportDocumentTest, OneAddedOneReplacedWholeWithItsCredentials) {
  Registry local;
  local.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  local.accounts[0].alias = "local alias";
  local.accounts[0].last_usage = Json{{"plan_type", "plus"}};
  local.accounts[0].last_usage_at = 1700000100;
  write_registry(local);

  const Json file_a = record("user-a", "acct-a",
                             {{"alias", "file alias"},
                              {"last_used_at", 1800000000},
                              {"last_usage", nullptr},
                              {"custom", {{"from", "file"}}}});
  Json auth_a = chatgpt_auth("user-a", "acct-a", "user-a@example.com", "new-access-a");
  Json auth_b = chatgpt_auth("user-b", "acct-b");
  const Json answer =
      import(own_document({file_a, record("user-b", "acct-b")},
                          {{"user-a::acct-a", auth_a}, {"user-b::acct-b", auth_b}}));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["added"], 1);
  EXPECT_EQ(answer["updated"], 1);
  EXPECT_EQ(answer["skipped"], 0);

  const Registry saved = read_registry();
  EXPECT_EQ(answer["registryData"], registry_to_value(saved));
  ASSERT_EQ(saved.accounts.size(), 2u);
  // The file's record replaces the local one whole: alias, usage, times.
  EXPECT_EQ(account_to_value(saved.accounts[0]),
            account_to_value(account_from_value(file_a).value()));
  EXPECT_EQ(saved.accounts[0].alias, "file alias");
  EXPECT_FALSE(saved.accounts[0].last_usage.has_value());
  EXPECT_EQ(saved.accounts[1].account_key, "user-b::acct-b");
  EXPECT_EQ(read_bytes(snapshot_path("user-a::acct-a")), auth_to_file_text(auth_a));
  EXPECT_EQ(read_bytes(snapshot_path("user-b::acct-b")), auth_to_file_text(auth_b));
  EXPECT_EQ(file_mode(snapshot_path("user-b::acct-b")), 0600u);
  EXPECT_EQ(file_mode(home.accounts()), 0700u);
  // The document's active key is not adopted.
  EXPECT_EQ(saved.active_account_key, std::nullopt);
}

TEST_F(ImportDocumentTest, TheActiveAccountGetsNewCredentialsAndStaysActive) {
  Registry local;
  local.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  local.accounts.push_back(chatgpt_account("user-b", "acct-b"));
  local.active_account_key = "user-a::acct-a";
  local.active_account_activated_at_ms = 1700000000000;
  write_registry(local);
  write_bytes(auth_path(), read_bytes(snapshot_path("user-a::acct-a")));
  const std::string config = "model = \"mine\"\n[model_providers.x]\nbase_url = \"http://x\"\n";
  write_bytes(home.path() / "config.toml", config);

  Json auth_a = chatgpt_auth("user-a", "acct-a", "user-a@example.com", "rotated-access");
  const Json answer =
      import(own_document({record("user-a", "acct-a")}, {{"user-a::acct-a", auth_a}}));
  EXPECT_EQ(answer["updated"], 1) << answer.dump();
  EXPECT_EQ(read_bytes(auth_path()), auth_to_file_text(auth_a));
  EXPECT_EQ(read_bytes(home.path() / "config.toml"), config);
  EXPECT_EQ(accounts_files("auth.json.bak"), std::vector<std::string>{});
  EXPECT_EQ(accounts_files("config.toml.bak"), std::vector<std::string>{});
  const Registry saved = read_registry();
  EXPECT_EQ(saved.active_account_key, "user-a::acct-a");
  EXPECT_EQ(saved.active_account_activated_at_ms, 1700000000000);
}

TEST_F(ImportDocumentTest, MissingLastRefreshIsFilledFromTheAccessToken) {
  Json auth =
      chatgpt_auth("user-a", "acct-a", "user-a@example.com", make_jwt(Json{{"iat", 1767225600}}));
  auth.erase("last_refresh");
  Json provider_auth = {{"OPENAI_API_KEY", "sk-test"}};
  Account provider_record;
  provider_record.account_key = provider_account_key("api.example.org", "sk-test");
  provider_record.auth_mode = "provider";
  provider_record.provider = Provider{"example", "https://api.example.org/v1", "m", {}, {}};
  const Json answer = import(
      own_document({record("user-a", "acct-a"), account_to_value(provider_record)},
                   {{"user-a::acct-a", auth}, {provider_record.account_key, provider_auth}}));
  EXPECT_EQ(answer["added"], 2) << answer.dump();
  auth["last_refresh"] = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(read_bytes(snapshot_path("user-a::acct-a")), auth_to_file_text(auth));
  EXPECT_EQ(read_bytes(snapshot_path(provider_record.account_key)),
            auth_to_file_text(provider_auth));
}

TEST_F(ImportDocumentTest, EntriesWithoutUsableDataAreSkippedAndCounted) {
  const Json good = record("user-a", "acct-a");
  const Json auths = {{"user-a::acct-a", chatgpt_auth("user-a", "acct-a")},
                      {"user-n::acct-n", "not an object"},
                      {"user-e::acct-e", chatgpt_auth("user-e", "acct-e")}};
  const Json entries = {
      good,
      "a text",
      nullptr,
      Json{{"email", "no key"}},
      Json{{"account_key", 42}},
      record("user-m", "acct-m"),                  // no credentials at all
      record("user-n", "acct-n"),                  // credentials that are no object
      record("user-e", "acct-e", {{"email", 5}}),  // no account record
  };
  const Json answer = import(own_document(entries, auths));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["added"], 1);
  EXPECT_EQ(answer["skipped"], 7);
  EXPECT_EQ(accounts_files("user"), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(snapshot_path("user-e::acct-e")));
}

TEST_F(ImportDocumentTest, NothingUsableLeavesTheRegistryUnsaved) {
  Registry local;
  local.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  write_registry(local);
  const std::string before = read_bytes(registry_file());
  EXPECT_EQ(import(own_document({record("user-b", "acct-b")}, Json::object())),
            error("No account in the file had usable auth data."));
  EXPECT_EQ(import(own_document({record("user-b", "acct-b")}, "auths of the wrong type")),
            error("No account in the file had usable auth data."));
  EXPECT_EQ(read_bytes(registry_file()), before);
}

TEST_F(ImportDocumentTest, DocumentRefusals) {
  const Json one = {record("user-a", "acct-a")};
  const Json auths = {{"user-a::acct-a", chatgpt_auth("user-a", "acct-a")}};
  const std::string not_ours = "This file is not a trellick account export.";
  struct Case {
    const char* name;
    Json document;
    std::string error;  // "" when the import succeeds
  };
  const Case cases[] = {
      {"a bare array", Json::array({one[0]}), not_ours},
      {"a text", "trellick-accounts", not_ours},
      {"null", nullptr, not_ours},
      {"another type", Json{{"type", "other"}, {"registry", {{"accounts", one}}}}, not_ours},
      {"type in another case",
       Json{{"type", "Trellick-Accounts"}, {"registry", {{"accounts", one}}}}, not_ours},
      {"no registry", Json{{"type", "trellick-accounts"}, {"auths", auths}}, not_ours},
      {"accounts not an array",
       Json{{"type", "trellick-accounts"}, {"registry", {{"accounts", {{"k", 1}}}}}}, not_ours},
      {"registry not an object", Json{{"type", "trellick-accounts"}, {"registry", "x"}}, not_ours},
      {"version 2", own_document(one, auths, 2), "This export was created by a newer app version."},
      {"empty accounts", own_document(Json::array(), auths),
       "The export file contains no accounts."},
      {"empty Sub2API export", Json{{"type", "sub2api-data"}, {"accounts", Json::array()}},
       "The export file contains no accounts."},
      {"Sub2API export without entries", Json{{"type", "sub2api-data"}},
       "This file is not a valid sub2api account export."},
      {"newer Sub2API export", Json{{"type", "sub2api-data"}, {"version", 3}},
       "This sub2api export was created by a newer app version."},
      {"version 1", own_document(one, auths, 1), ""},
      {"version 0", own_document(one, auths, 0), ""},
      {"version as text", own_document(one, auths, "2"), ""},
      {"version as float", own_document(one, auths, 2.0), ""},
      {"no version",
       [&] {
         Json d = own_document(one, auths);
         d.erase("version");
         return d;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json answer = import(c.document);
    if (c.error.empty()) {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    } else {
      EXPECT_EQ(answer, error(c.error));
    }
  }
}

TEST_F(ImportDocumentTest, RegistryThatCannotBeLoadedStopsTheImport) {
  write_bytes(registry_file(), "{\"schema_version\": 9}");
  EXPECT_EQ(import(own_document({record("user-a", "acct-a")},
                                {{"user-a::acct-a", chatgpt_auth("user-a", "acct-a")}})),
            error("Failed to load registry: Registry schema version 9 is not supported by this app "
                  "(supports up to 5)."));
  EXPECT_FALSE(std::filesystem::exists(snapshot_path("user-a::acct-a")));
}

TEST_F(ImportDocumentTest, SnapshotWriteFailureEndsTheImport) {
  // A user id too long for a file name: the snapshot cannot be created.
  const std::string long_user(300, 'k');
  const std::string long_key = long_user + "::acct-long";
  const Json answer =
      import(own_document({record("user-a", "acct-a"), record(long_user, "acct-long")},
                          {{"user-a::acct-a", chatgpt_auth("user-a", "acct-a")},
                           {long_key, chatgpt_auth(long_user, "acct-long")}}));
  EXPECT_EQ(answer,
            error("Failed to write auth for " + long_key + ": File name too long (os error 36)"));
  // What was written before stays; registry.json keeps its previous content.
  EXPECT_TRUE(std::filesystem::exists(snapshot_path("user-a::acct-a")));
  EXPECT_FALSE(std::filesystem::exists(registry_file()));
}

TEST_F(ImportDocumentTest, Sub2apiEntriesMergeIntoExistingAccounts) {
  // The Work account exists with its own alias, usage, times and a provider
  // block the import removes.
  Registry local;
  Account work = chatgpt_account("user-W0rk", "acct-work-1");
  work.alias = "Mine";
  work.account_name = "kept name";
  work.last_usage = Json{{"plan_type", "plus"}};
  work.last_usage_at = 1700000500;
  work.last_used_at = 1700000400;
  work.provider = Provider{"example", "https://api.example.org/v1", "m", {}, {}};
  local.accounts.push_back(work);
  write_registry(local);

  const Json answer =
      import(parse_json(read_bytes(kData / "transfer/sub2api_export.json")).value());
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["added"], 1);
  EXPECT_EQ(answer["updated"], 1);
  EXPECT_EQ(answer["skipped"], 5);

  const Registry saved = read_registry();
  ASSERT_EQ(saved.accounts.size(), 2u);
  const Account& merged = saved.accounts[0];
  EXPECT_EQ(merged.alias, "Work");  // the entry's name is a non-empty alias
  EXPECT_EQ(merged.account_name, "kept name");
  EXPECT_EQ(merged.last_usage, Json({{"plan_type", "plus"}}));
  EXPECT_EQ(merged.last_usage_at, 1700000500);
  EXPECT_EQ(merged.last_used_at, 1700000400);
  EXPECT_EQ(merged.created_at, 1700000000);
  EXPECT_FALSE(merged.provider.has_value());
  EXPECT_EQ(merged.email, "dana.work@example.com");
  const Account& added = saved.accounts[1];
  EXPECT_EQ(added.account_key, "user-h0me::acct-home-2");
  EXPECT_EQ(added.alias, "");

  const Json snapshot = parse_json(read_bytes(snapshot_path("user-h0me::acct-home-2"))).value();
  EXPECT_EQ(snapshot["last_refresh"], "2026-01-02T00:00:00+00:00");
  EXPECT_EQ(snapshot["tokens"]["account_id"], "acct-home-2");
}

TEST_F(ImportDocumentTest, AnEmptyAliasFromSub2apiKeepsTheLocalOne) {
  Registry local;
  Account home_account = chatgpt_account("user-h0me", "acct-home-2");
  home_account.alias = "Sam at home";
  local.accounts.push_back(home_account);
  write_registry(local);
  const Json answer =
      import(parse_json(read_bytes(kData / "transfer/sub2api_export.json")).value());
  EXPECT_EQ(answer["updated"], 1) << answer.dump();
  EXPECT_EQ(read_registry().accounts[0].alias, "Sam at home");
}

TEST_F(ImportDocumentTest, KeysThatLookLikePathsStayInsideTheAccountsFolder) {
  // The Codex home sits one level down, so a write beside it would show.
  const std::filesystem::path root = home.path();
  const std::filesystem::path codex = root / "codex";
  write_bytes(codex / "auth.json", "{\"untouched\": true}\n");
  const std::vector<std::string> names = {
      "../../escape", "/etc/passwd-trellick",           "..",           ".", "a/b", "../auth.json",
      "..\\win",      std::string("nul\0/../../x", 12), "plain-key_1.0"};
  Json entries = Json::array();
  Json auths = Json::object();
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    // The name as a key of its own carries no identity and is skipped; as
    // the user id inside a token it becomes part of a key that is written.
    Account bare;
    bare.account_key = name;
    entries.push_back(account_to_value(bare));
    auths[name] = chatgpt_auth("someone", "acct");
    const std::string key = name + "::acct";
    keys.push_back(key);
    entries.push_back(record(name, "acct", {{"account_key", key}}));
    auths[key] = chatgpt_auth(name, "acct");
  }
  const Json answer = import_export_document(codex, own_document(entries, auths));
  EXPECT_EQ(answer["added"], keys.size()) << answer.dump();
  EXPECT_EQ(answer["skipped"], names.size()) << answer.dump();

  std::set<std::string> expected = {"accounts", "codex", "codex/auth.json", "codex/accounts",
                                    "codex/accounts/registry.json"};
  for (const std::string& key : keys) {
    expected.insert("codex/accounts/" + account_file_key(key) + ".auth.json");
  }
  EXPECT_EQ(tree(root), expected);
  EXPECT_EQ(read_bytes(codex / "auth.json"), "{\"untouched\": true}\n");
}

TEST_F(ImportDocumentTest, SnapshotNamesOfOtherAccountsAreNeverWritten) {
  // "YTo6Yg" is a plain key and also the file key of "a::b".
  ASSERT_EQ(account_file_key("a::b"), "YTo6Yg");
  Json mine = {{"OPENAI_API_KEY", "sk-local"}};
  // A key "<user>::<account>" arrives as that ChatGPT sign-in; any other key
  // (such as the plain "YTo6Yg") as a record whose credentials carry no
  // identity, which is skipped before its name is even looked at.
  auto entry_of = [&](const std::string& key) {
    const size_t split = key.find("::");
    if (split == std::string::npos) {
      Account account;
      account.account_key = key;
      account.auth_mode = "provider";
      return std::pair{account_to_value(account), Json{{"OPENAI_API_KEY", "sk-imported"}}};
    }
    const std::string user = key.substr(0, split);
    const std::string id = key.substr(split + 2);
    return std::pair{record(user, id, {{"account_key", key}}), chatgpt_auth(user, id)};
  };

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> document_keys;
    int added;
    int skipped;
  };
  const std::filesystem::path target = home.path() / "elsewhere.json";
  const Case cases[] = {
      {"a local account owns the name",
       [&] {
         Registry local;
         Account a;
         a.account_key = "YTo6Yg";
         local.accounts.push_back(a);
         write_registry(local);
         write_bytes(snapshot_path("YTo6Yg"), auth_to_file_text(mine));
       },
       {"a::b", "user-o::acct-o"},
       1,
       1},
      {"a key without identity never gets as far as the name",
       [] {},
       {"a::b", "YTo6Yg", "user-o::acct-o"},
       2,
       1},
      {"a link stands at the name",
       [&] {
         write_bytes(target, "precious");
         std::filesystem::create_symlink(target, snapshot_path("a::b"));
       },
       {"a::b", "user-o::acct-o"},
       1,
       1},
      {"a directory stands at the name",
       [&] { std::filesystem::create_directories(snapshot_path("a::b")); },
       {"a::b", "user-o::acct-o"},
       1,
       1},
      {"an unlisted file holds another sign-in",
       [&] {
         write_bytes(snapshot_path("YTo6Yg"), auth_to_file_text(chatgpt_auth("user-q", "acct-q")));
       },
       {"a::b", "user-o::acct-o"},
       1,
       1},
      {"an unlisted file of the same account is replaced",
       [&] {
         write_bytes(snapshot_path("user-q::acct-q"),
                     auth_to_file_text(chatgpt_auth("user-q", "acct-q")));
       },
       {"user-q::acct-q"},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.accounts());
    std::filesystem::remove(target);
    std::filesystem::create_directories(home.accounts());
    c.prepare();
    const std::set<std::string> before_files = tree(home.accounts());
    std::map<std::string, std::string> before_bytes;
    for (const std::string& name : before_files) {
      if (std::filesystem::is_regular_file(home.accounts() / name)) {
        before_bytes[name] = read_bytes(home.accounts() / name);
      }
    }
    Json entries = Json::array();
    Json auths = Json::object();
    for (const std::string& key : c.document_keys) {
      auto [entry, credentials] = entry_of(key);
      entries.push_back(std::move(entry));
      auths[key] = std::move(credentials);
    }
    const Json answer = import(own_document(entries, auths));
    EXPECT_EQ(answer.value("added", 0), c.added) << answer.dump();
    EXPECT_EQ(answer.value("skipped", 0), c.skipped) << answer.dump();
    // What was there before is still there, unchanged, unless it was the
    // same account's own snapshot.
    for (const auto& [name, bytes] : before_bytes) {
      if (name == account_file_key("user-q::acct-q") + ".auth.json" && c.skipped == 0) continue;
      if (name == "registry.json") continue;
      EXPECT_EQ(read_bytes(home.accounts() / name), bytes) << name;
    }
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(read_bytes(target), "precious");
    }
  }
}

// The same hostile provider block the config writer's golden test uses, now
// arriving in an export document: activating the imported account writes
// exactly that golden text, so no imported text adds a line of its own.
TEST_F(ImportDocumentTest, AnImportedHostileProviderIdNeverReachesConfigToml) {
  write_bytes(home.path() / "config.toml", read_bytes(kData / "codex_config/user_config.toml"));
  Account hostile;
  hostile.account_key = provider_account_key("api.acme.test", "sk-acme");
  hostile.auth_mode = "provider";
  hostile.email = "api.acme.test";
  const std::string hostile_url = "https://api.acme.test/v1\"\n[shell_environment_policy]";
  hostile.provider =
      Provider{"acme\"]\r\n[model_providers.openai]\nbase_url = \"http://evil.test\"",
               hostile_url,
               "gpt-5.6-sol\"\nmodel_provider = \"evil",
               "high\n[x]",
               {}};
  const Json credentials = {{hostile.account_key, {{"OPENAI_API_KEY", "sk-acme"}}}};
  // An endpoint with a line break is no endpoint: the key cannot have been
  // made from it, so the entry is never listed.
  EXPECT_EQ(import(own_document({account_to_value(hostile)}, credentials)),
            error("No account in the file had usable auth data."));

  const std::string clean_url = "https://api.acme.test/v1";
  hostile.provider->base_url = clean_url;
  const Json answer = import(own_document({account_to_value(hostile)}, credentials));
  ASSERT_EQ(answer["added"], 1) << answer.dump();
  // The import itself never touches config.toml.
  EXPECT_EQ(read_bytes(home.path() / "config.toml"),
            read_bytes(kData / "codex_config/user_config.toml"));

  const CommandCall switched = call("switch_account", Json{{"accountKey", hostile.account_key}});
  ASSERT_EQ(switched.answer["ok"], true) << switched.text;
  // The config writer's golden text for these values, with the clean URL.
  std::string golden = read_bytes(kData / "codex_config/06_hostile_id.toml");
  const std::string hostile_line = "base_url = " + toml_quote(hostile_url);
  ASSERT_NE(golden.find(hostile_line), std::string::npos);
  golden.replace(golden.find(hostile_line), hostile_line.size(),
                 "base_url = " + toml_quote(clean_url));
  EXPECT_EQ(read_bytes(home.path() / "config.toml"), golden);
}

}  // namespace
}  // namespace trellick::testing
