// test_api_endpoint and test_provider_account through the dispatcher, against
// a loopback Responses endpoint, on real temporary Codex homes.

#include <gtest/gtest.h>

#include <map>

#include "core/commands/commands_fixture.h"
#include "support/mock_http_server.h"

namespace trellick::testing {
namespace {

// Every file under `root` with its bytes and modification time.
std::map<std::string, std::string> tree_state(const std::filesystem::path& root) {
  // Builds a path-to-content map of every regular file under root, skipping directories. Each
  // value is the file's bytes followed by "\n@" and its modification time in seconds and
  // nanoseconds. Comparing two maps therefore catches added or removed files, changed bytes, and
  // rewrites that keep the same bytes but get a new time stamp. std::map orders entries by path,
  // so equality does not depend on the order the directory iterator visits files.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const timespec mtime = file_mtime(entry.path());
    files[entry.path().string()] = read_bytes(entry.path()) + "\n@" + std::to_string(mtime.tv_sec) +
                                   "." + std::to_string(mtime.tv_nsec);
  }
  return files;
}

// Returns the "model" member of the request's JSON body. It returns "?" when the body does not
// parse or has no such member, so a missing model fails the comparison and shows a readable value.
std::string sent_model(const MockRequest& request) {
  Result<Json> body = parse_json(request.body);
  return body ? body->value("model", std::string("?")) : std::string("?");
}

// The answer both probe commands give when the loopback endpoint sends its 200 reply. "model" is
// "echo", the model named in the response and not the one requested, and "reply" is the response's
// output_text.
const Json kPassed = {{"ok", true}, {"status", 200}, {"model", "echo"}, {"reply", "ok"}};

// Uses the real HTTP client, so each probe actually reaches the loopback endpoint and the tests
// can count and inspect the requests.
class ProbeCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    use_real_http_client();
  }

  // Every request gets the same 200 reply: model "echo" and one message whose output_text is "ok".
  // The member is built with the fixture object, before SetUp runs, so endpoint.url() can already
  // be used there.
  MockHttpServer endpoint{[](const MockRequest&) {
    return MockResponse::json(200, R"({"model":"echo","output":[{"type":"message","content":[)"
                                   R"({"type":"output_text","text":"ok"}]}]})");
  }};
};

// Each row checks the answer and whether a request went out. Rows with a null bearer must send
// nothing. In "the form's whole record", the base URL and key are trimmed, an empty model falls
// back to the default model, and the extra form members do not cause a rejection. "positional
// opts" reads the array as URL, key and model, in that order.
TEST_F(ProbeCommandsTest, TestApiEndpointProbesWhatWasTyped) {
  struct Case {
    const char* name;
    Json args;
    Json expected;
    const char* bearer;  // nullptr: nothing sent
    const char* model;
  };
  // The URL ends in a slash, yet the request must reach "/v1/responses". This shows the command
  // does not double the slash when it appends the path: ".../v1/" becomes "/v1/responses".
  const std::string url = endpoint.url() + "/v1/";
  // When opts are missing or null, the call is still answered as an invalid URL. It is not
  // rejected by the dispatcher.
  const Case cases[] = {
      {"no opts",
       Json::object(),
       {{"ok", false},
        {"code", "invalid_url"},
        {"error", "Enter a full endpoint URL such as https://api.example.com/v1"}},
       nullptr,
       nullptr},
      {"null opts",
       {{"opts", nullptr}},
       {{"ok", false},
        {"code", "invalid_url"},
        {"error", "Enter a full endpoint URL such as https://api.example.com/v1"}},
       nullptr,
       nullptr},
      {"the form's whole record",
       {{"opts",
         {{"baseUrl", " " + url},
          {"apiKey", " sk-form "},
          {"name", "Gateway"},
          {"model", ""},
          {"reasoningEffort", "medium"},
          {"providerKind", "custom-responses"}}}},
       kPassed,
       "Bearer sk-form",
       "gpt-5.6-sol"},
      {"positional opts",
       {{"opts", Json::array({url, "sk-pos", "m-pos"})}},
       kPassed,
       "Bearer sk-pos",
       "m-pos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The endpoint keeps requests across rows. Recording the count first isolates this row's
    // traffic.
    const size_t before = endpoint.request_count();
    CommandCall result = call("test_api_endpoint", c.args);
    // A rejected call means the dispatcher refused the arguments. Every row here must be answered
    // instead, including the failures.
    ASSERT_FALSE(result.rejected) << result.text;
    EXPECT_EQ(result.answer, c.expected);
    if (!c.bearer) {
      EXPECT_EQ(endpoint.request_count(), before);
      continue;
    }
    // Exactly one request per probe means no retry and no second call.
    ASSERT_EQ(endpoint.request_count(), before + 1);
    // back() is the request this row sent, because the count grew by exactly one.
    const MockRequest seen = endpoint.requests().back();
    EXPECT_EQ(seen.path, "/v1/responses");
    EXPECT_EQ(seen.header("authorization"), c.bearer);
    EXPECT_EQ(sent_model(seen), c.model);
  }
}

// One registry with every kind of stored account; each row tests one of them.
class TestProviderAccountTest : public ProbeCommandsTest {
 protected:
  // Builds one registry with a provider account in each state the probe must handle. The tests
  // then pick accounts by key.
  void SetUp() override {
    ProbeCommandsTest::SetUp();
    const std::string url = endpoint.url() + "/v1";
    Registry registry;
    Account a = provider_account("provider::a", "sk-stored-a", url);
    a.provider->model = "stored-model";
    // The stored key is only spaces, so after trimming there is no key.
    Account blank = provider_account("provider::blank", "   ", url);
    Account missing = provider_account("provider::missing", "unused", url);
    // The account stays listed, but its credentials snapshot file is gone.
    std::filesystem::remove(snapshot_path("provider::missing"));
    Account garbage = provider_account("provider::garbage", "unused", url);
    // The snapshot is overwritten with JSON cut off inside a string, as a write that stopped
    // midway would leave it.
    write_bytes(snapshot_path("provider::garbage"), "{\"OPENAI_API_KEY\": \"sk-cut");
    Account numeric = provider_account("provider::numeric", "unused", url);
    // The snapshot parses, but its key is a number rather than text.
    write_bytes(snapshot_path("provider::numeric"), R"({"OPENAI_API_KEY": 5})");
    Account empty_model = provider_account("provider::empty-model", "sk-e", url);
    empty_model.provider->model = "";
    Account active = provider_account("provider::active", "sk-snapshot", url);
    // The live auth file holds " sk-live ", which differs from this account's snapshot. The row
    // for the active account expects "Bearer sk-live", so for the active account the live file
    // wins over the snapshot, and its key is trimmed.
    write_bytes(auth_path(), auth_to_file_text(Json{{"OPENAI_API_KEY", " sk-live "}}));
    Account native = provider_account("provider::native", "sk-n", "https://api.anthropic.com/v1");
    // The stored URL has no scheme, so it is answered as invalid_url without any request.
    Account bad_url = provider_account("provider::bad-url", "sk-b", "api.example.org/v1");
    Account no_block = provider_account("provider::no-block", "sk-x", url);
    // The key still has the provider:: form, but there is no provider block. The probe answers
    // "not found" for it.
    no_block.provider.reset();
    Account chatgpt = chatgpt_account("user-1", "acct-1");
    registry.accounts = {a,      blank,  missing, garbage,  numeric, empty_model,
                         active, native, bad_url, no_block, chatgpt};
    // Makes "provider::active" the account whose live auth file is read instead of its snapshot.
    registry.active_account_key = "provider::active";
    write_registry(registry);
  }

  // Leaves "opts" out entirely when none is given. Leaving it out is a different input from opts
  // being null or an empty object.
  CommandCall test(const std::string& key, std::optional<Json> opts = std::nullopt) {
    Json args = {{"accountKey", key}};
    if (opts) args["opts"] = *opts;
    return call("test_provider_account", args);
  }
};

// Covers how replacement values apply. A blank replacement key falls back to the stored key. A
// null model keeps the stored model, but an empty-string model probes the default model.
// Replacement values are trimmed (" m2 " becomes "m2"). "provider::A" is not found next to
// "provider::a", so keys are matched case-sensitively.
TEST_F(TestProviderAccountTest, ChoosesKeyAndModelAndWritesNothing) {
  const Json kNotFound = {{"ok", false}, {"error", "API provider account not found."}};
  const Json kNoKey = {{"ok", false},
                       {"error", "The stored API key is missing. Enter a replacement API key."}};
  struct Case {
    const char* name;
    std::string key;
    std::optional<Json> opts;
    Json expected;
    const char* bearer;  // nullptr: nothing sent
    const char* model;
  };
  const Case cases[] = {
      {"stored key and model", "provider::a", std::nullopt, kPassed, "Bearer sk-stored-a",
       "stored-model"},
      {"blank replacement key uses the stored one", "provider::a",
       Json{{"apiKey", " \t "}, {"model", nullptr}}, kPassed, "Bearer sk-stored-a", "stored-model"},
      {"replacement key and model, trimmed", "provider::a",
       Json{{"apiKey", " sk-new "}, {"model", " m2 "}}, kPassed, "Bearer sk-new", "m2"},
      {"empty replacement model probes the default", "provider::a", Json{{"model", ""}}, kPassed,
       "Bearer sk-stored-a", "gpt-5.6-sol"},
      {"empty stored model probes the default", "provider::empty-model", Json::object(), kPassed,
       "Bearer sk-e", "gpt-5.6-sol"},
      {"blank stored key", "provider::blank", std::nullopt, kNoKey, nullptr, nullptr},
      {"missing snapshot", "provider::missing", Json{{"apiKey", ""}}, kNoKey, nullptr, nullptr},
      {"missing snapshot with a typed key", "provider::missing", Json{{"apiKey", "sk-typed"}},
       kPassed, "Bearer sk-typed", "gpt-5.6-sol"},
      {"snapshot cut mid-write", "provider::garbage", std::nullopt, kNoKey, nullptr, nullptr},
      {"stored key is not text", "provider::numeric", std::nullopt, kNoKey, nullptr, nullptr},
      {"active account uses the live auth.json", "provider::active", std::nullopt, kPassed,
       "Bearer sk-live", "gpt-5.6-sol"},
      {"stored native Anthropic endpoint", "provider::native", std::nullopt,
       Json{{"ok", false},
            {"code", "unsupported_anthropic_protocol"},
            {"error",
             "Native Anthropic Messages endpoints are not supported by Codex. Use a "
             "Responses-compatible Claude gateway endpoint."},
            {"fatal", true}},
       nullptr, nullptr},
      {"stored endpoint without scheme", "provider::bad-url", std::nullopt,
       Json{{"ok", false},
            {"code", "invalid_url"},
            {"error", "Enter a full endpoint URL such as https://api.example.com/v1"}},
       nullptr, nullptr},
      {"provider record without a provider block", "provider::no-block", std::nullopt, kNotFound,
       nullptr, nullptr},
      {"ChatGPT account", "user-1::acct-1", std::nullopt, kNotFound, nullptr, nullptr},
      {"unknown key", "provider::A", std::nullopt, kNotFound, nullptr, nullptr},
  };
  // Taken once before the loop and compared after every row. Any file written by any probe,
  // including a successful one, fails that row.
  const auto files_before = tree_state(codex_home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = endpoint.request_count();
    CommandCall result = test(c.key, c.opts);
    ASSERT_FALSE(result.rejected) << result.text;
    EXPECT_EQ(result.answer, c.expected);
    if (!c.bearer) {
      EXPECT_EQ(endpoint.request_count(), before);
    } else {
      ASSERT_EQ(endpoint.request_count(), before + 1);
      const MockRequest seen = endpoint.requests().back();
      EXPECT_EQ(seen.path, "/v1/responses");
      EXPECT_EQ(seen.header("authorization"), c.bearer);
      EXPECT_EQ(sent_model(seen), c.model);
    }
    EXPECT_EQ(tree_state(codex_home()), files_before);
  }
}

TEST_F(TestProviderAccountTest, ProbeFailuresArePassedOnUnchanged) {
  // Replaces the fixture's handler for this test only. Every request now gets a 401 with an empty
  // JSON object.
  endpoint.set_handler([](const MockRequest&) { return MockResponse::json(401, "{}"); });
  CommandCall result = test("provider::a");
  // The failure is answered with ok false, a code, readable text and the HTTP status. It is not a
  // rejection.
  EXPECT_EQ(result.answer, (Json{{"ok", false},
                                 {"code", "authentication_failed"},
                                 {"error", "Authentication failed (HTTP 401) — check the API key."},
                                 {"status", 401}}));
}

TEST_F(TestProviderAccountTest, DamagedRegistryAnswersItsErrorWithoutRecovery) {
  // A good backup is there to recover from; a test must not use it.
  const Registry good = read_registry();
  // Places a backup of the good registry next to it. If loading recovered from that backup, the
  // probe would succeed and send a request, and the tree comparison would also see any restore
  // write.
  write_bytes(home.accounts() / "registry.json.bak.20240101-000000", read_bytes(registry_file()));
  // Truncated registry JSON, so parsing registry.json fails.
  write_bytes(registry_file(), "{\"schema_version\": 5, \"accounts\": [");
  const auto files_before = tree_state(codex_home());
  CommandCall result = test("provider::a");
  ASSERT_FALSE(result.rejected);
  EXPECT_EQ(result.answer["ok"], false);
  const std::string error = result.answer.value("error", "");
  // rfind with position 0 checks that the error starts with the prefix.
  EXPECT_EQ(error.rfind("Failed to parse registry.json: ", 0), 0u) << error;
  // get_registry must give the same answer, so both commands report the same load error.
  EXPECT_EQ(result.answer, call("get_registry").answer);  // the same load error
  EXPECT_EQ(endpoint.request_count(), 0u);
  EXPECT_EQ(tree_state(codex_home()), files_before);
  // Confirms the backup held accounts, so a recovery from it would have led to a request that the
  // zero count above would catch.
  EXPECT_FALSE(good.accounts.empty());
}

TEST_F(TestProviderAccountTest, ProbesWhileTheStorageLockIsHeld) {
  // The guard lives until the end of the test, so both probes below run while the lock is held.
  Result<StorageLock::Guard> held = state.storage.acquire(codex_home());
  ASSERT_TRUE(held.ok()) << held.error();
  // Both probes still answer kPassed while the lock is taken, so neither of them needs the lock.
  EXPECT_EQ(test("provider::a").answer, kPassed);
  // This base URL has no "/v1". The mock answers any path with the same reply, so only the answer
  // is checked here.
  EXPECT_EQ(
      call("test_api_endpoint", Json{{"opts", {{"baseUrl", endpoint.url()}, {"apiKey", "k"}}}})
          .answer,
      kPassed);
}

// These arguments fail the dispatcher's own checks, so the call is rejected rather than answered.
// The positional opts for this command hold at most a key and a model, so three entries are too
// many.
TEST_F(TestProviderAccountTest, MalformedArgumentsAreRejected) {
  const std::pair<const char*, Json> cases[] = {
      {"no accountKey", Json::object()},
      {"numeric accountKey", Json{{"accountKey", 5}}},
      {"apiKey of the wrong type", Json{{"accountKey", "provider::a"}, {"opts", {{"apiKey", 5}}}}},
      {"too many positional opts",
       Json{{"accountKey", "provider::a"}, {"opts", Json::array({"k", "m", "x"})}}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(call("test_provider_account", args).rejected);
  }
  // None of the rejected calls reached the endpoint.
  EXPECT_EQ(endpoint.request_count(), 0u);
}

}  // namespace
}  // namespace trellick::testing
