/*
 * Tests of the command dispatcher, run through the fixture's synchronous call helper: the table's
 * names, order and async flags, compact replies with sorted keys, the exact rejection texts for
 * unknown names, missing, mistyped or bytes-payload arguments and bad opts records, which thread a
 * reply arrives on, and how a fault or a blocked storage lock ends a command. DispatcherTest seeds
 * one active ChatGPT account and records the registry's bytes and a pinned mtime. Tests whose
 * calls must not write end with expect_registry_untouched, so a rejection that still reached the
 * storage code shows up even when it rewrote identical bytes.
 */
#include "core/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <set>
#include <thread>

#include "core/commands/command_table.h"
#include "core/commands/commands_fixture.h"
#include "core/state/storage_lock_fault.h"
#include "core/util/version.h"

namespace trellick::testing {
namespace {

// True when every object in the text lists its members in ascending key order.
bool keys_sorted(const nlohmann::ordered_json& value) {
  // Objects must list keys in strictly ascending order, and each member value is checked
  // recursively. Arrays check each item, and scalars pass. Example: {"b":1,"a":2} fails when "a"
  // arrives, because "b" < "a" is false.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Strict less-than, so a key repeated in the text also counts as unsorted.
      if (!first && !(previous < it.key())) return false;
      previous = it.key();
      first = false;
      if (!keys_sorted(it.value())) return false;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!keys_sorted(item)) return false;
    }
  }
  return true;
}

// Arguments every command can read; they name nothing that exists and no
// link that would be opened.
Json readable_args(const CommandSpec& spec) {
  // Only required text arguments are filled and optional ones are left out. "url" gets a mailto
  // link, which the FakeOpener only records. Every other key gets "nobody::none", shaped like a
  // user::account key but matching no seeded account.
  Json args = Json::object();
  for (const ArgSpec& arg : spec.args) {
    if (arg.kind == ArgSpec::Kind::kRequiredText) {
      args[std::string(arg.key)] = arg.key == "url" ? "mailto:nobody@example.com" : "nobody::none";
    }
  }
  return args;
}

// Answers every request with 200 and the same JSON body.
class ServingHttpClient : public HttpClient {
 public:
  // Ignores the request entirely. The lock test uses it so that import_accounts_from_url's
  // download succeeds and the command gets as far as the lock.
  explicit ServingHttpClient(std::string body) : body_(std::move(body)) {}
  HttpResponse send(const HttpRequest&) override {
    HttpResponse response;
    response.status = 200;
    response.body = body_;
    return response;
  }

 private:
  std::string body_;
};

// One row per command, with whether the dispatcher runs it asynchronously.
struct ExpectedCommand {
  const char* name;
  bool async;
};

// Listed in the order the command table must hold: the first nine are synchronous and the last ten
// asynchronous.
constexpr ExpectedCommand kExpected[] = {
    {"get_registry", false},
    {"switch_account", false},
    {"remove_account", false},
    {"login_api", false},
    {"update_provider_account", false},
    {"login_cancel", false},
    {"get_app_version", false},
    {"open_codex_download", false},
    {"open_announcement_url", false},
    {"login_start", true},
    {"refresh_account_usage", true},
    {"check_accounts", true},
    {"test_api_endpoint", true},
    {"test_provider_account", true},
    {"import_accounts", true},
    {"import_accounts_from_url", true},
    {"export_accounts", true},
    {"export_accounts_share", true},
    {"get_announcements", true},
};

class DispatcherTest : public CommandsTest {
 protected:
  // The registry mtime is pinned to 1600000000 after writing, so expect_registry_untouched can
  // detect a rewrite even when the bytes come out identical.
  void SetUp() override {
    CommandsTest::SetUp();
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    registry.active_account_key = "user-a::acct-a";
    write_registry(registry);
    // auth.json starts as a copy of the active account's snapshot, so the live file and the
    // registry agree from the start.
    write_bytes(auth_path(), read_bytes(snapshot_path("user-a::acct-a")));
    set_mtime(registry_file(), 1600000000);
    registry_bytes = read_bytes(registry_file());
  }

  void expect_registry_untouched() {
    EXPECT_EQ(read_bytes(registry_file()), registry_bytes);
    EXPECT_EQ(file_mtime(registry_file()).tv_sec, 1600000000);
  }

  std::string registry_bytes;
};

// find_command must return the spec at the same index as the table entry, so the table and
// command_specs() stay parallel.
TEST_F(DispatcherTest, TableHoldsTheNineteenCommandsInOrder) {
  const std::vector<CommandInfo>& table = command_table();
  ASSERT_EQ(table.size(), std::size(kExpected));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(table[i].name, kExpected[i].name);
    EXPECT_EQ(table[i].async, kExpected[i].async);
    EXPECT_EQ(find_command(kExpected[i].name), &command_specs()[i]);
  }
}

TEST_F(DispatcherTest, EveryCommandAnswersCompactJsonWithSortedKeys) {
  for (const CommandSpec& spec : command_specs()) {
    SCOPED_TRACE(std::string(spec.info.name));
    // Every command must accept readable_args, which include no opts at all, without rejection.
    CommandCall result = call(std::string(spec.info.name), readable_args(spec));
    ASSERT_FALSE(result.rejected) << result.text;
    // Reparsing into ordered_json and dumping again reproduces the text only if it has no
    // whitespace and keeps its member order.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.text).dump(), result.text);
    EXPECT_TRUE(keys_sorted(nlohmann::ordered_json::parse(result.text))) << result.text;
    // get_app_version replies with a bare JSON string, so only the other commands are checked for
    // an object with "ok".
    if (spec.info.name == "get_app_version") {
      EXPECT_EQ(result.text, "\"" + std::string(kAppVersion) + "\"");
    } else if (spec.info.name == "get_registry") {
      EXPECT_EQ(result.answer["ok"], true);
    } else {
      EXPECT_TRUE(result.answer.is_object() && result.answer.contains("ok")) << result.text;
    }
  }
}

TEST_F(DispatcherTest, NamesDifferingInCaseOrUnknownAreNotFound) {
  // Seeds the empty name, an unknown name, a trailing space and a camelCase spelling. The loop
  // then adds the all-uppercase and first-letter-uppercase form of every real name, so matching
  // must be exact.
  std::vector<std::string> names = {"", "unknown_command", "get_registry ", "getRegistry"};
  for (const CommandInfo& info : command_table()) {
    std::string upper(info.name), first(info.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    names.push_back(upper);
    names.push_back(first);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A real account key is passed, so a name wrongly matched to switch_account or remove_account
    // would change the registry and fail the final check.
    CommandCall result = call(name, Json{{"accountKey", "user-a::acct-a"}});
    EXPECT_TRUE(result.rejected);
    EXPECT_EQ(result.text, "Command " + name + " not found");
  }
  expect_registry_untouched();
}

TEST_F(DispatcherTest, MissingRequiredKeysAreRejectedWithoutTakingTheLock) {
  // Hold the storage lock: a command that tried to take it would never answer.
  StorageLock::Guard guard = state.storage.acquire();
  ASSERT_TRUE(guard.held());
  for (const CommandSpec& spec : command_specs()) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.kind != ArgSpec::Kind::kRequiredText) continue;
      const std::string name(spec.info.name), key(arg.key);
      SCOPED_TRACE(name + " " + key);
      Json args = readable_args(spec);
      // Opts are supplied after the key is erased, so the missing required key is the only
      // possible reason for rejection.
      args.erase(key);
      args["opts"] = Json{{"apiKey", "sk-new"}};
      auto pending = std::async(std::launch::async, [&] { return call(name, args); });
      ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      CommandCall result = pending.get();
      EXPECT_TRUE(result.rejected);
      EXPECT_EQ(result.text, "invalid args `" + key + "` for command `" + name + "`: command " +
                                 name + " missing required key " + key);
    }
  }
  expect_registry_untouched();
}

TEST_F(DispatcherTest, MistypedTextArgumentsGiveTheReadersReason) {
  struct Case {
    Json value;
    const char* reason;
  };
  // Each non-string JSON kind with its exact reason. Floating-point values keep their decimal
  // point: 2.0 must read `2.0`, not `2`.
  const Case cases[] = {
      {Json(5), "invalid type: integer `5`, expected a string"},
      {Json(-3), "invalid type: integer `-3`, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {Json(2.0), "invalid type: floating point `2.0`, expected a string"},
      {Json::array({"user-a::acct-a"}), "invalid type: sequence, expected a string"},
      {Json{{"accountKey", "user-a::acct-a"}}, "invalid type: map, expected a string"},
  };
  for (const CommandSpec& spec : command_specs()) {
    for (const ArgSpec& arg : spec.args) {
      if (arg.kind != ArgSpec::Kind::kRequiredText) continue;
      for (const Case& c : cases) {
        const std::string name(spec.info.name), key(arg.key);
        SCOPED_TRACE(name + " " + key + " " + c.value.dump());
        Json args = readable_args(spec);
        // Only this key is replaced, and the other required keys stay readable, so the reason must
        // name this key.
        args[key] = c.value;
        CommandCall result = call(name, args);
        EXPECT_TRUE(result.rejected);
        EXPECT_EQ(result.text,
                  "invalid args `" + key + "` for command `" + name + "`: " + c.reason);
      }
    }
  }
  expect_registry_untouched();
}

TEST_F(DispatcherTest, BytesPayloadIsRejectedForCommandsWithArguments) {
  for (const CommandSpec& spec : command_specs()) {
    const std::string name(spec.info.name);
    SCOPED_TRACE(name);
    if (spec.args.empty()) continue;
    const std::string key(spec.args.front().key);
    // std::nullopt args make the call a bytes payload. The rejection names the command's first
    // declared key, taken from spec.args.front().
    CommandCall result = call(name, std::nullopt);
    EXPECT_TRUE(result.rejected);
    EXPECT_EQ(result.text, "invalid args `" + key + "` for command `" + name + "`: command " +
                               name + " expected a value for key " + key +
                               " but the IPC call used a bytes payload");
  }
  expect_registry_untouched();
}

TEST_F(DispatcherTest, NullOptsCountsAsAbsent) {
  // For each command declaring opts, a reply with opts null must equal the reply with opts left
  // out. Exactly 8 commands declare opts.
  int commands_with_opts = 0;
  for (const CommandSpec& spec : command_specs()) {
    bool has_opts = false;
    for (const ArgSpec& arg : spec.args) has_opts = has_opts || arg.key == "opts";
    if (!has_opts) continue;
    ++commands_with_opts;
    const std::string name(spec.info.name);
    SCOPED_TRACE(name);
    Json absent = readable_args(spec);
    Json null_opts = absent;
    null_opts["opts"] = nullptr;
    CommandCall without = call(name, absent);
    CommandCall with_null = call(name, null_opts);
    EXPECT_FALSE(without.rejected) << without.text;
    EXPECT_FALSE(with_null.rejected) << with_null.text;
    EXPECT_EQ(with_null.text, without.text);
  }
  EXPECT_EQ(commands_with_opts, 8);
  // Null opts reaches the handler as absent. The command answers ok:false with its own message
  // instead of being rejected by the dispatcher.
  EXPECT_EQ(call("login_api", Json{{"opts", nullptr}}).answer,
            Json({{"ok", false}, {"error", "Endpoint URL and API key are required."}}));
  EXPECT_EQ(call("update_provider_account", Json{{"accountKey", "x"}, {"opts", nullptr}}).answer,
            Json({{"ok", false}, {"error", "API provider update options are required."}}));
}

TEST_F(DispatcherTest, RecordOptsThatCannotBeReadAreRejected) {
  // Commands whose opts is a structured record that the dispatcher reads field by field.
  const char* record_commands[] = {"login_api", "update_provider_account", "test_api_endpoint",
                                   "test_provider_account"};
  for (const char* name : record_commands) {
    SCOPED_TRACE(name);
    Json args = readable_args(*find_command(name));
    // Opts that is not an object is rejected. Only a prefix is compared, with rfind at position 0,
    // because the text after the integer is not pinned here.
    args["opts"] = 5;
    CommandCall mistyped = call(name, args);
    EXPECT_TRUE(mistyped.rejected);
    EXPECT_EQ(mistyped.text.rfind("invalid args `opts` for command `" + std::string(name) +
                                      "`: invalid type: integer `5`",
                                  0),
              0u)
        << mistyped.text;

    // A field of the wrong type inside the record is also rejected, and the reason names that
    // field's value.
    args["opts"] = Json{{"apiKey", 7}};
    CommandCall field = call(name, args);
    EXPECT_TRUE(field.rejected);
    EXPECT_NE(field.text.find("invalid type: integer `7`, expected a string"), std::string::npos)
        << field.text;
  }
  // A key given twice inside the record is refused when the raw text is known.
  const std::string raw =
      R"({"opts":{"baseUrl":"https://api.example.org/v1","apiKey":"a","apiKey":"b"}})";
  // The raw text is passed as the third argument because the parsed Json keeps only one apiKey.
  // Only the raw text still shows the duplicate.
  CommandCall repeated = call("login_api", parse_json(raw).value(), raw);
  EXPECT_TRUE(repeated.rejected);
  EXPECT_EQ(repeated.text, "invalid args `opts` for command `login_api`: duplicate field `apiKey`");
  expect_registry_untouched();
}

TEST_F(DispatcherTest, SynchronousCommandsReplyOnTheCallingThread) {
  for (const CommandSpec& spec : command_specs()) {
    const std::string name(spec.info.name);
    SCOPED_TRACE(name);
    std::thread::id replied_on;
    // Set by the callback: it proves a reply arrived before dispatch_command returned, and not
    // merely that it came on the right thread.
    bool replied = false;
    if (spec.info.async) continue;
    dispatch_command(state, name, readable_args(spec), [&](CommandReply) {
      replied_on = std::this_thread::get_id();
      replied = true;
    });
    EXPECT_TRUE(replied);
    EXPECT_EQ(replied_on, std::this_thread::get_id());
  }
}

TEST_F(DispatcherTest, AsynchronousCommandsRunOnTasksOfTheirOwn) {
  std::set<std::thread::id> threads;
  for (const CommandSpec& spec : command_specs()) {
    if (!spec.info.async) continue;
    const std::string name(spec.info.name);
    SCOPED_TRACE(name);
    // Held in a shared_ptr so the callback can be copied onto another thread and still reach the
    // promise.
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    auto future = promise->get_future();
    dispatch_command(state, name, readable_args(spec),
                     [promise](CommandReply) { promise->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::thread::id id = future.get();
    // Async replies must come from a thread other than the test's own.
    EXPECT_NE(id, std::this_thread::get_id());
    threads.insert(id);
  }
  EXPECT_FALSE(threads.empty());
}

// The storage lock guards no data in memory: a fault inside one holder ends
// that command with its error, and the next command takes the lock as usual.
TEST_F(DispatcherTest, AFaultUnderTheLockEndsOnlyItsOwnCommand) {
  int faults = 1;
  // Throws on the first lock acquisition only. The counter is decremented on every call, so later
  // holders pass through.
  set_storage_lock_fault([&faults] {
    if (faults-- > 0) throw std::runtime_error("disk on fire");
  });
  CommandCall faulted = call("switch_account", Json{{"accountKey", "user-a::acct-a"}});
  // A fault under the lock ends as an ok:false reply carrying the exception text, not as a
  // dispatcher rejection, and nothing is written.
  EXPECT_FALSE(faulted.rejected);
  EXPECT_EQ(faulted.answer, Json({{"ok", false}, {"error", "Internal error: disk on fire."}}));
  expect_registry_untouched();
  // The next switch and remove both succeed, showing the fault left the lock free for the
  // following commands.
  CommandCall next = call("switch_account", Json{{"accountKey", "user-a::acct-a"}});
  EXPECT_EQ(next.answer["ok"], true) << next.text;
  CommandCall removed = call("remove_account", Json{{"accountKey", "user-a::acct-a"}});
  EXPECT_EQ(removed.answer["ok"], true) << removed.text;
  set_storage_lock_fault(nullptr);
}

// When the file lock shared with other copies cannot be had, no locked
// command loads or writes anything: another copy may be writing.
TEST_F(DispatcherTest, ALockThatCannotBeHadStopsEveryLockedCommand) {
  // Returns the error text that every locked command must answer verbatim.
  const std::string unusable = block_storage_lock(codex_home());
  const std::pair<const char*, Json> locked_calls[] = {
      {"switch_account", Json{{"accountKey", "user-a::acct-a"}}},
      {"remove_account", Json{{"accountKey", "user-a::acct-a"}}},
      {"login_api", Json{{"opts", {{"baseUrl", "https://api.example.org/v1"}, {"apiKey", "k"}}}}},
      {"update_provider_account", Json{{"accountKey", "x"}, {"opts", {{"apiKey", "k"}}}}},
      {"import_accounts", Json::object()},
      {"import_accounts_from_url",
       Json{{"opts",
             {{"url", "https://share.example/share/3b241101-e2bb-4255-8caf-4136c566a962"}}}}},
  };
  // Both imports get as far as the lock: their dialog answers a file and
  // their download a document.
  const std::string document = R"({"type":"trellick-accounts","registry":{"accounts":[]}})";
  write_bytes(home.path() / "export.json", document);
  // The one queued answer lets import_accounts' file dialog pick the exported document, so that
  // import also reaches the lock.
  dialogs->answers.push_back((home.path() / "export.json").string());
  state.http_client = std::make_shared<ServingHttpClient>(document);
  const std::string live_before = read_bytes(auth_path());
  for (const auto& [name, args] : locked_calls) {
    SCOPED_TRACE(name);
    CommandCall result = call(name, args);
    EXPECT_EQ(result.answer, Json({{"ok", false}, {"error", unusable}}));
  }
  // get_registry is not among the locked commands and still answers with the active key while the
  // lock is blocked.
  CommandCall registry = call("get_registry");
  EXPECT_EQ(registry.answer["ok"], true);
  EXPECT_EQ(registry.answer["data"]["active_account_key"], "user-a::acct-a");
  expect_registry_untouched();
  // auth.json is byte-for-byte as it was, so no locked command swapped the live credentials.
  EXPECT_EQ(read_bytes(auth_path()), live_before);
}

}  // namespace
}  // namespace trellick::testing
