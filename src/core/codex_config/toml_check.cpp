/*
 * Backs the text edit of config.toml with a real TOML parse through toml++. check_edited_config
 * parses the old text first; if that fails, any result passes. Otherwise the new text must parse,
 * and with managed settings, model_provider, model and the managed table's base_url must read back
 * as set. refuse wraps each reason in one fixed sentence.
 */
#include "core/codex_config/toml_check.h"

#include <utility>

#include <toml++/toml.h>

namespace trellick {
namespace {

constexpr const char* kLeftUnchanged =
    "config.toml in the Codex home was left unchanged: the edited file would not be what Codex "
    "reads (";
constexpr const char* kCheckTheFile =
    "). Check the file for settings that cannot be edited safely.";

Status refuse(const std::string& why) {
  // The reason lands between the parenthesis that kLeftUnchanged opens and the one kCheckTheFile
  // closes.
  return make_error(kLeftUnchanged + why + kCheckTheFile);
}

// A missing key and a non-string value both give nothing, which never equals a managed value, so
// either leads to a refusal.
std::optional<std::string> string_at(const toml::node_view<const toml::node>& node) {
  if (const auto* value = node.as_string()) return value->get();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toml_problem(std::string_view text) {
  try {
    (void)toml::parse(text);
    return std::nullopt;
  } catch (const toml::parse_error& e) {
    return std::string(e.description()) + " at line " + std::to_string(e.source().begin.line);
  }
}

Status check_edited_config(std::string_view before, std::string_view after,
                           const std::optional<ManagedSettings>& managed) {
  if (toml_problem(before)) return ok_status();
  toml::table parsed;
  try {
    parsed = toml::parse(after);
  } catch (const toml::parse_error& e) {
    return refuse("not valid TOML: " + std::string(e.description()) + " at line " +
                  std::to_string(e.source().begin.line));
  }
  if (!managed) return ok_status();
  const toml::node_view<const toml::node> root{std::as_const(parsed)};
  // Lookups go through a const view, so a missing table or key yields an empty view and then
  // nothing.
  if (string_at(root["model_provider"]) != managed->table_id) {
    return refuse("model_provider is not \"" + managed->table_id + "\"");
  }
  // An empty managed model means the block wrote no model line, so model is not checked.
  if (!managed->model.empty() && string_at(root["model"]) != managed->model) {
    return refuse("model is not the account's model");
  }
  if (string_at(root["model_providers"][managed->table_id]["base_url"]) != managed->base_url) {
    return refuse("model_providers." + managed->table_id + " does not hold the account's base_url");
  }
  return ok_status();
}

}  // namespace trellick
