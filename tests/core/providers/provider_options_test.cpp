/*
 * Checks the readers that turn a command's JSON opts into TestApiOptions, AddProviderOptions and
 * UpdateProviderOptions, including their exact error texts. It also checks the same opts arriving
 * through the command table's argument reader, and a raw-text scan for keys given twice. Each
 * reader takes a pointer to the Json member, with null meaning the member was absent. It returns
 * either an error string or an optional record, which is empty when there was nothing to read.
 * Both an object form and a positional array form are accepted; an array may be shorter than the
 * field list but not longer.
 */
#include "core/providers/provider_options.h"

#include <gtest/gtest.h>

#include "core/commands/command_args.h"
#include "core/commands/command_table.h"

namespace trellick {
namespace {

// Throws on malformed text, so every literal handed to it in these tables must be valid JSON.
Json parse(const std::string& text) {
  return Json::parse(text);
}

TEST(TestApiOptionsTest, Forms) {
  struct Case {
    const char* name;
    std::string opts;  // "" stands for an absent member
    std::optional<TestApiOptions> expected;
    std::string error;
  };
  // Absent and JSON null both give no options. Object keys map by name and unknown keys are
  // ignored. An array fills fields in order and leaves the missing ones empty. String values, such
  // as the padded base URL, are kept untrimmed.
  const Case cases[] = {
      {"absent", "", std::nullopt, ""},
      {"null", "null", std::nullopt, ""},
      {"object", R"({"baseUrl":" https://a.test ","apiKey":"k","model":"m"})",
       TestApiOptions{" https://a.test ", "k", "m"}, ""},
      {"missing keys are empty", R"({"apiKey":"k"})", TestApiOptions{"", "k", ""}, ""},
      {"extra keys ignored", R"({"baseUrl":"u","name":5,"providerKind":null})",
       TestApiOptions{"u", "", ""}, ""},
      {"array of three", R"(["u","k","m"])", TestApiOptions{"u", "k", "m"}, ""},
      {"array of one", R"(["u"])", TestApiOptions{"u", "", ""}, ""},
      {"empty array", R"([])", TestApiOptions{}, ""},
      {"array of four", R"(["u","k","m","x"])", std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {"null text field", R"({"apiKey":null})", std::nullopt,
       "invalid type: null, expected a string"},
      {"number text field", R"({"apiKey":5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {"null in the array", R"(["u",null])", std::nullopt, "invalid type: null, expected a string"},
      {"text", R"("https://a.test")", std::nullopt,
       "invalid type: string \"https://a.test\", expected struct TestApiOptions"},
      {"number", "1.5", std::nullopt,
       "invalid type: floating point `1.5`, expected struct TestApiOptions"},
      {"boolean", "true", std::nullopt,
       "invalid type: boolean `true`, expected struct TestApiOptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty opts string passes a null pointer instead of a parsed value; that is how the reader
    // learns the member is absent, and the default Json is never read.
    Json value = c.opts.empty() ? Json() : parse(c.opts);
    auto read = read_test_api_options(c.opts.empty() ? nullptr : &value);
    // Error rows stop after comparing the message, which must match character for character.
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    // A successful read may still hold no record, as the absent and null rows expect.
    ASSERT_EQ(read->has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ((*read)->base_url, c.expected->base_url);
    EXPECT_EQ((*read)->api_key, c.expected->api_key);
    EXPECT_EQ((*read)->model, c.expected->model);
  }
}

TEST(AddProviderOptionsTest, ReasoningEffortHasThreeStates) {
  using Effort = std::optional<std::optional<std::string>>;
  // reasoning_effort is an optional of optional. An empty outer value means the key was not given;
  // an empty inner value means it was given as null. In the positional form the effort sits sixth,
  // after base URL, key, name, model and provider kind, so a five-element array leaves it absent.
  const std::pair<std::string, Effort> cases[] = {
      {R"({"baseUrl":"u"})", std::nullopt},
      {R"({"reasoningEffort":null})", Effort(std::optional<std::string>())},
      {R"({"reasoningEffort":" high "})", Effort(std::optional<std::string>(" high "))},
      {R"(["u","k","n","m","openai-compatible"])", std::nullopt},
      {R"(["u","k","n","m","openai-compatible",null])", Effort(std::optional<std::string>())},
      {R"(["u","k","n","m","openai-compatible","low"])", Effort(std::optional<std::string>("low"))},
  };
  for (const auto& [text, effort] : cases) {
    SCOPED_TRACE(text);
    Json value = parse(text);
    auto read = read_add_provider_options(&value);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->reasoning_effort, effort);
  }
  // Seven elements is one more than the six positional fields, so the length error names 7.
  Json full = parse(R"(["u","k","n","m","claude-responses","high","extra"])");
  auto too_long = read_add_provider_options(&full);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "invalid length 7, expected fewer elements in array");

  // The object form fills name and provider_kind from their camelCase keys.
  Json record = parse(R"({"baseUrl":"u","apiKey":"k","name":"N","model":"m","providerKind":"p"})");
  auto read = read_add_provider_options(&record);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)->name, "N");
  EXPECT_EQ((*read)->provider_kind, "p");

  // A number where a string belongs fails even for the three-state effort field.
  Json bad = parse(R"({"reasoningEffort":3})");
  EXPECT_EQ(read_add_provider_options(&bad).error(),
            "invalid type: integer `3`, expected a string");
  Json wrong = parse(R"("x")");
  EXPECT_EQ(read_add_provider_options(&wrong).error(),
            "invalid type: string \"x\", expected struct AddProviderOptions");
}

// For UpdateProviderOptions a null value reads as absent, unlike reasoningEffort above, while an
// empty string stays a present value.
TEST(UpdateProviderOptionsTest, NullCountsAsAbsent) {
  struct Case {
    std::string opts;
    std::optional<std::string> api_key, model;
    std::string error;
  };
  // Arrays hold apiKey then model, so a leading null skips the key and a third element is one too
  // many.
  const Case cases[] = {
      {R"({"apiKey":null,"model":"gpt-5"})", std::nullopt, "gpt-5", ""},
      {R"({"model":""})", std::nullopt, "", ""},
      {R"({})", std::nullopt, std::nullopt, ""},
      {R"([null,"m"])", std::nullopt, "m", ""},
      {R"(["k"])", "k", std::nullopt, ""},
      {R"(["k","m","x"])", std::nullopt, std::nullopt,
       "invalid length 3, expected fewer elements in array"},
      {R"({"apiKey":[]})", std::nullopt, std::nullopt, "invalid type: sequence, expected a string"},
      {R"(7)", std::nullopt, std::nullopt,
       "invalid type: integer `7`, expected struct UpdateProviderOptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts);
    Json value = parse(c.opts);
    auto read = read_update_provider_options(&value);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->api_key, c.api_key);
    EXPECT_EQ((*read)->model, c.model);
  }
}

// The `opts` argument of the two commands that take UpdateProviderOptions,
// read as a call is: through the command table's argument reader.
TEST(UpdateProviderOptionsArgTest, WholeArgument) {
  // Looks up the command's spec, keeps only its opts argument, and reads the call's arguments
  // against that single spec. The ok results with accountKey present show that keys outside the
  // given specs are not rejected.
  auto read_opts = [](std::string_view command, const std::optional<Json>& args) {
    const CommandSpec* spec = find_command(command);
    EXPECT_NE(spec, nullptr) << command;
    std::vector<ArgSpec> opts;
    for (const ArgSpec& arg : spec->args) {
      if (arg.key == "opts") opts.push_back(arg);
    }
    EXPECT_EQ(opts.size(), 1u) << command;
    return read_command_args(command, opts, args);
  };

  // A nullopt args value stands for a call made with a bytes payload. It is rejected with an error
  // naming the command and the key.
  auto bytes = read_opts("update_provider_account", std::nullopt);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(),
            "invalid args `opts` for command `update_provider_account`: command "
            "update_provider_account expected a value for key opts but the IPC call used a bytes "
            "payload");

  // An opts key missing from the args object reads as ok with no value, not as an error.
  auto absent = read_opts("test_provider_account", parse(R"({"accountKey":"a"})"));
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->value("opts").has_value());

  auto read =
      read_opts("update_provider_account", parse(R"({"accountKey":"a","opts":{"model":"m"}})"));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->value("opts").has_value());
  // The command reader hands back only the raw opts Json; the options record still comes from
  // read_update_provider_options.
  auto options = read_update_provider_options(&*read->value("opts"));
  ASSERT_TRUE(options.ok()) << options.error();
  ASSERT_TRUE(options->has_value());
  EXPECT_EQ((*options)->model, "m");

  // A type error inside opts is reported by the command reader itself, prefixed with the argument
  // and command names.
  auto bad = read_opts("test_provider_account", parse(R"({"opts":{"model":1}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `opts` for command `test_provider_account`: invalid type: integer `1`, "
            "expected a string");
}

TEST(RepeatedOptsKeyTest, FindsKeysGivenTwiceInOpts) {
  // repeated_opts_key works on the raw call text and names the key repeated directly inside the
  // top-level opts object. Repeats nested deeper, repeats in other members, repeated array items,
  // malformed text and a top-level array all give none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"opts":{"apiKey":"a","apiKey":"b"}})", "apiKey"},
      {R"({"accountKey":"x","opts":{"model":"a","apiKey":"k","model":"b"}})", "model"},
      {R"({"opts":{"apiKey":"a","model":"b"}})", std::nullopt},
      {R"({"opts":{"nested":{"a":1,"a":2}}})", std::nullopt},
      {R"({"other":{"a":1,"a":2},"opts":{"a":1}})", std::nullopt},
      {R"({"opts":["a","a"]})", std::nullopt},
      {R"({"opts":{"a":1})", std::nullopt},  // malformed: the parser reports it
      {R"([{"opts":{"a":1,"a":2}}])", std::nullopt},
  };
  for (const auto& [raw, key] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(repeated_opts_key(raw), key);
  }
  // The reason wraps the key in backticks, in the same style as the reader errors above.
  EXPECT_EQ(repeated_key_reason("apiKey"), "duplicate field `apiKey`");
}

}  // namespace
}  // namespace trellick
