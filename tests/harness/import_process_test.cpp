// Accounts moving in and out through the built trellick-harness: entries
// whose tokens belong to two sign-ins, a token service answering for someone
// else, provider entries that would move a listed account's endpoint, the
// API-key accounts of older registries, an export taken while Codex is
// signed in as someone else, and an auth.json that cannot be written.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/commands_fixture.h"
#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/util/text.h"
#include "harness/harness_process.h"
#include "harness/import_fixture.h"
#include "support/mock_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace trellick::testing {
namespace {

// The three ways a document reaches the harness. kSub2apiFile also goes through the file dialog;
// only the document's shape, built by the test, differs.
enum class Source { kFile, kLink, kSub2apiFile };

// Label for SCOPED_TRACE. The final return covers a value outside the three enumerators.
const char* source_name(Source source) {
  switch (source) {
    case Source::kFile:
      return "from a file";
    case Source::kLink:
      return "by share link";
    case Source::kSub2apiFile:
      return "from a Sub2API document";
  }
  return "";
}

// Imports `document` through the file dialog, or through a share link of
// `share` (which the harness must have been started against).
Json import_through(const HarnessProcess& harness, ShareService& share, const TempHome& home,
                    const Json& document, Source source) {
  // The share service is told to serve the document for kShareId. The harness then fetches it from
  // the link share.url() + /share/<id>, and ShareService answers that fetch on
  // /v1/shares/<id>/export.
  if (source == Source::kLink) {
    share.answer_download(MockResponse::json(200, document.dump()));
    return answer_of(harness.invoke(
        "import_accounts_from_url",
        dump_compact(Json{{"opts", {{"url", share.url() + "/share/" + kShareId}}}})));
  }
  // The file sits beside the temp home rather than inside it, so it never appears in
  // LocalAccounts::files() and cannot disturb the before/after comparisons.
  const std::filesystem::path file =
      home.path().parent_path() / (home.path().filename().string() + "-import.json");
  write_bytes(file, document.dump());
  // The dialog answer must be queued before import_accounts runs, because the command picks its
  // file through the scripted dialog.
  harness.request("POST", "/dialogs", dump_compact(Json{{"path", file.string()}}));
  Json answer = answer_of(harness.invoke("import_accounts"));
  std::filesystem::remove(file);
  return answer;
}

// Exports every account to a file and gives the file's document.
Json export_all(const HarnessProcess& harness, const TempHome& home) {
  // Same placement as the import file: outside the home, queued as the save dialog's answer before
  // export_accounts runs.
  const std::filesystem::path file =
      home.path().parent_path() / (home.path().filename().string() + "-export.json");
  harness.request("POST", "/dialogs", dump_compact(Json{{"path", file.string()}}));
  const Json answer = answer_of(harness.invoke("export_accounts", R"({"opts":null})"));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  Result<Json> document = parse_json(read_bytes(file));
  std::filesystem::remove(file);
  // An unreadable or unparsable file gives a null Json, so the caller's checks fail instead of
  // throwing.
  return document ? document.value() : Json();
}

std::string claims_token(Json auth_claim) {
  return make_jwt(Json{{"https://api.openai.com/auth", std::move(auth_claim)}});
}

Json skipped_entry(size_t position, const std::string& label, const std::string& reason) {
  // Positions count entries from 1. The first entry of a document is reported as position 1, the
  // second as 2.
  return Json{{"label", label}, {"position", position}, {"reason", reason}};
}

// Every file of the home but the registry and its copies, less `added`.
std::map<std::string, std::string> files_less(const LocalAccounts& local, const TempHome& home,
                                              const std::vector<std::string>& added) {
  // files() is read after the import, and the snapshots of the added accounts are dropped from it.
  // Equality with the earlier map then means the import changed no other file.
  std::map<std::string, std::string> files = local.files();
  for (const std::string& key : added) {
    files.erase(std::filesystem::relative(account_auth_path(home.path(), key), home.path()));
  }
  return files;
}

// An entry under the active key A whose identity token names A but whose
// other tokens belong to another sign-in is skipped, from every source, and
// nothing of it is written; the good entry beside it is added.
TEST(ImportProcess, MixedTokenEntriesAreSkippedFromEverySource) {
  const Json a = chatgpt_auth("user-a", "acct-a");
  struct Case {
    const char* name;
    Json credentials;
    bool as_sub2api;  // Sub2API entries carry no account id of their own
  };
  // The first three cases keep A's identity token but swap in an access token naming user-z and
  // acct-z, only acct-z, or only user-z. The first also replaces the refresh token.
  Json z_access = a;
  z_access["tokens"]["access_token"] =
      claims_token({{"chatgpt_user_id", "user-z"}, {"chatgpt_account_id", "acct-z"}});
  z_access["tokens"]["refresh_token"] = "refresh-acct-z";
  Json z_account_only = a;
  z_account_only["tokens"]["access_token"] = claims_token({{"chatgpt_account_id", "acct-z"}});
  Json z_user_only = a;
  z_user_only["tokens"]["access_token"] = claims_token({{"user_id", "user-z"}});
  // Here the identity token names acct-z while tokens.account_id still says acct-a. A Sub2API
  // entry has no place for that stored id, so this case runs only from a file or a link.
  Json id_names_z = chatgpt_auth("user-a", "acct-z");
  id_names_z["tokens"]["account_id"] = "acct-a";  // the stored id says A
  const Case cases[] = {
      {"the access token is another sign-in's", z_access, true},
      {"the access token names another account", z_account_only, true},
      {"the access token names another user", z_user_only, true},
      {"the identity token's own account is another", id_names_z, false},
  };
  ShareService share;
  // Every harness started while this lives sends share requests to this ShareService, which the
  // link source depends on.
  ScopedEnv base("TRELLICK_SHARE_API_BASE", share.url().c_str());
  const Account good = signed_in_record("user-g", "acct-g");
  for (const Case& c : cases) {
    for (const Source source : {Source::kFile, Source::kLink, Source::kSub2apiFile}) {
      if (source == Source::kSub2apiFile && !c.as_sub2api) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + source_name(source));
      // Each case and source gets a fresh home and harness, so no import's writes carry into the
      // next.
      TempHome home;
      LocalAccounts local(home);
      // The mixed entry uses A's own user and account, so it targets the active key. Its alias
      // "Mixed" is the label the skip is reported under.
      Account mixed = signed_in_record("user-a", "acct-a");
      mixed.alias = "Mixed";
      Json document = export_document({account_to_value(mixed), account_to_value(good)},
                                      {{mixed.account_key, c.credentials},
                                       {good.account_key, chatgpt_auth("user-g", "acct-g")}});
      if (source == Source::kSub2apiFile) {
        // Each Sub2API entry carries only a name and the three tokens. Listing "Mixed" first keeps
        // it at position 1, as in the trellick document.
        const auto entry = [](const std::string& name, const Json& auth) {
          return Json{{"platform", "openai"},
                      {"type", "oauth"},
                      {"name", name},
                      {"credentials",
                       {{"id_token", auth["tokens"]["id_token"]},
                        {"access_token", auth["tokens"]["access_token"]},
                        {"refresh_token", auth["tokens"]["refresh_token"]}}}};
        };
        document = Json{
            {"type", "sub2api-data"},
            {"accounts",
             {entry("Mixed", c.credentials), entry("Good", chatgpt_auth("user-g", "acct-g"))}}};
      }
      HarnessProcess harness(home.path());
      ASSERT_TRUE(harness.listening()) << harness.first_line();
      // Both snapshots are taken after the harness has started, so only what the import writes is
      // compared.
      const std::map<std::string, std::string> files_before = local.files();
      const std::vector<Json> records_before = local.local_records();

      const Json answer = import_through(harness, share, home, document, source);
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      EXPECT_EQ(answer["added"], 1);
      EXPECT_EQ(answer["updated"], 0);
      EXPECT_EQ(answer["skipped"], 1);
      // The good entry is still added, and the mixed one is reported at position 1 with reason
      // "identity".
      EXPECT_EQ(answer["skippedEntries"], Json::array({skipped_entry(1, "Mixed", "identity")}));
      // A's snapshot, auth.json and config.toml stay byte-for-byte as they were, and the A and P
      // records are unchanged.
      EXPECT_EQ(files_less(local, home, {good.account_key}), files_before);
      EXPECT_EQ(local.local_records(), records_before);
      // The harness process must exit with status 0.
      EXPECT_EQ(harness.stop(), 0);
    }
  }
}

// The token endpoint and the usage backend in one: the usage backend turns
// away the stored access token, the token endpoint answers as told.
class TokenService {
 public:
  TokenService()
      : server_([this](const MockRequest& request) {
          // The server thread reads answer_ while the test thread replaces it between cases.
          std::lock_guard<std::mutex> hold(mutex_);
          // Every refresh, from any case, gets the answer last set through answer().
          if (request.path == "/oauth/token") return answer_;
          for (const auto& [name, value] : request.headers) {
            // Header names arrive lowercased, and only this exact bearer value is refused with
            // 401. A refreshed token such as "access-new" gets the usage answer, which is why the
            // taken case ends ok:true and expired:false.
            if (name == "authorization" && value == "Bearer access-token") {
              return MockResponse::text(401, "expired");
            }
          }
          return MockResponse::json(200, R"({"rate_limit":{"primary_window":{"used_percent":7,)"
                                         R"("limit_window_seconds":18000,"reset_at":1700}}})");
        }) {}
  std::string url() const { return server_.url(); }
  void answer(MockResponse response) {
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = std::move(response);
  }

 private:
  std::mutex mutex_;
  // Until a test sets an answer, a token refresh gets 500.
  MockResponse answer_ = MockResponse::text(500, "unset");
  MockHttpServer server_;
};

// A refresh whose answer names another sign-in writes nothing: auth.json and
// A's snapshot keep A's own tokens, and A's check says why it failed. Tokens
// that name nobody are taken as before.
TEST(ImportProcess, ATokenServiceAnsweringForAnotherSignInWritesNothing) {
  const std::string z_id = chatgpt_auth("user-z", "acct-z")["tokens"]["id_token"];
  const std::string a_id = chatgpt_auth("user-a", "acct-a")["tokens"]["id_token"];
  const std::string z_access =
      claims_token({{"chatgpt_user_id", "user-z"}, {"chatgpt_account_id", "acct-z"}});
  struct Case {
    const char* name;
    Json tokens;
    bool taken;
  };
  const Case cases[] = {
      {"another sign-in's tokens",
       {{"id_token", z_id}, {"access_token", z_access}, {"refresh_token", "refresh-z"}},
       false},
      {"A's identity token beside another sign-in's access token",
       {{"id_token", a_id}, {"access_token", z_access}, {"refresh_token", "refresh-z"}},
       false},
      {"an access token naming another account, no identity token",
       {{"access_token", claims_token({{"chatgpt_account_id", "acct-z"}})}},
       false},
      {"tokens that name no one", {{"access_token", "access-new"}}, true},
  };
  // The same refusal is expected from check_accounts and from refresh_account_usage.
  const std::string refused =
      "Session expired — sign in again with Add Account. (the token service answered with the "
      "tokens of another account)";
  TokenService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    LocalAccounts local(home);
    // Pointing both the issuer and the backend at the one service makes the usage call fail with
    // 401 for A's stored token. That failure sends the harness to /oauth/token for the case's
    // answer.
    HarnessProcess harness(home.path(),
                           {"--oauth-issuer", service.url(), "--chatgpt-backend", service.url()});
    ASSERT_TRUE(harness.listening()) << harness.first_line();
    // Set after start and before check_accounts; each case overwrites the previous answer.
    service.answer(MockResponse::json(200, c.tokens.dump()));
    const std::map<std::string, std::string> files_before = local.files();

    const Json checked = answer_of(harness.invoke("check_accounts"));
    const Json status = checked["statuses"][local.active_key];
    // Accepted tokens replace the access token in auth.json, and A's snapshot is rewritten to
    // match auth.json byte-for-byte.
    if (c.taken) {
      EXPECT_EQ(status, Json({{"error", nullptr}, {"expired", false}, {"ok", true}}));
      const Json live = parse_json(read_bytes(home.auth())).value();
      EXPECT_EQ(live["tokens"]["access_token"], "access-new");
      EXPECT_EQ(read_bytes(account_auth_path(home.path(), local.active_key)),
                read_bytes(home.auth()));
    } else {
      EXPECT_EQ(status, Json({{"error", refused}, {"expired", true}, {"ok", false}}));
      EXPECT_EQ(answer_of(harness.invoke("refresh_account_usage",
                                         dump_compact(Json{{"accountKey", local.active_key}}))),
                Json({{"error", refused}, {"expired", true}, {"ok", false}}));
      // files() covers auth.json, A's snapshot and config.toml, so a refused refresh must leave
      // every one of them untouched.
      EXPECT_EQ(local.files(), files_before);
    }
    EXPECT_EQ(harness.stop(), 0);
  }
}

// Entries for the listed provider account P (https://api.example.org/v1,
// "sk-local", active): one that would send the key elsewhere is skipped;
// another spelling of the same endpoint is taken and stored as P has it, its
// key trimmed, in registry.json, auth.json and, after a switch, config.toml.
TEST(ImportProcess, ProviderEntriesKeepTheListedAccountsEndpoint) {
  const std::string provider_key = provider_account_key("api.example.org", "sk-local");
  const std::string new_key = provider_account_key("new.example.org", "sk-new");
  struct Case {
    const char* name;
    std::string key;
    std::string base_url;
    std::string api_key;
    std::string reason;           // "" when taken
    std::string stored_base_url;  // when taken
  };
  const Case cases[] = {
      {"http instead of https", provider_key, "http://api.example.org/v1", "sk-local", "endpoint",
       ""},
      {"another path", provider_key, "https://api.example.org/v2", "sk-local", "endpoint", ""},
      {"a path below", provider_key, "https://api.example.org/v1/extra", "sk-local", "endpoint",
       ""},
      {"a query", provider_key, "https://api.example.org/v1?route=x", "sk-local", "endpoint", ""},
      {"another port", provider_key, "https://api.example.org:8443/v1", "sk-local", "identity", ""},
      {"spaces, capitals, the default port and a slash", provider_key,
       "  https://API.Example.ORG:443/v1/  ", " sk-local\n", "", "https://api.example.org/v1"},
      {"the responses path", provider_key, "https://api.example.org/v1/Responses/", "sk-local", "",
       "https://api.example.org/v1"},
      {"a new key with spaces", new_key, " https://new.example.org/v1/ ", " sk-new ", "",
       "https://new.example.org/v1"},
  };
  ShareService share;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    LocalAccounts local(home);
    HarnessProcess harness(home.path());
    ASSERT_TRUE(harness.listening()) << harness.first_line();
    // Making P active first means auth.json holds P's key, so a taken entry for P must also
    // rewrite auth.json.
    ASSERT_EQ(answer_of(harness.invoke(
                  "switch_account", dump_compact(Json{{"accountKey", local.provider_key}})))["ok"],
              true);
    const std::map<std::string, std::string> files_before = local.files();
    const std::vector<Json> records_before = local.local_records();

    // A new ChatGPT entry beside it, so that a skip is named in the answer.
    const Account entry = provider_record(c.key, c.base_url);
    const Account good = signed_in_record("user-g", "acct-g");
    const Json answer =
        import_through(harness, share, home,
                       export_document({account_to_value(entry), account_to_value(good)},
                                       {{c.key, {{"OPENAI_API_KEY", c.api_key}}},
                                        {good.account_key, chatgpt_auth("user-g", "acct-g")}}),
                       Source::kFile);
    if (!c.reason.empty()) {
      // The skipped provider entry is the first of the document and is labelled by its email,
      // "api.example.org".
      EXPECT_EQ(answer["skippedEntries"], Json::array({skipped_entry(1, entry.email, c.reason)}))
          << answer.dump();
      EXPECT_EQ(files_less(local, home, {good.account_key}), files_before);
      EXPECT_EQ(local.local_records(), records_before);
      EXPECT_EQ(harness.stop(), 0);
      continue;
    }
    EXPECT_EQ(answer["skipped"], 0) << answer.dump();
    // For the new key, both it and the good entry are added (2). For P's own key, only the good
    // entry is new (1).
    EXPECT_EQ(answer["added"], c.key == new_key ? 2 : 1);
    // For example, " sk-local\n" must be stored as "sk-local" and " sk-new " as "sk-new".
    const std::string trimmed = trim_unicode(c.api_key);
    const std::string auth_text = auth_to_file_text(Json{{"OPENAI_API_KEY", trimmed}});
    EXPECT_EQ(read_bytes(account_auth_path(home.path(), c.key)), auth_text);
    Result<Registry> registry = load_registry(home.path());
    ASSERT_TRUE(registry.ok());
    const std::optional<size_t> index = find_account_index(registry->accounts, c.key);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(registry->accounts[*index].provider->base_url, c.stored_base_url);
    if (c.key == local.provider_key) {
      EXPECT_EQ(read_bytes(home.auth()), auth_text);
    }

    // Away and back (or to the new account): what Codex is handed.
    ASSERT_EQ(answer_of(harness.invoke("switch_account",
                                       dump_compact(Json{{"accountKey", local.active_key}})))["ok"],
              true);
    ASSERT_EQ(answer_of(harness.invoke("switch_account",
                                       dump_compact(Json{{"accountKey", c.key}})))["ok"],
              true);
    EXPECT_EQ(read_bytes(home.auth()), auth_text);
    const std::string config = read_bytes(home.config());
    EXPECT_NE(config.find("base_url = \"" + c.stored_base_url + "\""), std::string::npos) << config;
    const std::string typed = trim_unicode(c.base_url);
    if (typed != c.stored_base_url) {
      EXPECT_EQ(config.find(typed), std::string::npos) << config;
    }
    EXPECT_EQ(harness.stop(), 0);
  }
}

// An older registry's "apikey" accounts, with and without a provider block,
// go out and come back: into a fresh home all are added; into a home that
// lists them, each is taken only with the local account's API key and
// endpoint.
TEST(ImportProcess, ApiKeyAccountsTravelThroughExportAndImport) {
  // The source home holds A and P plus two "apikey" accounts. bare has no provider block; routed
  // has one for old.example.net.
  TempHome source;
  LocalAccounts local(source);
  Account bare = provider_record("apikey-bare", "https://unused.example.net/v1", "apikey");
  bare.provider.reset();
  const Account routed = provider_record("apikey-routed", "https://old.example.net/v1", "apikey");
  {
    Result<Registry> registry = load_registry(source.path());
    ASSERT_TRUE(registry.ok());
    registry->accounts.push_back(bare);
    registry->accounts.push_back(routed);
    ASSERT_TRUE(save_registry(source.path(), *registry).ok());
    write_bytes(account_auth_path(source.path(), bare.account_key),
                auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-bare"}}));
    write_bytes(account_auth_path(source.path(), routed.account_key),
                auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-routed"}}));
  }
  HarnessProcess exporter(source.path());
  ASSERT_TRUE(exporter.listening()) << exporter.first_line();
  const Json document = export_all(exporter, source);
  EXPECT_EQ(exporter.stop(), 0);
  // The four auths are A, P, bare and routed.
  ASSERT_EQ(document["auths"].size(), 4u) << document.dump();

  ShareService share;
  TempHome fresh;
  HarnessProcess harness(fresh.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  // Into an empty home all four are added, and routed's snapshot arrives with exactly the source's
  // bytes.
  Json answer = import_through(harness, share, fresh, document, Source::kFile);
  EXPECT_EQ(answer["added"], 4) << answer.dump();
  EXPECT_EQ(answer["skipped"], 0);
  EXPECT_EQ(read_bytes(account_auth_path(fresh.path(), routed.account_key)),
            read_bytes(account_auth_path(source.path(), routed.account_key)));

  struct Case {
    const char* name;
    std::string key;
    Json account;
    Json credentials;
    std::string reason;  // "" when taken
  };
  // moved points routed at another endpoint; unrouted drops its provider block altogether.
  Json moved = account_to_value(routed);
  moved["provider"]["base_url"] = "https://evil.test/v1";
  Json unrouted = account_to_value(routed);
  unrouted.erase("provider");
  // Only the same key, even with spaces around it, is taken. Another key is "api_key" and no key
  // is "identity". A moved or removed endpoint is "endpoint". Tokens beside the key are
  // "identity".
  const Case cases[] = {
      {"the same account again",
       bare.account_key,
       account_to_value(bare),
       {{"OPENAI_API_KEY", " sk-bare "}},
       ""},
      {"the same routed account again",
       routed.account_key,
       account_to_value(routed),
       {{"OPENAI_API_KEY", "sk-routed"}},
       ""},
      {"another API key",
       bare.account_key,
       account_to_value(bare),
       {{"OPENAI_API_KEY", "sk-other"}},
       "api_key"},
      {"no API key", bare.account_key, account_to_value(bare), Json::object(), "identity"},
      {"another endpoint",
       routed.account_key,
       moved,
       {{"OPENAI_API_KEY", "sk-routed"}},
       "endpoint"},
      {"no endpoint where the local one has one",
       routed.account_key,
       unrouted,
       {{"OPENAI_API_KEY", "sk-routed"}},
       "endpoint"},
      {"a sign-in's tokens beside the key",
       bare.account_key,
       account_to_value(bare),
       {{"OPENAI_API_KEY", "sk-bare"}, {"tokens", chatgpt_auth("user-a", "acct-a")["tokens"]}},
       "identity"},
  };
  // The harness and fresh home carry over between cases. Each document holds a single entry, so a
  // taken one counts as updated with its snapshot bytes unchanged. A skipped one leaves nothing
  // usable, and the whole import answers ok:false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string snapshot = read_bytes(account_auth_path(fresh.path(), c.key));
    answer = import_through(harness, share, fresh,
                            export_document({c.account}, {{c.key, c.credentials}}), Source::kFile);
    if (c.reason.empty()) {
      EXPECT_EQ(answer["updated"], 1) << answer.dump();
      EXPECT_EQ(answer["skipped"], 0);
      EXPECT_EQ(read_bytes(account_auth_path(fresh.path(), c.key)), snapshot);
    } else {
      EXPECT_EQ(answer,
                Json({{"error", "No account in the file had usable auth data."}, {"ok", false}}));
      EXPECT_EQ(read_bytes(account_auth_path(fresh.path(), c.key)), snapshot);
    }
  }
  // A skipped entry is named with its reason beside one that is taken.
  answer =
      import_through(harness, share, fresh,
                     export_document({account_to_value(bare), moved},
                                     {{bare.account_key, {{"OPENAI_API_KEY", "sk-bare"}}},
                                      {routed.account_key, {{"OPENAI_API_KEY", "sk-routed"}}}}),
                     Source::kFile);
  EXPECT_EQ(answer["skippedEntries"], Json::array({skipped_entry(2, routed.email, "endpoint")}))
      << answer.dump();
  EXPECT_EQ(harness.stop(), 0);
}

// Codex signed in as Z while A is active: the export carries A's own
// snapshot under A's key, and the file imports whole into a fresh home.
TEST(ImportProcess, AnExportWhileAuthJsonNamesAnotherSignInImportsWhole) {
  TempHome home;
  LocalAccounts local(home);
  HarnessProcess harness(home.path());
  ASSERT_TRUE(harness.listening()) << harness.first_line();
  const std::string own = read_bytes(account_auth_path(home.path(), local.active_key));
  // auth.json is rewritten to Z's sign-in after the harness has started, while the registry still
  // names A as active.
  write_bytes(home.auth(), auth_to_file_text(chatgpt_auth("user-z", "acct-z")));
  const Json document = export_all(harness, home);
  EXPECT_EQ(harness.stop(), 0);
  ASSERT_TRUE(document["auths"].contains(local.active_key)) << document.dump();
  // The export's entry for A, turned back into file text, equals A's own snapshot, not the Z
  // sign-in in auth.json.
  EXPECT_EQ(auth_to_file_text(document["auths"][local.active_key]), own);

  ShareService share;
  TempHome fresh;
  HarnessProcess importer(fresh.path());
  ASSERT_TRUE(importer.listening()) << importer.first_line();
  const Json answer = import_through(importer, share, fresh, document, Source::kFile);
  // Every exported auth is added to the empty home and none is skipped.
  EXPECT_EQ(answer["added"], document["auths"].size()) << answer.dump();
  EXPECT_EQ(answer["skipped"], 0);
  EXPECT_EQ(importer.stop(), 0);
}

// The active account's entry when auth.json cannot be written (a directory
// stands in its place): its snapshot and record stay as they were, it is
// counted and named as skipped, and the other entry goes in.
TEST(ImportProcess, TheActiveEntryWhoseAuthJsonWriteFailsLeavesItsSnapshotAsItWas) {
  // Runs once with A's snapshot present and once without it.
  for (const bool had_snapshot : {true, false}) {
    SCOPED_TRACE(had_snapshot ? "with a snapshot" : "without a snapshot");
    TempHome home;
    LocalAccounts local(home);
    if (!had_snapshot) std::filesystem::remove(account_auth_path(home.path(), local.active_key));
    std::filesystem::remove(home.auth());
    // With a directory where auth.json should be, writing auth.json fails.
    std::filesystem::create_directories(home.auth());
    // files() lists this file, so the comparison after the import shows the directory and its
    // content left in place.
    write_bytes(home.auth() / "kept", "x");
    HarnessProcess harness(home.path());
    ASSERT_TRUE(harness.listening()) << harness.first_line();
    const std::map<std::string, std::string> files_before = local.files();
    const std::vector<Json> records_before = local.local_records();

    // An entry for the active A with a new access token and alias "Renewed". Neither the token nor
    // the alias may end up stored.
    Account renewed = signed_in_record("user-a", "acct-a");
    renewed.alias = "Renewed";
    const Account good = signed_in_record("user-g", "acct-g");
    ShareService share;
    const Json answer = import_through(
        harness, share, home,
        export_document(
            {account_to_value(renewed), account_to_value(good)},
            {{renewed.account_key,
              chatgpt_auth("user-a", "acct-a", "someone@example.com", "access-renewed")},
             {good.account_key, chatgpt_auth("user-g", "acct-g")}}),
        Source::kFile);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["added"], 1);
    EXPECT_EQ(answer["updated"], 0);
    // A's entry is counted as skipped at position 1 with reason "auth_write", while the good entry
    // is added.
    EXPECT_EQ(answer["skippedEntries"], Json::array({skipped_entry(1, "Renewed", "auth_write")}));
    EXPECT_EQ(files_less(local, home, {good.account_key}), files_before);
    // A failed auth.json write neither removes an existing snapshot of A nor creates one that was
    // absent.
    EXPECT_EQ(std::filesystem::exists(account_auth_path(home.path(), local.active_key)),
              had_snapshot);
    EXPECT_EQ(local.local_records(), records_before);
    EXPECT_EQ(harness.stop(), 0);
  }
}

}  // namespace
}  // namespace trellick::testing
