#pragma once
// The check beside the line editor of config.toml: a TOML parser reads the
// text before and after an edit. When the text read was valid TOML, the text
// about to be written must be too, and the managed settings must be the ones
// Codex will read; otherwise nothing is written and the answer says why. A
// spelling the editor does not know thus ends in a clear error instead of a
// file Codex refuses.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

// What the provider block and the managed table set, as Codex must read them.
struct ManagedSettings {
  std::string table_id;
  std::string base_url;
  std::string model;  // empty: the block sets no model
};

// The parser's description and line of the first problem, or nothing when
// the text is valid TOML.
std::optional<std::string> toml_problem(std::string_view text);

// ok when `before` is not valid TOML (nothing of the user's to keep valid) or
// when `after` is valid and, with `managed`, its root model_provider, model
// and model_providers.<table_id>.base_url are the managed values. The error
// says that config.toml was left unchanged and why.
Status check_edited_config(std::string_view before, std::string_view after,
                           const std::optional<ManagedSettings>& managed);

}  // namespace trellick
