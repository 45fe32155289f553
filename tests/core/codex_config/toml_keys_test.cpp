/*
 * Table tests for the TOML line readers. toml_line_key yields the dotted key path of a key/value
 * line, and toml_header_path yields the path of a table or array-of-tables header. Each gives
 * nullopt for any line that is not such a line with a key TOML accepts.
 */
#include "core/codex_config/toml_keys.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

using Path = std::optional<TomlKeyPath>;

TEST(TomlLineKeyTest, KeysOfLines) {
  const std::pair<std::string, Path> cases[] = {
      {"model = \"x\"", TomlKeyPath{"model"}},
      {"  model=\"x\"\r", TomlKeyPath{"model"}},
      {"model_provider =", TomlKeyPath{"model_provider"}},
      {"# model = \"x\"", std::nullopt},
      {"[model]", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"model", std::nullopt},
      {"a = b = c", TomlKeyPath{"a"}},
      {"\"quoted\" = 1", TomlKeyPath{"quoted"}},
      // The spellings TOML reads as the same key.
      {"\"model\" = \"o3\"", TomlKeyPath{"model"}},
      {"'model_provider' = \"x\"", TomlKeyPath{"model_provider"}},
      {"\"mod\\u0065l\" = 1", TomlKeyPath{"model"}},
      {"\"mod\\U00000065l\" = 1", TomlKeyPath{"model"}},
      {"\t'model'\t=\t1", TomlKeyPath{"model"}},
      // An "=" or "#" inside quotes is part of the key.
      {"\"a=b\" = 1", TomlKeyPath{"a=b"}},
      {"'a#b' = 1", TomlKeyPath{"a#b"}},
      {"\"tab\\tand \\\"quote\\\"\" = 1", TomlKeyPath{"tab\tand \"quote\""}},
      // Dotted keys, with blanks around the dots.
      {"model.x = 1", TomlKeyPath{"model", "x"}},
      {"model . \"x\" = 1", TomlKeyPath{"model", "x"}},
      {"\"model.x\" = 1", TomlKeyPath{"model.x"}},
      // Not keys TOML accepts: no key at all.
      {"mo del = 1", std::nullopt},
      {"model. = 1", std::nullopt},
      {"\"open = 1", std::nullopt},
      {"\"bad\\q\" = 1", std::nullopt},
      {"\"\\uD800\" = 1", std::nullopt},
      {"= 1", std::nullopt},
  };
  for (const auto& [line, key] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(toml_line_key(line), key);
  }
}

TEST(TomlHeaderPathTest, HeadersInEverySpelling) {
  // Single and double brackets both count, blanks and a trailing comment are allowed, and dots or
  // brackets inside quotes stay in their segment. Mismatched brackets, other trailing text or an
  // empty header give nullopt.
  const std::pair<std::string, Path> cases[] = {
      {"[model_providers.acme]", TomlKeyPath{"model_providers", "acme"}},
      {"[model_providers.\"acme\"]", TomlKeyPath{"model_providers", "acme"}},
      {"[ model_providers.acme ]", TomlKeyPath{"model_providers", "acme"}},
      {"[model_providers . 'acme']  # mine", TomlKeyPath{"model_providers", "acme"}},
      {"  [\"model_providers\".acme]\r", TomlKeyPath{"model_providers", "acme"}},
      {"[[model_providers.acme]]", TomlKeyPath{"model_providers", "acme"}},
      {"[model_providers.\"a.b\"]", TomlKeyPath{"model_providers", "a.b"}},
      {"[model_providers.\"a]b\"]", TomlKeyPath{"model_providers", "a]b"}},
      {"[model_providers.acme.extra]", TomlKeyPath{"model_providers", "acme", "extra"}},
      {"# [model_providers.acme]", std::nullopt},
      {"model = 1", std::nullopt},
      {"[model_providers.acme", std::nullopt},
      {"[model_providers.acme]]", std::nullopt},
      {"[[model_providers.acme]", std::nullopt},
      {"[model_providers.acme] x", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [line, path] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(toml_header_path(line), path);
  }
}

}  // namespace
}  // namespace trellick
