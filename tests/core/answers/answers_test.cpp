/*
 * Tests the JSON answers that commands return. Error and registry answers are checked as compact
 * text with sorted keys. answer_with_member is checked splicing ready-made text into an object,
 * and account keys are pulled from command options. The registry payload and attach_registry are
 * checked reading a Codex home on disk. Registry answers are compared both as text and as the Json
 * tree they stand for, so callers that read either form see the same value. The disk tests use
 * CommandsTest's home and its file helpers.
 */
#include "core/answers/answers.h"

#include <gtest/gtest.h>

#include "core/commands/commands_fixture.h"

namespace trellick::testing {
namespace {

TEST(Answers, ErrorAndRegistryAnswersAreCompactAndSorted) {
  EXPECT_EQ(json_response_body(error_response("Nope.")), R"({"error":"Nope.","ok":false})");
  Registry registry;
  registry.active_account_key = "k";
  const std::string body = json_response_body(registry_ok_response(registry));
  // Only the start is compared: "ok" sorts before "registry", and inside it "data" and then
  // "accounts" come first.
  EXPECT_EQ(body.rfind(R"({"ok":true,"registry":{"data":{"accounts":[],)", 0), 0u) << body;
  EXPECT_NE(body.find(R"("active_account_key":"k")"), std::string::npos);
  // Non-ASCII text stays raw UTF-8.
  EXPECT_EQ(json_response_body(error_response("账户")), "{\"error\":\"账户\",\"ok\":false}");
}

TEST(Answers, RegistryAnswersWrittenAsTextEqualTheirTreeForm) {
  Registry registry;
  registry.active_account_key = "u::a";
  Account account;
  account.account_key = "u::a";
  // Chinese text, quotes and a backslash make the text form's escaping matter.
  account.alias = "工作 \"q\" \\";
  account.last_usage = Json{{"primary", {{"used_percent", 42.0}}}, {"plan_type", "plus"}};
  account.extra["zz"] = Json::array({1, 2.5});
  registry.accounts.push_back(account);
  // An extra member of the registry must be carried into the payload.
  registry.extra["a_first"] = "kept";
  const Json payload = {{"ok", true}, {"data", registry_to_value(registry)}};

  const Answer ok = registry_ok_response(registry);
  EXPECT_TRUE(ok.is_text());
  EXPECT_EQ(ok.body(), dump_compact(Json{{"ok", true}, {"registry", payload}}));
  EXPECT_EQ(registry_payload(registry).body(), dump_compact(payload));
  // Members read back for callers that look inside.
  EXPECT_EQ(ok.value()["registry"], payload);
  EXPECT_EQ(ok.value(), (Json{{"ok", true}, {"registry", payload}}));
}

TEST(Answers, AnswerWithMemberPutsTheTextInItsSortedPlace) {
  // The member's own text keeps its order ("b" before "a"); only the outer object's keys are
  // sorted around it.
  const Answer member = Answer::from_compact_text(R"({"b":[1],"a":2})");
  struct Case {
    Json object;
    std::string key;
    std::string expected;
  };
  // The member replaces a key of the same name and lands between keys that sort before and after
  // it ("r", "registry", "registryz"). An empty key sorts first, and the invalid byte "\xff" is
  // written as U+FFFD.
  const Case cases[] = {
      {Json::object(), "registry", R"({"registry":{"b":[1],"a":2}})"},
      {Json{{"ok", true}}, "registry", R"({"ok":true,"registry":{"b":[1],"a":2}})"},
      {Json{{"ok", true}, {"statuses", {{"k", 1}}}}, "registry",
       R"({"ok":true,"registry":{"b":[1],"a":2},"statuses":{"k":1}})"},
      {Json{{"zz", 1}}, "registry", R"({"registry":{"b":[1],"a":2},"zz":1})"},
      {Json{{"registry", "old"}, {"r", 0}, {"registryz", 1}}, "registry",
       R"({"r":0,"registry":{"b":[1],"a":2},"registryz":1})"},
      {Json{{"é", "\xff"}, {"a", 1.5}}, "",
       "{\"\":{\"b\":[1],\"a\":2},\"a\":1.5,\"é\":\"\xef\xbf\xbd\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Answer answer = answer_with_member(c.object, c.key, member);
    EXPECT_EQ(answer.body(), c.expected);
    EXPECT_EQ(answer.value(), Json::parse(c.expected));
  }
  // Anything but an object stays as it is.
  EXPECT_EQ(answer_with_member(Json::array({1}), "registry", member).body(), "[1]");
  EXPECT_EQ(answer_with_member(Json("text"), "registry", member).body(), R"("text")");
}

TEST(Answers, AccountKeyFromValue) {
  struct Case {
    std::optional<Json> opts;
    std::optional<std::string> expected;
  };
  // A string option, or an object's "accountKey" string, is trimmed, including no-break and
  // ideographic spaces. Text that is empty after trimming, a non-string, or any other shape gives
  // no key.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {Json(" key-1 "), "key-1"},
      {Json("\u00a0\u3000"), std::nullopt},
      {Json(""), std::nullopt},
      {Json{{"accountKey", "\tk2\n"}}, "k2"},
      {Json{{"accountKey", 5}}, std::nullopt},
      {Json{{"accountKey", " "}}, std::nullopt},
      {Json{{"other", "k"}}, std::nullopt},
      {Json::object(), std::nullopt},
      {Json(42), std::nullopt},
      {Json::array({"k"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts ? c.opts->dump() : "absent");
    EXPECT_EQ(account_key_from_value(c.opts), c.expected);
  }
}

class RegistryPayloadTest : public CommandsTest {};

TEST_F(RegistryPayloadTest, PayloadFollowsTheFileWithoutRecovery) {
  // No registry.json: the default registry.
  Json payload = registry_payload(codex_home()).value();
  EXPECT_EQ(payload["ok"], true);
  EXPECT_EQ(payload["data"], registry_to_value(Registry{}));
  EXPECT_FALSE(std::filesystem::exists(registry_file()));

  write_bytes(registry_file(), "{ not json");
  payload = registry_payload(codex_home()).value();
  // A broken file gives an error answer, and neither registry_payload nor the get_registry command
  // rewrites it; no recovery runs.
  EXPECT_EQ(payload["ok"], false);
  EXPECT_EQ(payload["error"].get<std::string>().rfind("Failed to parse registry.json: ", 0), 0u);
  EXPECT_EQ(read_bytes(registry_file()), "{ not json");
  EXPECT_EQ(call("get_registry").answer, payload);
  EXPECT_EQ(read_bytes(registry_file()), "{ not json");
}

TEST_F(RegistryPayloadTest, AttachRegistryOnlyToSuccess) {
  Registry registry;
  registry.accounts.push_back(chatgpt_account("u", "a"));
  write_registry(registry);
  const Json expected = registry_payload(codex_home()).value();
  ASSERT_EQ(expected["ok"], true);

  // The stale "registry" member is replaced by the fresh payload, and the other members stay.
  Json ok =
      attach_registry(Json{{"ok", true}, {"added", 1}, {"registry", "old"}}, codex_home()).value();
  EXPECT_EQ(ok["registry"], expected);
  EXPECT_EQ(ok["added"], 1);

  // Only an object whose "ok" is boolean true gets the registry. A failure, the string "true", a
  // missing "ok" and non-objects come back unchanged.
  const Json untouched[] = {Json{{"ok", false}, {"error", "x"}}, Json{{"ok", "true"}},
                            Json{{"added", 1}}, Json("text"), Json::array()};
  for (const Json& answer : untouched) {
    SCOPED_TRACE(answer.dump());
    EXPECT_EQ(attach_registry(answer, codex_home()).value(), answer);
  }
}

}  // namespace
}  // namespace trellick::testing
