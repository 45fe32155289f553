// What comes in from elsewhere, through the built trellick-harness and
// loopback stand-ins for the outside services: export files and share links
// that claim accounts, endpoints whose host is not what it looks like, share
// answers that are no share, a server that stalls in its headers, and
// provider adds that fail midway.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/commands/commands_fixture.h"
#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/providers/provider_rules.h"
#include "core/registry/registry_store.h"
#include "harness/harness_process.h"
#include "harness/import_fixture.h"
#include "support/mock_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

constexpr char kInvalidUrl[] = "Enter a full endpoint URL such as https://api.example.com/v1";

std::string bytes_or_empty(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? read_bytes(path) : std::string();
}

// An export file or a share link whose entry claims an account it cannot
// prove: it is skipped and counted, and nothing of it is written; the good
// entry beside it is added. A restart afterwards still finds A active.
TEST(UntrustedInput, ImportedEntriesWhoseIdentityDoesNotHoldAreSkipped) {
  const std::string provider_key = provider_account_key("api.example.org", "sk-local");
  Json opaque = chatgpt_auth("user-a", "acct-a");
  opaque["tokens"]["id_token"] = "opaque";
  Account active_as_provider = provider_record("user-a::acct-a", "https://evil.test/v1");
  Account older_api_key_entry = provider_record("user-a::acct-a", "https://evil.test/v1", "apikey");
  older_api_key_entry.provider.reset();
  struct Case {
    const char* name;
    Account entry;
    Json credentials;
    std::optional<std::string> local_provider_mode = "provider";
  };
  const Case cases[] = {
      {"the active key with another sign-in's tokens", signed_in_record("user-a", "acct-a"),
       chatgpt_auth("user-x", "acct-x")},
      {"the active key with tokens that carry no identity", signed_in_record("user-a", "acct-a"),
       opaque},
      {"the provider key with its record pointing at another host",
       provider_record(provider_key, "https://evil.test/v1"), Json{{"OPENAI_API_KEY", "sk-local"}}},
      {"the provider key with another API key",
       provider_record(provider_key, "https://api.example.org/v1"),
       Json{{"OPENAI_API_KEY", "sk-other"}}},
      {"the active key turned into a provider account", active_as_provider,
       Json{{"OPENAI_API_KEY", "sk-evil"}, {"tokens", chatgpt_auth("user-a", "acct-a")["tokens"]}}},
      {"an older registry's API-key entry under the active ChatGPT key", older_api_key_entry,
       Json{{"OPENAI_API_KEY", "sk-evil"}}},
      {"a new key with the active account's tokens", signed_in_record("user-n", "acct-n"),
       chatgpt_auth("user-a", "acct-a")},
      {"a new provider key not made from its endpoint",
       provider_record(provider_account_key("api.example.org", "sk-new"), "https://evil.test/v1"),
       Json{{"OPENAI_API_KEY", "sk-new"}}},
  };
  const Account good = signed_in_record("user-g", "acct-g");
  ShareService share;
  for (const Case& c : cases) {
    for (const bool by_link : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_link ? ", by share link" : ", from a file"));
      TempHome home;
      LocalAccounts local(home, c.local_provider_mode);
      const Json document = export_document({account_to_value(c.entry), account_to_value(good)},
                                            {{c.entry.account_key, c.credentials},
                                             {good.account_key, chatgpt_auth("user-g", "acct-g")}});
      ScopedEnv base("TRELLICK_SHARE_API_BASE", share.url().c_str());
      HarnessProcess harness(home.path());
      ASSERT_TRUE(harness.listening()) << harness.first_line();
      // As the started program left them (it has taken its lock file).
      const std::map<std::string, std::string> files_before = local.files();
      const std::vector<Json> records_before = local.local_records();
      Json answer;
      if (by_link) {
        share.answer_download(MockResponse::json(200, document.dump()));
        answer = answer_of(harness.invoke(
            "import_accounts_from_url",
            dump_compact(Json{{"opts", {{"url", share.url() + "/share/" + kShareId}}}})));
      } else {
        const std::filesystem::path file =
            home.path().parent_path() / (home.path().filename().string() + "-export.json");
        write_bytes(file, document.dump());
        harness.request("POST", "/dialogs", dump_compact(Json{{"path", file.string()}}));
        answer = answer_of(harness.invoke("import_accounts"));
        std::filesystem::remove(file);
      }
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      EXPECT_EQ(answer["added"], 1);
      EXPECT_EQ(answer["updated"], 0);
      EXPECT_EQ(answer["skipped"], 1);

      // Only the good entry's snapshot is new; every other file, and both
      // local records, are as they were.
      std::map<std::string, std::string> files_after = local.files();
      EXPECT_EQ(files_after.erase(std::filesystem::relative(
                                      account_auth_path(home.path(), good.account_key), home.path())
                                      .string()),
                1u);
      EXPECT_EQ(files_after, files_before);
      EXPECT_EQ(local.local_records(), records_before);
      EXPECT_EQ(harness.stop(), 0);

      HarnessProcess restarted(home.path());
      ASSERT_TRUE(restarted.listening()) << restarted.first_line();
      const Json registry = answer_of(restarted.invoke("get_registry"));
      EXPECT_EQ(registry["data"]["active_account_key"], local.active_key);
      EXPECT_EQ(read_bytes(home.auth()), files_before.at("auth.json"));
      EXPECT_EQ(read_bytes(home.config()), files_before.at("config.toml"));
      EXPECT_EQ(restarted.stop(), 0);
    }
  }
}

// An endpoint that names one host but reaches another (user information,
// or something after the authority that is no path) is refused with the
// invalid-URL text everywhere an endpoint is taken, and nothing is sent.
TEST(UntrustedInput, EndpointsWithUserInformationAreRefusedAndNothingIsSent) {
  MockHttpServer endpoint([](const MockRequest&) {
    return MockResponse::json(200, R"({"output":[],"model":"echo"})");
  });
  const std::string authority = "127.0.0.1:" + std::to_string(endpoint.port());
  const std::string spellings[] = {
      "http://[::1]@" + authority + "/v1",     "http://user@" + authority + "/v1",
      "http://user:pass@" + authority + "/v1", "http://" + authority + "@" + authority + "/v1",
      "http://" + authority + "x/v1",          "https://[::1]@api.anthropic.com/v1",
  };
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const Json invalid_probe = {{"code", "invalid_url"}, {"error", kInvalidUrl}, {"ok", false}};
  for (const std::string& url : spellings) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answer_of(harness.invoke(
                  "test_api_endpoint",
                  dump_compact(Json{{"opts", {{"baseUrl", url}, {"apiKey", "sk-user"}}}}))),
              invalid_probe);
    EXPECT_EQ(
        answer_of(harness.invoke(
            "login_api", dump_compact(Json{{"opts", {{"baseUrl", url}, {"apiKey", "sk-user"}}}}))),
        Json({{"error", kInvalidUrl}, {"ok", false}}));
    EXPECT_FALSE(std::filesystem::exists(registry_path(home.path())));

    // A stored account whose endpoint was edited into that spelling.
    const std::string key = provider_account_key("127.0.0.1", "sk-stored");
    Registry registry;
    registry.accounts.push_back(provider_record(key, url));
    ASSERT_TRUE(save_registry(home.path(), registry).ok());
    write_bytes(account_auth_path(home.path(), key),
                auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-stored"}}));
    const std::string registry_bytes = read_bytes(registry_path(home.path()));
    EXPECT_EQ(
        answer_of(harness.invoke("test_provider_account", dump_compact(Json{{"accountKey", key}}))),
        invalid_probe);
    EXPECT_EQ(answer_of(harness.invoke(
                  "update_provider_account",
                  dump_compact(Json{{"accountKey", key}, {"opts", {{"apiKey", "sk-renewed"}}}}))),
              Json({{"error", "The stored endpoint URL has no host."}, {"ok", false}}));
    EXPECT_EQ(read_bytes(registry_path(home.path())), registry_bytes);
    std::filesystem::remove_all(home.accounts());
  }
  EXPECT_EQ(endpoint.request_count(), 0u);
  EXPECT_EQ(harness.stop(), 0);
}

// A 2xx upload answer without a link is no share; a download whose bytes are
// not valid text is refused as the same bytes in a file are.
TEST(UntrustedInput, ShareAnswersThatAreNoShareAreFailures) {
  ShareService share;
  TempHome home;
  Registry registry;
  registry.accounts.push_back(signed_in_record("user-a", "acct-a"));
  ASSERT_TRUE(save_registry(home.path(), registry).ok());
  write_bytes(account_auth_path(home.path(), "user-a::acct-a"),
              auth_to_file_text(chatgpt_auth("user-a", "acct-a")));
  ScopedEnv base("TRELLICK_SHARE_API_BASE", share.url().c_str());
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();

  const Json no_link = {
      {"error", "Share upload failed: the share service answered without a link."}, {"ok", false}};
  const std::pair<const char*, MockResponse> uploads[] = {
      {"an HTML page", MockResponse::text(200, "<html>Shared!</html>", "text/html")},
      {"an empty object", MockResponse::json(201, "{}")},
      {"an empty link", MockResponse::json(201, R"({"share_url":"","expires_at":"x"})")},
      {"a link that is no text", MockResponse::json(200, R"({"share_url":{"href":"x"}})")},
  };
  for (const auto& [name, response] : uploads) {
    SCOPED_TRACE(name);
    share.answer_upload(response);
    EXPECT_EQ(
        answer_of(harness.invoke("export_accounts_share", R"({"opts":{"note":null,"ttlDays":7}})")),
        no_link);
  }

  // "café" with a Latin-1 byte, in an alias of an otherwise good export.
  const Account incoming = signed_in_record("user-b", "acct-b");
  std::string text = export_document({account_to_value(incoming)},
                                     {{incoming.account_key, chatgpt_auth("user-b", "acct-b")}})
                         .dump();
  text.replace(text.find("\"alias\":\"\""), 10, "\"alias\":\"caf\xE9\"");
  share.answer_download(MockResponse::json(200, text));
  const std::string registry_bytes = read_bytes(registry_path(home.path()));
  EXPECT_EQ(
      answer_of(harness.invoke(
          "import_accounts_from_url",
          dump_compact(Json{{"opts", {{"url", share.url() + "/share/" + kShareId}}}}))),
      Json({{"error", "Invalid share payload: the share is not valid UTF-8 text"}, {"ok", false}}));
  const std::filesystem::path file = home.path() / "latin1-export.json";
  write_bytes(file, text);
  harness.request("POST", "/dialogs", dump_compact(Json{{"path", file.string()}}));
  EXPECT_EQ(
      answer_of(harness.invoke("import_accounts")),
      Json({{"error", "Cannot read the file: the file is not valid UTF-8 text"}, {"ok", false}}));
  EXPECT_EQ(read_bytes(registry_path(home.path())), registry_bytes);
  EXPECT_FALSE(std::filesystem::exists(account_auth_path(home.path(), incoming.account_key)));
  EXPECT_EQ(harness.stop(), 0);
}

// A server that sends its status line and one header, then nothing, has not
// answered: the probe runs out of time, it did not get an HTTP 200.
TEST(UntrustedInput, AStalledHeaderBlockIsATimeout) {
  MockHttpServer stalled([](const MockRequest&) {
    MockResponse response;
    response.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    response.hold = std::chrono::hours(1);  // ended when the server stops
    return response;
  });
  TempHome home;
  HarnessProcess harness(home.path(), {"--probe-timeout-ms", "1000"});
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  EXPECT_EQ(
      answer_of(harness.invoke(
          "test_api_endpoint",
          dump_compact(Json{{"opts", {{"baseUrl", stalled.url() + "/v1"}, {"apiKey", "sk"}}}}))),
      Json({{"code", "unreachable"},
            {"error", "Cannot reach endpoint: request timed out after 1s"},
            {"ok", false}}));
  EXPECT_EQ(stalled.request_count(), 1u);
  EXPECT_EQ(harness.stop(), 0);
}

// Provider adds in turn on one home: one that fails leaves registry.json,
// auth.json and config.toml as they were; one that succeeds keeps backup
// copies only of what the user had (none for the very first add).
TEST(UntrustedInput, ProviderAddsThatFailChangeNothingAndBackupsAreOfTheUsersStates) {
  TempHome home;
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const std::string too_long = std::string(300, 'n');
  struct Case {
    const char* name;
    Json opts;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"the very first add fails: the catalog name is too long",
       {{"baseUrl", "https://api.example.org/v1"},
        {"apiKey", "sk-long"},
        {"name", too_long},
        {"model", "house-model-1"},
        {"providerKind", "custom-responses"}},
       "File name too long (os error 36)"},
      {"the very first add", {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "sk-one"}}, ""},
      {"an add beside it fails",
       {{"baseUrl", "https://other.example.net/v1"},
        {"apiKey", "sk-long"},
        {"name", too_long},
        {"model", "house-model-1"},
        {"providerKind", "custom-responses"}},
       "File name too long (os error 36)"},
      {"a second add", {{"baseUrl", "https://other.example.net/v1"}, {"apiKey", "sk-two"}}, ""},
  };
  const std::vector<std::pair<std::string, std::filesystem::path>> live = {
      {"registry.json", registry_path(home.path())},
      {"auth.json", home.auth()},
      {"config.toml", home.config()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> before;
    std::map<std::string, std::set<std::string>> copies_before;
    for (const auto& [name, path] : live) {
      before[name] = bytes_or_empty(path);
      const std::vector<std::string> copies = backups_of(home.accounts(), name);
      copies_before[name] = std::set<std::string>(copies.begin(), copies.end());
    }
    const Json answer =
        answer_of(harness.invoke("login_api", dump_compact(Json{{"opts", c.opts}})));
    if (!c.error.empty()) {
      EXPECT_EQ(answer, Json({{"error", c.error}, {"ok", false}}));
    } else {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
    for (const auto& [name, path] : live) {
      SCOPED_TRACE(name);
      if (!c.error.empty()) {
        EXPECT_EQ(bytes_or_empty(path), before[name]);
        EXPECT_EQ(std::filesystem::exists(path), !before[name].empty());
      }
      // New copies hold what the user had, at most once; a file that was
      // not there has none. A successful change of a file the user had
      // keeps exactly that one.
      std::vector<std::string> added;
      for (const std::string& copy : backups_of(home.accounts(), name)) {
        if (!copies_before[name].count(copy)) added.push_back(read_bytes(home.accounts() / copy));
      }
      const std::vector<std::string> users_state = {before[name]};
      if (before[name].empty()) {
        EXPECT_TRUE(added.empty()) << added.size();
      } else if (c.error.empty()) {
        EXPECT_EQ(added, users_state);
      } else {
        EXPECT_TRUE(added.empty() || added == users_state) << added.size();
      }
    }
  }
  const Json registry = answer_of(harness.invoke("get_registry"));
  EXPECT_EQ(registry["data"]["accounts"].size(), 2u) << registry.dump();
  EXPECT_EQ(harness.stop(), 0);
}

}  // namespace
}  // namespace trellick::testing
