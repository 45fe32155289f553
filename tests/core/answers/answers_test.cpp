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
  EXPECT_EQ(body.rfind(R"({"ok":true,"registry":{"data":{"accounts":[],)", 0), 0u) << body;
  EXPECT_NE(body.find(R"("active_account_key":"k")"), std::string::npos);
  // Non-ASCII text stays raw UTF-8.
  EXPECT_EQ(json_response_body(error_response("账户")), "{\"error\":\"账户\",\"ok\":false}");
}

TEST(Answers, AccountKeyFromValue) {
  struct Case {
    std::optional<Json> opts;
    std::optional<std::string> expected;
  };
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
  Json payload = registry_payload(codex_home());
  EXPECT_EQ(payload["ok"], true);
  EXPECT_EQ(payload["data"], registry_to_value(Registry{}));
  EXPECT_FALSE(std::filesystem::exists(registry_file()));

  write_bytes(registry_file(), "{ not json");
  payload = registry_payload(codex_home());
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
  const Json expected = registry_payload(codex_home());
  ASSERT_EQ(expected["ok"], true);

  Json ok = attach_registry(Json{{"ok", true}, {"added", 1}, {"registry", "old"}}, codex_home());
  EXPECT_EQ(ok["registry"], expected);
  EXPECT_EQ(ok["added"], 1);

  const Json untouched[] = {Json{{"ok", false}, {"error", "x"}}, Json{{"ok", "true"}},
                            Json{{"added", 1}}, Json("text"), Json::array()};
  for (const Json& answer : untouched) {
    SCOPED_TRACE(answer.dump());
    EXPECT_EQ(attach_registry(answer, codex_home()), answer);
  }
}

}  // namespace
}  // namespace trellick::testing
