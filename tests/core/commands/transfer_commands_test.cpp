// The export, share and import commands through the dispatcher, on real
// temporary Codex homes, with scripted dialogs and a loopback share service.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/commands/commands_fixture.h"
#include "core/transfer/transfer_files.h"
#include "core/util/version.h"
#include "support/mock_http_server.h"

namespace trellick::testing {
namespace {

// The single share id the loopback share service issues and serves.
constexpr char kShareId[] = "3b241101-e2bb-4255-8caf-4136c566a962";

// Read before and after an export, so a default name is accepted even if the day changes during
// the call.
std::string today_utc() {
  return utc_date_stamp(std::chrono::system_clock::now());
}

class TransferCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    use_real_http_client();
  }

  // Accounts a (active, in auth.json) and b, and c without any credentials.
  void seed_three() {
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    registry.accounts.push_back(chatgpt_account("user-b", "acct-b"));
    registry.accounts.push_back(chatgpt_account("user-c", "acct-c", false));
    registry.accounts[1].alias = "Team B";
    registry.active_account_key = "user-a::acct-a";
    write_registry(registry);
    // Copies account a's snapshot into the live auth file, so a is both active and live.
    write_bytes(auth_path(), read_bytes(snapshot_path("user-a::acct-a")));
  }

  // Export targets go under "out", which does not exist beforehand. A successful export therefore
  // has to create it.
  std::filesystem::path out(const std::string& name) const { return home.path() / "out" / name; }

  static Json cancelled() { return Json{{"ok", false}, {"cancelled", true}}; }
  static Json error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
};

// Every refusal here comes before any dialog, and both export commands give the same text.
TEST_F(TransferCommandsTest, ExportRefusalsShowNoDialog) {
  struct Case {
    const char* name;
    bool seed;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"empty registry", false, Json::object(), "No accounts to export."},
      {"unknown account", true, Json{{"opts", {{"accountKey", "user-z::acct-z"}}}},
       "Account not found."},
      {"the one account has no credentials", true,
       Json{{"opts", {{"accountKey", "user-c::acct-c"}}}},
       "No usable auth data found for this account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.seed) seed_three();
    for (const char* command : {"export_accounts", "export_accounts_share"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(call(command, c.args).answer, error(c.error));
    }
  }
  // All accounts without credentials.
  std::filesystem::remove(auth_path());
  std::filesystem::remove(snapshot_path("user-a::acct-a"));
  std::filesystem::remove(snapshot_path("user-b::acct-b"));
  EXPECT_EQ(call("export_accounts").answer, error("No accounts had usable auth data to export."));
  EXPECT_EQ(call("export_accounts_share").answer,
            error("No accounts had usable auth data to export."));
  EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(TransferCommandsTest, ExportDismissedWritesNothing) {
  seed_three();
  // No answer is queued, so the fake dialog returns nothing and the export is cancelled.
  EXPECT_EQ(call("export_accounts").answer, cancelled());
  ASSERT_EQ(dialogs->requests.size(), 1u);
  const DialogRequest& request = dialogs->requests[0];
  EXPECT_EQ(request.kind, DialogRequest::Kind::kSave);
  EXPECT_EQ(request.title, "Export accounts");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "JSON");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_FALSE(std::filesystem::exists(home.path() / "out"));
}

// Account c has no credentials. The file keeps all three registry entries but only two auths, and
// the answer lists c's email as missing.
TEST_F(TransferCommandsTest, PartialExportOfAllAccounts) {
  seed_three();
  dialogs->answers.push_back(out("all.json").string());
  const std::string before = today_utc();
  const CommandCall result = call("export_accounts", Json{{"opts", nullptr}});
  const std::string after = today_utc();
  EXPECT_EQ(result.answer, Json({{"ok", true},
                                 {"path", out("all.json").string()},
                                 {"exported", 2},
                                 {"missing", {"user-c@example.com"}},
                                 {"scope", "all"}}));
  const std::string name = *dialogs->requests.at(0).default_name;
  EXPECT_TRUE(name == "trellick-accounts-" + before + ".json" ||
              name == "trellick-accounts-" + after + ".json")
      << name;

  const std::string text = read_bytes(out("all.json"));
  // The file is private to its owner and ends in exactly one newline.
  EXPECT_EQ(file_mode(out("all.json")), 0600u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  const Json document = parse_json(text).value();
  EXPECT_EQ(document["registry"]["accounts"].size(), 3u);
  EXPECT_EQ(document["registry"]["active_account_key"], "user-a::acct-a");
  EXPECT_EQ(document["auths"].size(), 2u);
  // The file is written in dump_file_text's format, so parsing and dumping it again gives the same
  // bytes.
  EXPECT_EQ(dump_file_text(document), text);
}

TEST_F(TransferCommandsTest, SingleExportForEachWayOfNamingTheAccount) {
  seed_three();
  struct Case {
    const char* name;
    Json args;
    std::string title;
    std::string label;  // "" for an export of all accounts
  };
  const Case cases[] = {
      {"key as text", Json{{"opts", " user-b::acct-b "}}, "Export account", "user-b-example.com"},
      {"key as accountKey", Json{{"opts", {{"accountKey", "user-a::acct-a\n"}}}}, "Export account",
       "user-a-example.com"},
      {"empty key means all", Json{{"opts", {{"accountKey", "  "}}}}, "Export accounts", ""},
      {"a key that is no text means all", Json{{"opts", {{"accountKey", 5}}}}, "Export accounts",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the recorded requests makes at(0) this row's dialog.
    dialogs->requests.clear();
    dialogs->answers.push_back(out("one.json").string());
    const CommandCall result = call("export_accounts", c.args);
    ASSERT_EQ(result.answer["ok"], true) << result.text;
    EXPECT_EQ(result.answer["scope"], c.label.empty() ? "all" : "single");
    const DialogRequest& request = dialogs->requests.at(0);
    EXPECT_EQ(request.title, c.title);
    if (!c.label.empty()) {
      EXPECT_EQ(request.default_name->rfind("trellick-account-" + c.label + "-", 0), 0u)
          << *request.default_name;
      const Json document = parse_json(read_bytes(out("one.json"))).value();
      EXPECT_EQ(document["registry"]["accounts"].size(), 1u);
      // A single-account export does not carry the previous active account.
      EXPECT_EQ(document["registry"]["previous_active_account_key"], nullptr);
    }
  }
}

TEST_F(TransferCommandsTest, ExportPathsThatAreNoFilesAndWritesThatFail) {
  seed_three();
  dialogs->answers.push_back("relative.json");
  EXPECT_EQ(call("export_accounts").answer,
            error("Invalid export path: the chosen location is not an absolute file path"));
  // A regular file where a directory of the path should be.
  write_bytes(home.path() / "plain-file", "x");
  // One part of the path is a regular file, so creating the export fails with the system's error.
  dialogs->answers.push_back((home.path() / "plain-file" / "x.json").string());
  EXPECT_EQ(call("export_accounts").answer,
            error("Failed to write export file: Not a directory (os error 20)"));
}

// The import dialog is an open dialog with no default name. Paths it returns are checked for being
// absolute before any read.
TEST_F(TransferCommandsTest, ImportDismissedOrUnreadable) {
  EXPECT_EQ(call("import_accounts").answer, cancelled());
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].kind, DialogRequest::Kind::kOpen);
  EXPECT_EQ(dialogs->requests[0].title, "Import accounts");
  EXPECT_EQ(dialogs->requests[0].default_name, std::nullopt);
  EXPECT_EQ(dialogs->requests[0].filters.at(0).extensions, std::vector<std::string>{"json"});

  dialogs->answers.push_back("not/absolute.json");
  EXPECT_EQ(call("import_accounts").answer,
            error("Invalid import path: the chosen location is not an absolute file path"));
  dialogs->answers.push_back(out("missing.json").string());
  EXPECT_EQ(call("import_accounts").answer,
            error("Cannot read the file: No such file or directory (os error 2)"));
}

TEST_F(TransferCommandsTest, HostileFilesAreRefusedAndTheNextCommandIsAnswered) {
  seed_three();
  const std::string registry_before = read_bytes(registry_file());
  // A provider id holding a quote, a closing bracket and a newline. The file has no auths, so it
  // is refused for lacking credentials before any config is written.
  const std::string hostile_toml =
      R"({"type":"trellick-accounts","registry":{"accounts":[{"account_key":"p","auth_mode":)"
      R"("provider","provider":{"id":"x\"]\n[evil]","base_url":"https://x"}}]},"auths":{}})";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::string error;
  };
  const Case cases[] = {
      {"100,000 levels deep",
       [](const auto& p) { write_bytes(p, std::string(100000, '{') + std::string(100000, '}')); },
       "Cannot read the file: recursion limit exceeded at line 1, column 128"},
      {"invalid UTF-8", [](const auto& p) { write_bytes(p, "{\"a\": \"\xc3\x28\"}"); },
       "Cannot read the file: the file is not valid UTF-8 text"},
      {"over the cap",
       [](const auto& p) {
         // resize_file pads the file with zero bytes past the cap. The size must be checked before
         // the contents are parsed.
         write_bytes(p, "{");
         std::filesystem::resize_file(p, kMaxImportFileBytes + 4096);
       },
       "Cannot read the file: the file is larger than 64 MiB"},
      {"a provider id that would break config.toml, without credentials",
       [&](const auto& p) { write_bytes(p, hostile_toml); },
       "No account in the file had usable auth data."},
      {"truncated", [](const auto& p) { write_bytes(p, "{\"type\": \"trellick-acc"); },
       "Cannot read the file: parse error at line 1, column 23: syntax error while parsing "
       "value - invalid string: missing closing quote; last read: '\"trellick-acc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = out("hostile.json");
    std::filesystem::create_directories(file.parent_path());
    c.write(file);
    dialogs->answers.push_back(file.string());
    EXPECT_EQ(call("import_accounts").answer, error(c.error));
    // The next command is still answered after each refusal.
    EXPECT_EQ(call("get_registry").answer["ok"], true);
  }
  EXPECT_EQ(read_bytes(registry_file()), registry_before);
  // No refused import created a config file.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config.toml"));
}

// Holds the first dialog open until released.
class HeldDialogs : public Dialogs {
 public:
  // Returns the given answer for each pick once release() has been called.
  explicit HeldDialogs(std::string answer) : answer_(std::move(answer)) {}
  // Marks the dialog open and wakes wait_open. It then blocks until release() is called. The
  // predicate also covers a release that happens before this wait starts.
  std::optional<std::string> pick_file(const DialogRequest&) override {
    std::unique_lock<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
    return answer_;
  }
  // Returns once some pick_file call has started and is holding.
  void wait_open() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return open_; });
  }
  // Lets the held pick through, along with any later ones.
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::string answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool released_ = false;
};

TEST_F(TransferCommandsTest, TheStorageLockIsFreeWhileTheImportDialogIsOpen) {
  seed_three();
  // First writes an export of accounts a and b, so the held import has a real file to read.
  dialogs->answers.push_back(out("two.json").string());
  ASSERT_EQ(call("export_accounts").answer["ok"], true);

  auto held = std::make_shared<HeldDialogs>(out("two.json").string());
  state.dialogs = held;
  std::promise<CommandReply> import_reply;
  dispatch_command(state, "import_accounts", Json::object(),
                   [&import_reply](CommandReply reply) { import_reply.set_value(reply); });
  // The import is now parked inside its dialog, with its reply still pending.
  held->wait_open();
  // A command that takes the storage lock completes meanwhile.
  EXPECT_EQ(call("switch_account", Json{{"accountKey", "user-b::acct-b"}}).answer["ok"], true);
  held->release();
  std::future<CommandReply> future = import_reply.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Json answer = parse_json(future.get().text).value();
  // Both accounts already exist, so they count as updated rather than added.
  EXPECT_EQ(answer["updated"], 2) << answer.dump();
  // The import never changes which account is active.
  EXPECT_EQ(answer["registry"]["data"]["active_account_key"], "user-b::acct-b");
}

TEST_F(TransferCommandsTest, ExportThenImportIntoAnEmptyHomeThenSwitchGivesTheSameAuthJson) {
  // Credentials with members Codex may add and non-ASCII text.
  Registry registry;
  registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
  registry.accounts.push_back(chatgpt_account("user-b", "acct-b"));
  // Non-ASCII text and extra members, to show they survive the export, import and switch
  // unchanged.
  Json special = chatgpt_auth("user-b", "acct-b", "b@example.com", "access-ü-日本");
  special["codex_extra"] = {{"z", 1.5}, {"a", {1, 2, 3}}};
  ASSERT_TRUE(write_private_file(snapshot_path("user-b::acct-b"), auth_to_file_text(special)).ok());
  write_registry(registry);
  dialogs->answers.push_back(out("move.json").string());
  ASSERT_EQ(call("export_accounts").answer["exported"], 2);

  // Switching on this machine shows what auth.json must hold.
  std::map<std::string, std::string> expected;
  for (const char* key : {"user-a::acct-a", "user-b::acct-b"}) {
    ASSERT_EQ(call("switch_account", Json{{"accountKey", key}}).answer["ok"], true);
    expected[key] = read_bytes(auth_path());
  }

  TempHome other;
  AppState moved;
  moved.codex_home = other.path();
  // A fresh state on another home, sharing only the HTTP client and the exported file.
  moved.http_client = state.http_client;
  auto other_dialogs = std::make_shared<FakeDialogs>();
  other_dialogs->answers.push_back(out("move.json").string());
  moved.dialogs = other_dialogs;
  // Dispatches on the new state and blocks until the reply arrives, then parses its text.
  auto run = [&moved](const std::string& name, Json args) {
    std::promise<CommandReply> reply;
    dispatch_command(moved, name, std::move(args),
                     [&reply](CommandReply r) { reply.set_value(r); });
    return parse_json(reply.get_future().get().text).value();
  };
  const Json imported = run("import_accounts", Json::object());
  EXPECT_EQ(imported["added"], 2) << imported.dump();
  EXPECT_EQ(imported["registry"]["ok"], true);
  for (const auto& [key, bytes] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(run("switch_account", Json{{"accountKey", key}})["ok"], true);
    // The second home's live auth file after a switch matches this machine's byte for byte, and is
    // also private.
    EXPECT_EQ(read_bytes(live_auth_path(other.path())), bytes);
    EXPECT_EQ(file_mode(live_auth_path(other.path())), 0600u);
  }
}

// A share service on loopback: keeps what is uploaded, serves it back.
class ShareService {
 public:
  // server_ is declared last, so the mutex and stored document exist before the server is built.
  // It is also destroyed first, so it stops before they go away.
  ShareService() : server_([this](const MockRequest& request) { return answer(request); }) {}

  std::string url() const { return server_.url(); }
  std::vector<MockRequest> requests() const { return server_.requests(); }

 private:
  // A POST to /v1/shares keeps the body's "export" member and returns links on a host other than
  // this server. A GET of the export is answered only after an upload. Everything else gets a 404.
  MockResponse answer(const MockRequest& request) {
    // Handler calls share stored_, so each one takes the mutex.
    std::lock_guard<std::mutex> hold(mutex_);
    if (request.method == "POST" && request.path == "/v1/shares") {
      Result<Json> body = parse_json(request.body);
      if (!body) return MockResponse::json(400, R"({"error":"Body is not JSON."})");
      stored_ = body.value()["export"].dump();
      return MockResponse::json(
          201, Json{{"share_url", std::string("https://share.example.test/share/") + kShareId},
                    {"import_url",
                     std::string("https://share.example.test/v1/shares/") + kShareId + "/export"},
                    {"expires_at", "2026-03-21T10:00:00Z"}}
                   .dump());
    }
    if (request.method == "GET" &&
        request.path == std::string("/v1/shares/") + kShareId + "/export" && !stored_.empty()) {
      return MockResponse::json(200, stored_);
    }
    return MockResponse::json(404, R"({"error":"not found"})");
  }

  std::mutex mutex_;
  std::string stored_;
  MockHttpServer server_;
};

TEST_F(TransferCommandsTest, ShareThenImportByTheReturnedLink) {
  seed_three();
  ShareService service;
  // The trailing slash still yields the target "/v1/shares".
  state.settings.share_api_base = service.url() + "/";
  const CommandCall shared =
      call("export_accounts_share",
           Json{{"opts", {{"note", nullptr}, {"ttlDays", 7}, {"accountKey", "user-b::acct-b"}}}});
  EXPECT_EQ(shared.answer,
            Json({{"ok", true},
                  {"shareUrl", std::string("https://share.example.test/share/") + kShareId},
                  {"importUrl",
                   std::string("https://share.example.test/v1/shares/") + kShareId + "/export"},
                  {"expiresAt", "2026-03-21T10:00:00Z"},
                  {"exported", 1},
                  {"missing", Json::array()},
                  {"scope", "single"}}));

  ASSERT_EQ(service.requests().size(), 1u);
  const MockRequest upload = service.requests()[0];
  EXPECT_EQ(upload.target, "/v1/shares");
  EXPECT_EQ(upload.header("content-type"), "application/json");
  EXPECT_EQ(upload.header("user-agent"), kUserAgent);
  const Json body = parse_json(upload.body).value();
  EXPECT_EQ(dump_compact(body), upload.body);  // compact, keys sorted
  EXPECT_EQ(body["exported_by_app"], "trellick-desktop");
  EXPECT_EQ(body["exported_by_version"], kAppVersion);
  EXPECT_EQ(body["note"], nullptr);
  EXPECT_EQ(body["ttl_days"], 7);
  // The same document a file export of that account writes, but its time.
  dialogs->answers.push_back(out("b.json").string());
  ASSERT_EQ(call("export_accounts", Json{{"opts", "user-b::acct-b"}}).answer["ok"], true);
  Json file_document = parse_json(read_bytes(out("b.json"))).value();
  Json uploaded = body["export"];
  // The export times differ between the two calls, so they are removed before comparing.
  file_document.erase("exported_at");
  uploaded.erase("exported_at");
  EXPECT_EQ(uploaded, file_document);

  // Another installation imports it by the link, whose host is not the
  // service: the download goes to the configured service anyway.
  TempHome other;
  AppState receiver;
  receiver.codex_home = other.path();
  receiver.http_client = state.http_client;
  // The receiver's base has no trailing slash, and the link's padding is trimmed below.
  receiver.settings.share_api_base = service.url();
  std::promise<CommandReply> reply;
  dispatch_command(receiver, "import_accounts_from_url",
                   Json{{"opts", {{"url", "  " + shared.answer["shareUrl"].get<std::string>()}}}},
                   [&reply](CommandReply r) { reply.set_value(r); });
  const Json imported = parse_json(reply.get_future().get().text).value();
  EXPECT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["added"], 1);
  EXPECT_EQ(imported["registry"]["data"]["accounts"][0]["alias"], "Team B");
  // The imported snapshot matches the sharing home's snapshot byte for byte.
  EXPECT_EQ(read_bytes(account_auth_path(other.path(), "user-b::acct-b")),
            read_bytes(snapshot_path("user-b::acct-b")));
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].target, std::string("/v1/shares/") + kShareId + "/export");
}

TEST_F(TransferCommandsTest, ShareLinkRefusedWithoutAnyRequest) {
  ShareService service;
  state.settings.share_api_base = service.url();
  // Each of these is refused before any request. A link carrying the id only in its query string
  // is not accepted.
  const Json cases[] = {
      Json::object(),
      Json{{"opts", nullptr}},
      Json{{"opts", Json::object()}},
      Json{{"opts", {{"url", ""}}}},
      Json{{"opts", {{"url", 5}}}},
      Json{{"opts",
            {{"url", "https://share.example.test/?id=3b241101-e2bb-4255-8caf-4136c566a962"}}}},
  };
  for (const Json& args : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("import_accounts_from_url", args).answer, error("Invalid share link."));
  }
  EXPECT_TRUE(service.requests().empty());
  // A link to a share that is gone answers the service's status text.
  EXPECT_EQ(call("import_accounts_from_url", Json{{"opts", {{"url", kShareId}}}}).answer,
            error("Share not found."));
}

TEST_F(TransferCommandsTest, BothImportsAnswerTheLocksErrorAfterTheirDialogOrDownload) {
  seed_three();
  ShareService service;
  state.settings.share_api_base = service.url();
  // The upload stores an export, so the later download has something to fetch.
  ASSERT_EQ(call("export_accounts_share").answer["ok"], true);
  dialogs->answers.push_back(out("all.json").string());
  ASSERT_EQ(call("export_accounts").answer["ok"], true);
  const std::string registry_before = read_bytes(registry_file());

  // Returns the error text the blocked lock produces, which both imports must answer.
  const std::string unusable = block_storage_lock(home.path());
  dialogs->answers.push_back(out("all.json").string());
  // A dialog answer is queued, so the import gets past its dialog and only then meets the lock.
  EXPECT_EQ(call("import_accounts").answer, error(unusable));
  EXPECT_EQ(call("import_accounts_from_url", Json{{"opts", {{"url", kShareId}}}}).answer,
            error(unusable));
  // The upload plus one download: the download ran even though the lock then failed.
  EXPECT_EQ(service.requests().size(), 2u);  // the download ran before the lock
  EXPECT_EQ(read_bytes(registry_file()), registry_before);
}

}  // namespace
}  // namespace trellick::testing
