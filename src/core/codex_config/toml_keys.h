#pragma once
// Keys and table headers of config.toml lines, read the way TOML reads them:
// bare, basic-quoted ("...", escapes decoded) and literal-quoted ('...')
// parts, joined by dots with optional blanks around each dot. Two spellings
// of one key or table give the same parts, so the line editor can tell that
// `"model" = "x"` and `model = "x"`, or `[ model_providers."acme" ]` and
// `[model_providers.acme]`, define the same thing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellick {

using TomlKeyPath = std::vector<std::string>;

// The key of a key/value line ("key = value", leading and trailing blanks
// allowed): its parts, decoded. Nothing for blank, comment and header lines,
// lines without "=" after the key, and keys TOML would not accept.
std::optional<TomlKeyPath> toml_line_key(std::string_view line);

// The path of a table header "[a.b]" or array-of-tables header "[[a.b]]",
// blanks and a trailing comment allowed. Nothing for any other line.
std::optional<TomlKeyPath> toml_header_path(std::string_view line);

}  // namespace trellick
