/*
 * Checks the provider classifiers and the display-name choice against one table of Provider
 * records, then checks which Account auth modes count as ChatGPT sign-in. Each row runs all five
 * functions on one Provider, so it records the full expected result of is_volcengine_ark,
 * is_byteplus_ark, is_claude_provider, is_custom_model_family and provider_display_name together.
 */
#include "core/providers/model_family.h"

#include <gtest/gtest.h>

#include "core/settings/builtin_hosts.h"

namespace trellick {
namespace {

// Sets only id, model and base URL, leaving other fields at their defaults; the default URL
// matches none of the Ark markers the table probes, so only the id or the model decides those
// rows.
Provider provider(std::string id, std::string model, std::string base_url = "https://gw.test/v1") {
  Provider p;
  p.id = std::move(id);
  p.model = std::move(model);
  p.base_url = std::move(base_url);
  return p;
}

struct FamilyCase {
  const char* name;
  Provider provider;
  // One expected answer per classifier, in the same order the loop checks them.
  bool volcengine, byteplus, claude, custom;
  std::string display_name;
};

TEST(ModelFamilyTest, Classification) {
  // Built from the shared domain constant, so this row keeps matching whatever that constant
  // holds.
  const std::string volc =
      std::string("https://ark.cn-beijing.") + kVolcengineArkDomain + "/api/v3";
  // The rows show several rules. A Volcengine match also counts as BytePlus. Known model families
  // are matched after trimming and case folding, but the claude prefix is matched untrimmed. An
  // empty or blank model is never custom. The "apiz" id is matched whole in any case, so "apiz-eu"
  // is a different provider.
  const FamilyCase cases[] = {
      {"known gpt", provider("acme", "gpt-5.6-sol"), false, false, false, false, "acme"},
      {"known in capitals", provider("acme", "GPT-4o"), false, false, false, false, "acme"},
      {"known o3 with blanks", provider("acme", "  o3-mini \t"), false, false, false, false,
       "acme"},
      {"known codex", provider("acme", " codex-mini "), false, false, false, false, "acme"},
      {"o1x counts as known", provider("acme", "o1x"), false, false, false, false, "acme"},
      {"computer-use", provider("acme", "computer-use-preview"), false, false, false, false,
       "acme"},
      {"claude model", provider("acme", "claude-sonnet"), false, false, true, true,
       "Claude via Responses"},
      {"untrimmed claude model is not claude", provider("acme", " claude-sonnet"), false, false,
       false, true, "acme"},
      {"deepseek", provider("acme", "deepseek-chat"), false, false, false, true, "acme"},
      {"empty model is never custom", provider("byteplus-ark", ""), false, true, false, false,
       "BytePlus Ark"},
      {"blank model is never custom", provider("claude", "   "), false, false, true, false,
       "Claude via Responses"},
      {"claude preset with a gpt model", provider("claude", "gpt-5"), false, false, true, true,
       "Claude via Responses"},
      {"id containing claude", provider("My-Claude-GW", "gpt-5"), false, false, true, true,
       "Claude via Responses"},
      {"byteplus id", provider("BytePlus-Ark", "seed-2-0-lite-260228"), false, true, false, true,
       "BytePlus Ark"},
      {"byteplus by preset url", provider("mine", "gpt-5", kBytePlusArkPresetUrl), false, true,
       false, true, "BytePlus Ark"},
      {"byteplus marker needs the dot", provider("mine", "gpt-5", "https://bytepluses.com/api/v3"),
       false, false, false, false, "mine"},
      {"Doubao id is volcengine", provider("Doubao", "x"), true, true, false, true,
       "Volcengine Ark"},
      {"volcengine by url in capitals",
       provider("mine", "gpt-5", "HTTPS://ARK.CN-BEIJING.VOLCES.COM/API/V3"), true, true, false,
       true, "Volcengine Ark"},
      {"volcengine url", provider("mine", "gpt-5", volc), true, true, false, true,
       "Volcengine Ark"},
      {"apiz in any case", provider("APIZ", "gpt-5"), false, false, false, false, "APIZ"},
      {"apiz-eu is not apiz", provider("apiz-eu", "gpt-5"), false, false, false, false, "apiz-eu"},
  };
  for (const auto& c : cases) {
    // Labels a failure with the row's name, since every row runs the same five expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_volcengine_ark(c.provider), c.volcengine);
    EXPECT_EQ(is_byteplus_ark(c.provider), c.byteplus);
    EXPECT_EQ(is_claude_provider(c.provider), c.claude);
    EXPECT_EQ(is_custom_model_family(c.provider), c.custom);
    EXPECT_EQ(provider_display_name(c.provider), c.display_name);
  }
}

TEST(ModelFamilyTest, AccountUsesChatGptAuth) {
  // Absent, empty and "chatgpt" modes all count as ChatGPT auth. Only the exact lowercase
  // "provider" and "apikey" do not, so "Provider" in capitals falls back to true.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"chatgpt", true},  {"provider", false},
      {"apikey", false},    {"Provider", true}, {"", true},
  };
  for (const auto& [mode, expected] : cases) {
    // Prints "(absent)" for the nullopt row so the trace stays readable.
    SCOPED_TRACE(mode.value_or("(absent)"));
    Account account;
    account.auth_mode = mode;
    EXPECT_EQ(account_uses_chatgpt_auth(account), expected);
  }
}

}  // namespace
}  // namespace trellick
